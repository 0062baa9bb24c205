// Fuzz target: the path naming of the archive library (pak::assignPaths,
// Paths.h, over the archive's index as gorvpak keeps it, Catalog.h) under
// both hosts' rules, on names and tags made from the input.
//
// Input: one byte of flags, then records.
//   flags  bit 0  version-3 index (else version 1)
//          bit 1  create the files (host rules) in the work directory
//          bit 2  name the entries by ids (else by names)
//   record one byte of record flags, four tag bytes, one id byte, a two-byte
//          big-endian name length (cut to what is left), the name
//          record flags  bit 0    compression flag
//                        bit 1    the entry has a name record (same tag and id)
//                        bit 2    the name is not kept (too long to keep)
//                        bits 3-4 id2, bits 5-6 id3 (version 3)
//          id byte: id1 is the byte below 0x80, else the byte repeated in
//          all four bytes (long hexadecimal forms)
// Small ids and a few tags make entries share ids, names and id forms.
//
// For each rule set (POSIX and Windows), by names or by ids, every path
// must be relative, no longer than 4,095 bytes, with no empty, "." or ".."
// component nor one longer than 255 bytes, no byte the rules refuse, under
// the Windows rules no reserved device name and no trailing dot or space in
// a component; it
// must end in the entry's tag without the padding at its end (bytes that
// cannot stand in a name made '_'), under the POSIX rules every path is
// UTF-8 (a tag or name that is not is read as Windows-1252);
// an entry without a usable name, and every entry named by ids, gets its
// gorvdump name (compression flag, '_', identifier in hexadecimal), by ids
// with "~k" for the k-th entry of one id form; no two entries share a path
// (in any letter case under the Windows rules), no path runs through
// another's file, and none is the manifest's or its side file's. With flag
// bit 1 the files are created below an output directory with
// pak::createFileBelow: each must be made, hold what was written to it, and
// nothing may appear anywhere else.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "pak/format/Catalog.h"
#include "pak/files/Output.h"
#include "pak/names/Paths.h"
#include "pak/text/Utf8Text.h"

namespace {

using fuzzsupport::fail;
using fuzzsupport::shown;
namespace fs = fuzzsupport::fs;
namespace pak = gorv::pak;

struct Setup {
    fuzzsupport::Workspace ws{"paths"};
    fs::path out = ws.work / "out";
    Setup()
    {
        fs::create_directory(out);
        ws.settle({"out"});
    }
};

const char* rulesName(pak::NameRules rules)
{
    return rules == pak::NameRules::windows ? "windows" : "posix";
}

bool refused(unsigned char c, pak::NameRules rules)
{
    if (c == 0 || c == '/')
        return true;
    return rules == pak::NameRules::windows && (c < 0x20 || std::strchr("<>:\"|?*\\", c) != nullptr);
}

// Letter case as Windows ignores it, at least: ASCII and the Latin-1 letters.
unsigned char folded(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0xde && c != 0xd7))
        return static_cast<unsigned char>(c + 0x20);
    return c;
}

std::string comparable(const std::string& path, pak::NameRules rules)
{
    std::string s(path);
    if (rules == pak::NameRules::windows) {
        for (char& c : s)
            c = static_cast<char>(folded(static_cast<unsigned char>(c)));
    }
    return s;
}

bool equalsAsciiFolded(std::string_view a, const char* b)
{
    if (a.size() != std::strlen(b))
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        if (x >= 'a' && x <= 'z')
            x = static_cast<unsigned char>(x - 0x20);
        if (x != static_cast<unsigned char>(b[i]))
            return false;
    }
    return true;
}

// A component Windows opens a device for: the part before the first '.',
// without trailing spaces, is CON, PRN, AUX, NUL, CONIN$, CONOUT$, or COM
// or LPT with a digit 1 to 9 (or the superscripts 1, 2, 3), in any case.
bool reservedOnWindows(std::string_view component)
{
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    for (const char* r : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (equalsAsciiFolded(base, r))
            return true;
    }
    if (base.size() == 4 && (equalsAsciiFolded(base.substr(0, 3), "COM") || equalsAsciiFolded(base.substr(0, 3), "LPT"))) {
        const unsigned char d = static_cast<unsigned char>(base[3]);
        return (d >= '1' && d <= '9') || d == 0xb9 || d == 0xb2 || d == 0xb3;
    }
    return false;
}

