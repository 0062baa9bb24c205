// Copying a run of bytes from one file to another: every copy the library
// makes of an entry, a gap or an input file (unpack, get, pack, replace).
//
// A run is copied one of two ways:
// - by the kernel (copy_file_range, Linux), the bytes never passing through
//   the program: the kernel copies from page cache to page cache once, or
//   shares the blocks where the file system can and both positions lie at
//   the same place within a page. Where they lie at different places (an
//   entry stored off a page and its file from its start, the usual case)
//   the kernel still copies each byte once, where a buffer costs a copy in
//   and a copy out: bench/RESULTS.md has the figures;
// - else (off Linux, into a pipe, where the kernel declines) by reading
//   pieces of 1 MiB and writing each in pieces of writePieceSize
//   (PositionalFile.h).
// Nothing is copied out of the input mapped into memory: that costs a page
// fault for every page where faults are dear, and an input that shrinks
// meanwhile would end the program with a bus error; read, its end is the
// end of the run.
//
// Small runs (below kernelCopyFrom) are read in windows of 1 MiB of the
// input that the next runs, stored one after the other, are taken from too:
// a write per entry and a read per MiB, not a read per entry.
#ifndef GORV_PAK_COPY_H
#define GORV_PAK_COPY_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "pak/base/Error.h"
#include "pak/files/PositionalFile.h"

namespace gorv {
namespace pak {

// The words of a failed copy's Error that say which side failed.
extern const char readFailed[];   // "read failed": a read of the input
extern const char writeFailed[];  // "write failed": a write of the output

// How a copy ended: the bytes written to the output, and, when a read or a
// write failed, an Error whose `what` says which (readFailed, writeFailed)
// and whose `why` is the system's words. An input that ends first is no
// failure: fewer bytes were copied.
struct Copied {
    std::uint64_t bytes = 0;
    std::optional<Error> failure;

    bool writeFailedHere() const { return failure && failure->what == writeFailed; }
};

// Which way a Copier copies runs of kernelCopyFrom bytes or more: through
// the kernel where it is offered (the default), or through the buffer
// always (for tests, which reach the buffer's large runs with it).
enum class CopyWay {
    bestFitting,
    buffered,
};

// Copies runs of one input file, open as `in` (a descriptor it does not
// own), to other files. An input that ends first ends the copy early,
// without an error. The input's shared position is not used (nor moved, on
// POSIX hosts).
class Copier {
public:
    static const std::size_t windowSize = 1u << 20;
    static const std::size_t kernelCopyFrom = 64u << 10;

    explicit Copier(int in, CopyWay way = CopyWay::bestFitting);

    // Copies the `length` bytes at `from` of the input to `out`, the byte at
    // from + k to position outAt + k, or, with atCurrentPosition, on from
    // out's position (which moves on).
    Copied copy(std::uint64_t from, std::uint64_t length, int out, std::uint64_t outAt = atCurrentPosition);

private:
    bool copyByKernel(std::uint64_t from, std::uint64_t length, int out, std::uint64_t outAt, Copied& result);
    void copyThroughWindow(std::uint64_t from, std::uint64_t length, int out, std::uint64_t outAt,
                           Copied& result);
    // Makes the window hold [from, from + length) as far as the input does;
    // the number of those bytes it holds, or -1 (errno) on a failed read.
    long long fill(std::uint64_t from, std::size_t length);

    int in_;
    CopyWay way_;
    std::unique_ptr<char[]> window_;  // made at the first copy through it
    std::uint64_t windowStart_ = 0;
    std::size_t windowBytes_ = 0;
    bool kernelCopies_ = true;  // false once the kernel declined
};

// Copies `length` bytes at `offset` of `src` to `dst`, after what `dst`
// holds (its buffer is written out first), with a Copier.
Copied copyToStream(std::FILE* src, std::uint64_t offset, std::uint64_t length, std::FILE* dst);

}  // namespace pak
}  // namespace gorv

#endif
