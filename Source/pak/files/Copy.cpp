/*
 * Copies byte runs between descriptors, first through the kernel for large runs and otherwise
 * through a read window kept between calls. Both ways add to the same Copied, so the window takes
 * over exactly where the kernel stopped. A run that ends early with no failure set means that the
 * input ended. copyToStream() brings two stdio streams to this level, flushing the output before
 * its descriptor is used.
 */
#include "pak/files/Copy.h"

#include <cerrno>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace gorv {
namespace pak {

const char readFailed[] = "read failed";
// Copied::writeFailedHere() compares an Error's what with this text, so a failed write has to be
// reported with it.
const char writeFailed[] = "write failed";

Copier::Copier(int in, CopyWay way) : in_(in), way_(way)
{
}

Copied Copier::copy(std::uint64_t from, std::uint64_t length, int out, std::uint64_t outAt)
{
    Copied result;
    if (length == 0)
        return result;
    if (length >= kernelCopyFrom && kernelCopies_ && way_ != CopyWay::buffered) {
        if (copyByKernel(from, length, out, outAt, result))
            return result;
        // Declined (or not offered, off Linux): no more kernel copies.
        kernelCopies_ = false;
    }
    // Goes on from result.bytes: if the kernel copied 1 GiB of a run before declining, the window
    // starts 1 GiB into it.
    copyThroughWindow(from, length, out, outAt, result);
    return result;
}

bool Copier::copyByKernel(std::uint64_t from, std::uint64_t length, int out, std::uint64_t outAt,
                          Copied& result)
{
#if defined(__linux__)
    while (result.bytes < length) {
        loff_t in = static_cast<loff_t>(from + result.bytes);
        loff_t to = static_cast<loff_t>(outAt + result.bytes);
        const std::uint64_t left = length - result.bytes;
        // At most 1 GiB is asked for in one call, so a run of 2.5 GiB takes at least three. The
        // kernel may copy less than asked, which is why the loop advances by n.
        const std::size_t piece = left < (1u << 30) ? static_cast<std::size_t>(left) : (1u << 30);
        // With a null output offset the kernel writes at out's own position and moves it; with a
        // pointer that position stays as it is.
        const ssize_t n = copy_file_range(in_, &in, out, outAt == atCurrentPosition ? nullptr : &to, piece, 0);
        if (n > 0) {
            result.bytes += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0)
            return true;  // the input ends here
        if (errno == EINTR)
            continue;
        // Not offered for this pair of files (other file systems on older
        // kernels, pipes, appending outputs, an emulator without the call):
        // what is left goes through the buffer.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF ||
            errno == EPERM || errno == ETXTBSY)
            return false;
        const int error = errno;
        // The one call both reads and writes, so the error number decides the side: EIO is told as
        // a failed read, others such as ENOSPC as a failed write.
        result.failure = systemError(error == EIO ? readFailed : writeFailed, error);
        return true;
    }
    return true;
#else
    (void)from;
    (void)length;
    (void)out;
    (void)outAt;
    (void)result;
    return false;
#endif
}

long long Copier::fill(std::uint64_t from, std::size_t length)
{
    if (from >= windowStart_ && from + length <= windowStart_ + windowBytes_)
        return static_cast<long long>(length);
    if (!window_)
        window_.reset(new char[windowSize]);
    // The window starts at the run and reads on, so that the runs after it,
    // stored in order, are found there too.
    windowStart_ = from;
    int error = 0;
    windowBytes_ = readAt(in_, from, window_.get(), windowSize, error);
    // A read error matters only if it left the wanted bytes incomplete. The window is then
    // emptied, so that no later run is served from it.
    if (error != 0 && windowBytes_ < length) {
        windowBytes_ = 0;
        errno = error;
        return -1;
    }
    return static_cast<long long>(windowBytes_ < length ? windowBytes_ : length);
}

void Copier::copyThroughWindow(std::uint64_t from, std::uint64_t length, int out, std::uint64_t outAt,
                               Copied& result)
{
    while (result.bytes < length) {
        const std::uint64_t left = length - result.bytes;
        const std::size_t want = left < windowSize ? static_cast<std::size_t>(left) : windowSize;
        const long long got = fill(from + result.bytes, want);
        if (got < 0) {
            const int error = errno;
            result.failure = systemError(readFailed, error);
            return;
        }
        if (got == 0)
            return;  // the input ends here
        // The run may begin inside a window filled for an earlier one: with windowStart_ 1000 and
        // a run at 1500, its bytes start 500 into the buffer.
        const char* bytes = window_.get() + (from + result.bytes - windowStart_);
        if (!writeAt(out, outAt == atCurrentPosition ? atCurrentPosition : outAt + result.bytes, bytes,
                     static_cast<std::size_t>(got))) {
            const int error = errno;
            result.failure = systemError(writeFailed, error);
            return;
        }
        result.bytes += static_cast<std::uint64_t>(got);
        // fill() gives less than want only where the input ends, so another read is spared.
        if (static_cast<std::size_t>(got) < want)
            return;
    }
}

Copied copyToStream(std::FILE* src, std::uint64_t offset, std::uint64_t length, std::FILE* dst)
{
    Copied result;
    if (length == 0)
        return result;
    // The copy writes to the descriptor, past the stream's buffer; bytes still held there would
    // otherwise land after the copied ones.
    if (std::fflush(dst) != 0) {
        const int error = errno;
        result.failure = systemError(writeFailed, error);
        return result;
    }
    Copier copier(descriptorOf(src));
    return copier.copy(offset, length, descriptorOf(dst), atCurrentPosition);
}

}  // namespace pak
}  // namespace gorv
