// Reading small files below a directory ahead of the one who uses their
// bytes (the archive writer of a pack): a second thread opens and reads
// them, in the order they will be asked for, into batches of about 1 MiB,
// while the user takes the bytes of the batches before, and the user reads
// the next batches itself while it would wait. Writing 100,000 small
// entries then costs the writer few opens, reads or closes of its own, and
// the opening runs on two cores.
#ifndef GORV_PAK_READAHEAD_H
#define GORV_PAK_READAHEAD_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "pak/files/Tree.h"

namespace gorv {
namespace pak {

class ReadAhead {
public:
    struct File {
        std::size_t entry;        // the entry whose bytes the file holds
        const std::string* path;  // the file below the directory; must outlive the reader
        std::size_t length;       // the bytes planned, below `longest`
    };

    // How one file was read: `look` tells why it could not be (a failed open
    // or read, or no regular file there), else `got` bytes at `bytes`. A
    // byte more than planned is asked for, so that a file that grew shows as
    // `got` > length.
    struct Read {
        FileLook look;
        std::size_t got = 0;
        const char* bytes = nullptr;
    };

    // Reads the regular file at `path` below `dir` (see SourceTree)
    // into `into`, which has room for `length` + 1 bytes, with one read of
    // `length` + 1 bytes.
    static Read readFile(const SourceTree& dir, const std::string& path, std::size_t length, char* into);

    // Starts reading `files` below `dir` in their order (no file longer than
    // `longest` bytes is planned); `dir` must outlive the reader.
    ReadAhead(const SourceTree& dir, std::vector<File> files, std::size_t longest);
    // Stops reading.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next file read ahead, when it is the one of entry `entry`; its
    // bytes stay valid until the next call. False when it is another (the
    // user asked in another order: reading ahead stops) or nothing is read
    // ahead (no more files, or the host has no threads): the caller then
    // reads the file itself.
    bool next(std::size_t entry, Read& read);

private:
    void stopReading();

    struct Shared;
    std::unique_ptr<Shared> shared_;  // null: not reading ahead
};

}  // namespace pak
}  // namespace gorv

#endif
