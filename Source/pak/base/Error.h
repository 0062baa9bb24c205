// The one kind of failure the library reports: thrown where a whole task
// ends (reading an archive's tables, writing an archive, planning a pack,
// reading a manifest), returned (std::optional<Error>) where one entry or
// one file of many fails and the others go on.
//
// An Error says what failed (a few words such as "write failed", or ""
// where the sentence says it all), why (a sentence, the system's words for
// a failed call), where when that is known (an offset in the archive, or a
// file's path), and whether the failure is the program's own rather than
// its input's or the system's. reason() is the text a user reads; every
// caller quotes it, with the place in its own words.
#ifndef GORV_PAK_ERROR_H
#define GORV_PAK_ERROR_H

#include <cstdint>
#include <string>

namespace gorv {
namespace pak {

struct Error {
    enum class Where : std::uint8_t {
        nowhere,   // the sentence says all there is
        atOffset,  // `offset` of the archive being read
        atPath,    // the file at `path`
    };

    std::string what;  // "read failed", "write failed", ...; "" where `why` says it
    std::string why;
    Where where = Where::nowhere;
    std::uint64_t offset = 0;  // with atOffset
    std::string path;          // with atPath
    // The broken rule in words, where `why` quotes it as the condition
    // that does not hold (gorvdump's text): "entry 3's compressed flag is
    // 2, not 0 or 1". Empty where `why` is in words already.
    std::string inWords;
    // The program's own failure (an archive written that does not read
    // back as meant): gorvpak exits with its fault status then.
    bool fault = false;

    // "what: why", or `why` alone.
    std::string reason() const { return what.empty() ? why : what + ": " + why; }
    // reason(), with a broken rule in words rather than as a condition.
    std::string plainReason() const { return inWords.empty() ? reason() : inWords; }
};

// A failure told by its sentence alone.
Error failure(std::string why, bool fault = false);

// Throws failure(why).
[[noreturn]] void fail(const std::string& why);

// A system call that failed with `error` (errno; 0 is taken as EIO):
// "what: <the system's words>".
Error systemError(std::string what, int error);

// The archive breaks its layout at `offset`.
Error brokenAt(std::uint64_t offset, std::string why);

// The file at `path` failed, for `why`: the caller names the path.
Error fileError(std::string path, std::string why);

}  // namespace pak
}  // namespace gorv

#endif
