#ifndef GORV_PAK_NEWBYTES_H
#define GORV_PAK_NEWBYTES_H

#include <cstdint>
#include <string>

#include "pak/base/Error.h"

namespace gorv {
namespace pak {

// The bytes that replace gives an entry, from a file of any kind. A
// regular file is read where it is. Anything else (a pipe, a FIFO, a
// device) has no size to ask for: it is read to its end, up to the most an
// entry holds (4 GiB - 1 bytes), into a spool file without a name in the
// directory of `beside` (on the disk the new archive goes to, not in
// memory, which a large pipe would exhaust). Runs of zeros are left as
// holes, so that /dev/zero costs no disk on its way to the refusal. The
// opening never waits: a FIFO without a writer would block it.
class NewBytes {
public:
    // Throws Error (the reason, without the path) when the file
    // cannot be opened or read, or holds more than an entry can.
    NewBytes(const std::string& path, const std::string& beside);
    ~NewBytes();
    NewBytes(const NewBytes&) = delete;
    NewBytes& operator=(const NewBytes&) = delete;
    // Open for reading from position 0 on; the number of bytes there.
    int fd() const { return spool_ >= 0 ? spool_ : input_; }
    std::uint64_t size() const { return size_; }

private:
    void read(const std::string& path, const std::string& beside);
    void release();

    int input_ = -1;
    int spool_ = -1;  // what a file that is not regular was read into
    std::uint64_t size_ = 0;
};

}  // namespace pak
}  // namespace gorv

#endif
