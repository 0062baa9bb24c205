// The sinks that the writer (format/Writer.h) puts an archive's bytes
// into, by position: a string, or a file open for writing.
#ifndef GORV_PAK_SINK_H
#define GORV_PAK_SINK_H

#include <cstdint>
#include <memory>
#include <string>

#include "pak/base/Error.h"
#include "pak/files/Copy.h"

namespace gorv {
namespace pak {

// Where the bytes of an archive go. Puts at ascending positions cost one
// copy into a buffer of 1 MiB each; a put elsewhere flushes first.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void put(std::uint64_t at, const void* bytes, std::size_t n) = 0;
    // `n` bytes of the open file `fd` from `from` on, to `at`; the file
    // holding fewer is an Error naming `what`.
    virtual void copyFrom(int fd, std::uint64_t from, std::uint64_t n, std::uint64_t at, const std::string& what);
    // Makes the archive `size` bytes long (zeros where nothing was put).
    virtual void finish(std::uint64_t size) = 0;
};

// Into a string, for archives held in memory.
class StringSink : public Sink {
public:
    explicit StringSink(std::string& out) : out_(out) { out_.clear(); }
    void put(std::uint64_t at, const void* bytes, std::size_t n) override;
    void finish(std::uint64_t size) override;

private:
    std::string& out_;
};

// Into a file open for writing (a descriptor it does not own), buffered:
// runs of ascending puts are gathered in 1 MiB and written out in pieces of
// writePieceSize (PositionalFile.h); a small copy from another file is read
// into that buffer, a larger one made by a Copier (Copy.h) copying the way
// `way` says.
class FileSink : public Sink {
public:
    explicit FileSink(int fd, CopyWay way = CopyWay::bestFitting);
    ~FileSink() override;
    void put(std::uint64_t at, const void* bytes, std::size_t n) override;
    void copyFrom(int fd, std::uint64_t from, std::uint64_t n, std::uint64_t at, const std::string& what) override;
    void finish(std::uint64_t size) override;
    // Writes what the buffer holds.
    void flush();

private:
    int fd_;
    std::unique_ptr<char[]> buffer_;
    std::uint64_t bufferAt_ = 0;
    std::size_t buffered_ = 0;
    CopyWay way_;
};

}  // namespace pak
}  // namespace gorv

#endif
