/*
 * Puts an archive's bytes at given positions, either in a string or in a file through one buffer.
 * The buffer holds a single unbroken run starting at bufferAt_, which both puts and small file
 * copies extend. Whatever breaks the run writes it out first, so bytes reach the file in call
 * order. Callers end with finish, since destroying a FileSink writes nothing.
 */
#include "pak/files/Sink.h"

#include <cstring>

#include "pak/files/PositionalFile.h"

namespace gorv {
namespace pak {

void Sink::copyFrom(int fd, std::uint64_t from, std::uint64_t n, std::uint64_t at, const std::string& what)
{
    std::unique_ptr<char[]> piece(new char[copyBufferSize]);
    while (n > 0) {
        const std::size_t want = n < copyBufferSize ? static_cast<std::size_t>(n) : copyBufferSize;
        int error = 0;
        const std::size_t got = readAt(fd, from, piece.get(), want, error);
        if (error != 0)
            throw systemError(what, error);
        // A short read is no error by itself: its bytes are put, and the next round, reading
        // nothing, throws here.
        if (got == 0)
            throw failure(what + ": the file ended early (changed while being read?)");
        put(at, piece.get(), got);
        from += got;
        at += got;
        n -= got;
    }
}

void StringSink::put(std::uint64_t at, const void* bytes, std::size_t n)
{
    // Grows only: with 4 bytes held, 2 put at 6 make 8, bytes 4 and 5 being zero.
    if (out_.size() < at + n)
        out_.resize(static_cast<std::size_t>(at + n), '\0');
    std::memcpy(&out_[static_cast<std::size_t>(at)], bytes, n);
}

void StringSink::finish(std::uint64_t size)
{
    out_.resize(static_cast<std::size_t>(size), '\0');
}

FileSink::FileSink(int fd, CopyWay way) : fd_(fd), buffer_(new char[copyBufferSize]), way_(way)
{
}

FileSink::~FileSink() = default;

void FileSink::flush()
{
    if (buffered_ == 0)
        return;
    const std::size_t n = buffered_;
    // Emptied before the write, so a failed run is not written again by a later flush.
    buffered_ = 0;
    if (!writeAt(fd_, bufferAt_, buffer_.get(), n))
        throw systemError("write failed", errno);
}

void FileSink::put(std::uint64_t at, const void* bytes, std::size_t n)
{
    if (n == 0)
        return;
    // With 1,048,000 bytes buffered from 0, 1,000 more at 1,048,000 would pass 1,048,576: the run
    // is flushed and a new one starts there.
    if (buffered_ == 0 || at != bufferAt_ + buffered_ || buffered_ + n > copyBufferSize) {
        flush();
        if (n >= copyBufferSize) {
            if (!writeAt(fd_, at, static_cast<const char*>(bytes), n))
                throw systemError("write failed", errno);
            return;
        }
        bufferAt_ = at;
    }
    std::memcpy(buffer_.get() + buffered_, bytes, n);
    buffered_ += n;
}

void FileSink::copyFrom(int fd, std::uint64_t from, std::uint64_t n, std::uint64_t at, const std::string& what)
{
    if (n < Copier::kernelCopyFrom) {
        // Read straight into the buffer when the bytes continue it.
        if (buffered_ == 0 || at != bufferAt_ + buffered_ || buffered_ + n > copyBufferSize) {
            flush();
            bufferAt_ = at;
        }
        int error = 0;
        const std::size_t got = readAt(fd, from, buffer_.get() + buffered_, static_cast<std::size_t>(n), error);
        if (error != 0)
            throw systemError(what, error);
        if (got != n)
            throw failure(what + ": the file ended early (changed while being read?)");
        // Counted only after a full read, so a failed one adds nothing to the run.
        buffered_ += got;
        return;
    }
    flush();
    Copier copier(fd, way_);
    const Copied copied = copier.copy(from, n, fd_, at);
    if (copied.writeFailedHere())
        throw *copied.failure;
    if (copied.failure) {
        // A failed read: said of the file read.
        Error e = *copied.failure;
        e.what = what;
        throw e;
    }
    if (copied.bytes < n)
        throw failure(what + ": the file ended early (changed while being read?)");
}

void FileSink::finish(std::uint64_t size)
{
    // Before the size is set, as a later write could lengthen the file again.
    flush();
    setFileSize(fd_, size, "write failed");
}

}  // namespace pak
}  // namespace gorv