std::string hexOf(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(v));
    return text;
}

// The tag as it ends every path: without the spaces and NULs that pad its
// end (empty when that is all of it: the path then has no extension),
// under the POSIX rules as UTF-8 text (a tag that is not UTF-8 read as
// Windows-1252), bytes the rules refuse and '\\' made '_'; under the
// Windows rules trailing dots and spaces too. `allTrailing` tells whether
// all of it was such a trailing run (then the '.' in front of the tag goes
// as well).
std::string tagEnding(const char tag[4], pak::NameRules rules, bool& allTrailing)
{
    std::size_t length = 4;
    while (length > 0 && (tag[length - 1] == ' ' || tag[length - 1] == '\0'))
        --length;
    std::string t(tag, length);
    if (rules == pak::NameRules::posix && !pak::isUtf8(t)) {
        std::string text;
        pak::appendWindows1252AsUtf8(text, t);
        t = text;
    }
    for (char& c : t) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b == '\\' || refused(b, rules))
            c = '_';
    }
    allTrailing = false;
    if (rules == pak::NameRules::windows && !t.empty()) {
        std::size_t i = t.size();
        while (i > 0 && (t[i - 1] == '.' || t[i - 1] == ' '))
            t[--i] = '_';
        allTrailing = i == 0;
    }
    return t;
}

struct Input {
    pak::Catalog catalog;
    bool create = false;
    pak::Naming naming = pak::Naming::names;
};

Input parse(const std::uint8_t* data, std::size_t size)
{
    Input in;
    pak::Tables& x = in.catalog.tables;
    const unsigned flags = size > 0 ? data[0] : 0;
    x.layout = (flags & 1) ? pak::Layout::v3 : pak::Layout::v1;
    in.create = (flags & 2) != 0;
    in.naming = (flags & 4) ? pak::Naming::ids : pak::Naming::names;
    std::size_t pos = 1;
    while (pos + 8 <= size) {
        const unsigned recordFlags = data[pos];
        pak::Entry e;
        std::memcpy(e.tag, data + pos + 1, 4);
        const unsigned idByte = data[pos + 5];
        e.id1 = idByte < 0x80 ? idByte : idByte * 0x01010101u;
        const std::size_t length = (std::size_t(data[pos + 6]) << 8) | data[pos + 7];
        pos += 8;
        const std::size_t taken = length < size - pos ? length : size - pos;
        e.comp = recordFlags & 1;
        if (x.layout == pak::Layout::v3) {
            e.id2 = static_cast<gorv::u16>((recordFlags >> 3) & 3);
            e.id3 = static_cast<gorv::u16>((recordFlags >> 5) & 3);
        }
        if (recordFlags & 2) {
            pak::Name n;
            std::memcpy(n.tag, e.tag, 4);
            n.id1 = e.id1;
            n.id2 = e.id2;
            n.kept = (recordFlags & 4) == 0;
            if (n.kept) {
                n.name.assign(reinterpret_cast<const char*>(data + pos), taken);
                n.nameLength = taken;
            } else {
                n.nameLength = pak::maxKeptName + 1 + taken;
            }
            in.catalog.addName(n);
        }
        pos += taken;
        x.entries.push_back(e);
    }
    x.nameCount = static_cast<gorv::u32>(in.catalog.names.size());
    x.entryCount = static_cast<gorv::u32>(x.entries.size());
    return in;
}

// Whether entry i has a usable name: a name record of its tag and id (and
// id2 in version 3) whose first such record is kept.
std::vector<bool> namedEntries(const pak::Catalog& c)
{
    const pak::Tables& x = c.tables;
    std::map<std::string, bool> firstKept;
    for (const pak::NameRecord& n : c.names) {
        const std::string key = std::string(n.tag, 4) + hexOf(n.id1) + ":" + hexOf(n.id2);
        firstKept.emplace(key, n.kept());
    }
    std::vector<bool> named;
    for (const pak::Entry& e : x.entries) {
        const auto f = firstKept.find(std::string(e.tag, 4) + hexOf(e.id1) + ":" +
                                      hexOf(x.layout == pak::Layout::v3 ? e.id2 : 0));
        named.push_back(f != firstKept.end() && f->second);
    }
    return named;
}

