/*
 * Checks a freshly written archive by reading it back from its path, and only then lets it take
 * the target's place. commit runs the steps in a fixed order, and a throw from any of them leaves
 * before putInPlace.
 */
#include "pak/format/NewArchive.h"

#include <optional>
#include <string>

#include "pak/format/Reader.h"

namespace gorv {
namespace pak {

std::optional<Error> readBackProblem(const Catalog& expected, const Catalog& actual)
{
    std::string problem = firstDifference(expected, actual);
    if (!problem.empty())
        problem += " differs from what was written";
    if (actual.tables.fileSize != expected.tables.fileSize)
        problem += " (the archive is " + std::to_string(actual.tables.fileSize) + " bytes long, not " +
                   std::to_string(expected.tables.fileSize) + ")";
    // Runs only when nothing differed so far. An entry may end exactly at the end of the file: in
    // 100 bytes, position 90 with length 10 passes and length 11 does not. Empty entries pass at
    // any position.
    for (std::size_t i = 0; problem.empty() && i < actual.tables.entries.size(); ++i) {
        const Entry& e = actual.tables.entries[i];
        if (e.length != 0 && e.position + e.length > actual.tables.fileSize)
            problem = "entry " + std::to_string(i) + " runs past the end of the archive";
    }
    if (problem.empty())
        return std::nullopt;
    return failure("the archive written does not read back as meant: " + problem, true);
}

void NewArchive::commit(const Catalog& expected)
{
    // Closed before the reading, which goes by path and not through this descriptor.
    file_.close();
    Catalog actual;
    Error error;
    bool read = false;
    try {
        read = readIndex(file_.path(), actual, error);
    } catch (const Error& broken) {
        throw failure("the archive written does not read back: " + broken.reason() + " at " +
                          std::to_string(broken.offset),
                      true);
    }
    if (!read)
        throw failure("the archive written cannot be read back: " + error.reason(), true);
    if (const std::optional<Error> problem = readBackProblem(expected, actual))
        throw *problem;
    file_.putInPlace();
}

}  // namespace pak
}  // namespace gorv
