#include "pak/format/NewArchive.h"

#include <cstring>
#include <optional>

#include "pak/format/Reader.h"

namespace gorv {
namespace pak {

namespace {

// What read-back found wrong with `actual` against `expected`, or "".
std::string difference(const Catalog& expectedCatalog, const Catalog& actualCatalog)
{
    const Tables& expected = expectedCatalog.tables;
    const Tables& actual = actualCatalog.tables;
    auto differs = [](const std::string& what) { return what + " differs from what was written"; };
    if (actual.layout != expected.layout)
        return differs("the layout");
    if (actual.fileSize != expected.fileSize)
        return "the archive is " + std::to_string(actual.fileSize) + " bytes long, not " +
               std::to_string(expected.fileSize);
    if (actual.header.version1 != expected.header.version1 || actual.header.version2 != expected.header.version2 ||
        actual.header.size != expected.header.size)
        return differs("the header");
    if (std::memcmp(actual.reserved, expected.reserved, sizeof actual.reserved) != 0)
        return differs("the bytes at 8");
    if (actual.sections.size() != expected.sections.size() ||
        actualCatalog.names.size() != expectedCatalog.names.size() ||
        actual.entries.size() != expected.entries.size())
        return differs("a table's record count");
    for (std::size_t i = 0; i < actual.sections.size(); ++i) {
        const Section& a = actual.sections[i];
        const Section& b = expected.sections[i];
        if (std::memcmp(a.tag, b.tag, 4) != 0 || a.dataLength != b.dataLength)
            return differs("section " + std::to_string(i));
    }
    for (std::size_t i = 0; i < actualCatalog.names.size(); ++i) {
        const NameRecord& a = actualCatalog.names[i];
        const NameRecord& b = expectedCatalog.names[i];
        if (std::memcmp(a.tag, b.tag, 4) != 0 || a.id1 != b.id1 || a.id2 != b.id2 || a.extra != b.extra ||
            actualCatalog.nameLength(i) != expectedCatalog.nameLength(i) ||
            (a.kept() && b.kept() && actualCatalog.name(i) != expectedCatalog.name(i)))
            return differs("name record " + std::to_string(i));
    }
    for (std::size_t i = 0; i < actual.entries.size(); ++i) {
        const Entry& a = actual.entries[i];
        const Entry& b = expected.entries[i];
        if (a.comp != b.comp || std::memcmp(a.tag, b.tag, 4) != 0 || a.id1 != b.id1 || a.id2 != b.id2 ||
            a.id3 != b.id3 || a.length != b.length || a.offset != b.offset || a.position != b.position)
            return differs("entry record " + std::to_string(i));
        if (a.position + a.length > actual.fileSize && a.length != 0)
            return "entry " + std::to_string(i) + " runs past the end of the archive";
    }
    return "";
}

}  // namespace

std::optional<Error> readBackProblem(const Catalog& expected, const Catalog& actual)
{
    const std::string problem = difference(expected, actual);
    if (problem.empty())
        return std::nullopt;
    return failure("the archive written does not read back as meant: " + problem, true);
}

void NewArchive::commit(const Catalog& expected)
{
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