void checkPaths(const pak::Catalog& c, const std::vector<std::string>& paths, pak::NameRules rules,
                pak::Naming naming)
{
    const pak::Tables& x = c.tables;
    const char* how = naming == pak::Naming::ids ? "ids" : "names";
    const char* ruleName = rulesName(rules);
    if (paths.size() != x.entries.size())
        fail("%s/%s: %zu paths for %zu entries", ruleName, how, paths.size(), x.entries.size());
    const std::vector<bool> named = namedEntries(c);

    // The paths in the form in which they are compared, and views of them
    // and of their directories (no copy per directory: paths of a thousand
    // components are common inputs).
    std::vector<std::string> compared;
    compared.reserve(paths.size());
    std::set<std::string_view> files;
    std::set<std::string_view> directories;
    std::map<std::string, unsigned> idForms;  // folded plain id form -> entries so far
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& p = paths[i];
        const pak::Entry& e = x.entries[i];
        if (p.empty())
            fail("%s/%s: entry %zu has an empty path", ruleName, how, i);
        if (p.size() > pak::maxPathLength)
            fail("%s/%s: entry %zu: a path of %zu bytes", ruleName, how, i, p.size());
        compared.push_back(comparable(p, rules));
        const std::string_view folded(compared.back());

        // Components.
        std::size_t start = 0;
        for (;;) {
            const std::size_t slash = p.find('/', start);
            const std::string_view c =
                std::string_view(p).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (c.empty() || c == "." || c == "..")
                fail("%s/%s: entry %zu: path '%s' has a component '%s'", ruleName, how, i, shown(p).c_str(),
                     shown(std::string(c)).c_str());
            if (c.size() > pak::maxComponentLength)
                fail("%s/%s: entry %zu: a component of %zu bytes", ruleName, how, i, c.size());
            for (unsigned char b : c) {
                if (refused(b, rules))
                    fail("%s/%s: entry %zu: path '%s' holds the byte 0x%02x", ruleName, how, i, shown(p).c_str(), b);
            }
            if (rules == pak::NameRules::windows) {
                if (c.back() == '.' || c.back() == ' ')
                    fail("%s/%s: entry %zu: component '%s' ends in a dot or space", ruleName, how, i,
                         shown(std::string(c)).c_str());
                if (reservedOnWindows(c))
                    fail("%s/%s: entry %zu: component '%s' is a device name", ruleName, how, i,
                         shown(std::string(c)).c_str());
            }
            if (slash == std::string::npos)
                break;
            directories.insert(folded.substr(0, slash));
            start = slash + 1;
        }

        // Under the POSIX rules paths are UTF-8 text.
        if (rules == pak::NameRules::posix && !pak::isUtf8(p))
            fail("posix/%s: entry %zu: path '%s' is not UTF-8", how, i, shown(p).c_str());

        // The tag ends the path, when there is more to it than padding.
        bool allTrailing = false;
        const std::string ending = tagEnding(e.tag, rules, allTrailing);
        const std::size_t n = ending.size();
        if (n != 0 && (p.size() < n + 1 || p.compare(p.size() - n, n, ending) != 0 ||
                       (p[p.size() - n - 1] != '.' && !(allTrailing && p[p.size() - n - 1] == '_'))))
            fail("%s/%s: entry %zu: path '%s' does not end in its tag '%s'", ruleName, how, i, shown(p).c_str(),
                 shown(ending).c_str());

        // gorvdump's name, where the entry has no name to go by.
        const std::string id = std::to_string(e.comp) + "_" + hexOf(e.id1) +
                               (x.layout == pak::Layout::v3 ? hexOf(e.id2) + hexOf(e.id3) : std::string());
        if (naming == pak::Naming::ids) {
            // (A tag of dots and spaces only takes the '.' in front along.)
            const std::string extension = n == 0 ? std::string() : (allTrailing ? "_" : ".") + ending;
            const std::string plain = id + extension;
            const unsigned k = ++idForms[comparable(plain, rules)];
            const std::string want = k == 1 ? plain : id + "~" + std::to_string(k) + extension;
            if (p != want)
                fail("%s/ids: entry %zu is at '%s', not '%s'", ruleName, i, shown(p).c_str(), shown(want).c_str());
        } else if (!named[i] && (p.compare(0, id.size(), id) != 0 || p.find('/') != std::string::npos)) {
            fail("%s/names: entry %zu has no usable name but the path '%s'", ruleName, i, shown(p).c_str());
        }

        if (!files.insert(folded).second)
            fail("%s/%s: entry %zu: the path '%s' is taken by an earlier entry", ruleName, how, i, shown(p).c_str());
    }
    for (const char* own : {pak::manifestFileName, pak::gapsFileName}) {
        const std::string path = comparable(own, rules);
        if (files.count(path) != 0 || directories.count(path) != 0)
            fail("%s/%s: an entry is given the path of %s", ruleName, how, own);
    }
    for (const std::string_view d : directories) {
        if (files.count(d) != 0)
            fail("%s/%s: '%s' is both a file and a directory", ruleName, how, shown(std::string(d)).c_str());
    }
}

