// A regular file's bytes mapped read-only into memory (POSIX hosts), so
// that the tables of a large archive are read, and its names kept, without
// copying them: the names of a million entries cost no memory of their own
// beside the file's pages, which the system holds anyway.
//
// A mapped page that the file no longer holds (it was cut short by another
// program meanwhile) cannot be read; touching it would end the program
// with a bus error. While a MappedFile lives, such a touch instead writes
// the message given to standard error and ends the program with the
// status given, as a report of an archive that changed under the reader.
//
// This is the one place where the library writes to standard error and ends
// the program instead of returning an error for its caller to report. The
// fault can come from any read of a mapped byte, long after the mapping was
// made and far from any code that could take an error (a name read while a
// listing is written, a path being made); a signal handler can do no more
// than write and exit safely, and unwinding out of it is not something C++
// allows. The caller chooses the words and the status when it maps, so the
// report is still the caller's.
#ifndef GORV_PAK_MAPPEDFILE_H
#define GORV_PAK_MAPPEDFILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace gorv {
namespace pak {

class MappedFile {
public:
    MappedFile() = default;
    // Maps the first `size` bytes of the regular file open as `f`. Nothing
    // is mapped (data() null) on hosts without mappings, for an empty file,
    // or when the system refuses the mapping (its size does not fit the
    // address space).
    MappedFile(std::FILE* f, std::uint64_t size, std::string shrunkMessage, int shrunkStatus);
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // The byte at file offset 0, or null.
    const char* data() const { return data_; }
    std::uint64_t size() const { return data_ ? size_ : 0; }

    // True when the mapping holds the `length` bytes at `offset`.
    bool holds(std::uint64_t offset, std::uint64_t length) const
    {
        return data_ != nullptr && offset >= keptBegin_ && offset <= keptEnd_ && length <= keptEnd_ - offset;
    }

    // Gives back the pages that hold no byte of [begin, end): they are no
    // longer counted as the program's memory. The bytes of [begin, end)
    // stay as they are; holds() is true for them only.
    void keepOnly(std::uint64_t begin, std::uint64_t end);

    // Gives back the pages read so far, which the system reads from the
    // file again when they are next touched: the bytes stay as they are,
    // but no longer count as the program's memory until then.
    void forgetPages();

private:
    void release();

    char* data_ = nullptr;   // the mapping starts at file offset 0
    std::uint64_t size_ = 0;
    std::uint64_t keptBegin_ = 0;  // the bytes still mapped (whole pages around them)
    std::uint64_t keptEnd_ = 0;
    int slot_ = -1;          // where the bus-error guard knows the mapping
    std::string message_;    // written by the guard, so it lives as long as the mapping
};

}  // namespace pak
}  // namespace gorv

#endif
