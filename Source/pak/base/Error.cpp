/*
 * Builds each kind of Error by setting only the fields that kind needs and leaving the rest at
 * their defaults; fail() throws what failure() builds.
 */
#include "pak/base/Error.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace gorv {
namespace pak {

Error failure(std::string why, bool fault)
{
    Error e;
    e.why = std::move(why);
    e.fault = fault;
    return e;
}

Error systemError(std::string what, int error)
{
    Error e;
    e.what = std::move(what);
    // The system's words for error 0 would tell of success, so a failed call that left no errno
    // still reads as a failure.
    e.why = std::strerror(error != 0 ? error : EIO);
    return e;
}

void fail(const std::string& why)
{
    throw failure(why);
}

Error brokenAt(std::uint64_t offset, std::string why)
{
    Error e;
    e.why = std::move(why);
    e.where = Error::Where::atOffset;
    e.offset = offset;
    return e;
}

Error fileError(std::string path, std::string why)
{
    Error e;
    e.why = std::move(why);
    e.where = Error::Where::atPath;
    e.path = std::move(path);
    return e;
}

}  // namespace pak
}  // namespace gorv