// Creates the files at `paths` below `out` and checks what is there.
void createFiles(const fs::path& out, const std::vector<std::string>& paths)
{
    for (const std::string& p : paths) {
        // Longer paths than the system takes are not the naming's concern.
        if (out.string().size() + 1 + p.size() >= 4000)
            return;
    }
    pak::OutputTree tree;
    tree.root = out.string();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        pak::Error problem;
        gorv::FilePtr f = pak::createFileBelow(tree, paths[i], problem);
        if (!f)
            fail("cannot create '%s': %s", shown(paths[i]).c_str(), problem.reason().c_str());
        const std::string text = std::to_string(i);
        if (std::fwrite(text.data(), 1, text.size(), f.get()) != text.size() || std::fclose(f.release()) != 0)
            fail("cannot write '%s'", shown(paths[i]).c_str());
    }
    std::map<std::string, std::string> want;
    for (std::size_t i = 0; i < paths.size(); ++i)
        want[paths[i]] = std::to_string(i);
    std::size_t seen = 0;
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(out)) {
        if (item.is_symlink())
            fail("a link at %s", shown(item.path().string()).c_str());
        if (item.is_directory())
            continue;
        const std::string rel = item.path().string().substr(out.string().size() + 1);
        const auto w = want.find(rel);
        if (!item.is_regular_file() || w == want.end())
            fail("unexpected %s in the output", shown(rel).c_str());
        if (fuzzsupport::readBack(item.path(), w->second.size()) != w->second)
            fail("%s does not hold what was written to it", shown(rel).c_str());
        ++seen;
    }
    if (seen != paths.size())
        fail("%zu files in the output for %zu paths", seen, paths.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Setup setup;
    const Input in = parse(data, size);
    // (One naming per input: each call of assignPaths sets up stores of a
    // MiB, which AddressSanitizer maps anew each time.)
    std::vector<std::string> hostPaths;
    const pak::NameKeys keys(in.catalog.names);
    for (pak::NameRules rules : {pak::NameRules::posix, pak::NameRules::windows}) {
        std::vector<gorv::u32> nameOf;
        std::vector<std::string> paths = pak::assignPaths(in.catalog, keys, in.naming, rules, nameOf).strings();
        checkPaths(in.catalog, paths, rules, in.naming);
        if (rules == pak::hostNameRules())
            hostPaths = std::move(paths);
    }
    if (in.create) {
        createFiles(setup.out, hostPaths);
        fuzzsupport::checkDescriptors(setup.ws.root);
        std::error_code ec;
        fs::remove_all(setup.out, ec);
        if (ec || !fs::create_directory(setup.out))
            fail("cannot empty the output directory");
    }
    setup.ws.checkSurroundings();
    return 0;
}
