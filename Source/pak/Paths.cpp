#include "pak/Paths.h"

#include <cstddef>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace gorv {
namespace pak {

const char manifestFileName[] = "gorvpak.json";

namespace {

// Tag and identifier of a name record or entry, as one hashable value.
struct NameKey {
    char tag[4];
    u32 id1;
    u16 id2;

    bool operator==(const NameKey& o) const
    {
        return std::memcmp(tag, o.tag, 4) == 0 && id1 == o.id1 && id2 == o.id2;
    }
};

struct NameKeyHash {
    std::size_t operator()(const NameKey& k) const
    {
        std::uint64_t h = 1469598103934665603ull;
        const auto mix = [&h](std::uint64_t v) {
            h ^= v;
            h *= 1099511628211ull;
        };
        for (char c : k.tag)
            mix(static_cast<unsigned char>(c));
        mix(k.id1);
        mix(k.id2);
        return static_cast<std::size_t>(h ^ (h >> 32));
    }
};

NameKey keyOf(const char tag[4], u32 id1, u16 id2)
{
    NameKey k;
    std::memcpy(k.tag, tag, 4);
    k.id1 = id1;
    k.id2 = id2;
    return k;
}

bool isAsciiLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Windows compares names without regard to case, in whatever code page the
// narrow names are in. Folding more than it does only gives an entry a
// distinct path it did not need; folding less could let two entries share
// a file. So ASCII and the Latin letters of the usual code page are folded.
unsigned char foldCase(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned char>(c + 0x20);
    if (c >= 0xc0 && c <= 0xde && c != 0xd7)
        return static_cast<unsigned char>(c + 0x20);
    if (c == 0x8a || c == 0x8c || c == 0x8e)
        return static_cast<unsigned char>(c + 0x10);
    if (c == 0x9f)
        return 0xff;
    return c;
}

// The form in which two paths are compared for being the same file.
std::string comparable(const std::string& path, NameRules rules)
{
    if (rules == NameRules::posix)
        return path;
    std::string folded(path);
    for (char& c : folded)
        c = static_cast<char>(foldCase(static_cast<unsigned char>(c)));
    return folded;
}

bool refusedByte(unsigned char c, NameRules rules)
{
    if (rules == NameRules::posix)
        return c == 0 || c == '/';
    if (c < 0x20)
        return true;
    return std::strchr("<>:\"|?*/\\", c) != nullptr;
}

bool equalsFolded(const std::string& a, const char* b)
{
    if (a.size() != std::strlen(b))
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (foldCase(static_cast<unsigned char>(a[i])) != foldCase(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Windows opens a device for these names, whatever follows the first '.'
// and whatever spaces end the part before it.
bool isReservedDeviceName(const std::string& component)
{
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    static const char* const plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* r : plain) {
        if (equalsFolded(base, r))
            return true;
    }
    // COM1..COM9 and LPT1..LPT9, also with the superscript digits 1, 2, 3
    // of the Latin-1 code page.
    if (base.size() == 4 && (equalsFolded(base.substr(0, 3), "COM") || equalsFolded(base.substr(0, 3), "LPT"))) {
        const unsigned char d = static_cast<unsigned char>(base[3]);
        return (d >= '1' && d <= '9') || d == 0xb9 || d == 0xb2 || d == 0xb3;
    }
    return false;
}

// The tag bytes as they may follow the '.' of a file name: separators and
// refused bytes become '_'.
std::string tagText(const char tag[4], NameRules rules)
{
    std::string t(tag, 4);
    for (char& c : t) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b == '/' || b == '\\' || refusedByte(b, rules))
            c = '_';
    }
    return t;
}

// The entry's id form with a counter: "0_1f.TEXT", "0_1f~2.TEXT", ...
std::string idPath(Layout layout, const Entry& e, NameRules rules, unsigned counter)
{
    std::string base = std::to_string(e.comp) + "_" + idText(layout, e);
    if (counter > 1)
        base += "~" + std::to_string(counter);
    return cleanComponent(base + "." + tagText(e.tag, rules), rules);
}

// Cleans, in place, the component that starts at `from` and runs to the
// end of `path` (see cleanComponent); false when it comes out too long.
bool cleanLastComponent(std::string& path, std::size_t from, NameRules rules)
{
    for (std::size_t i = from; i < path.size(); ++i) {
        if (refusedByte(static_cast<unsigned char>(path[i]), rules))
            path[i] = '_';
    }
    if (rules == NameRules::windows) {
        for (std::size_t i = path.size(); i > from && (path[i - 1] == '.' || path[i - 1] == ' '); --i)
            path[i - 1] = '_';
        if (isReservedDeviceName(path.substr(from)))
            path.insert(path.begin() + static_cast<std::ptrdiff_t>(from), '_');
    }
    return path.size() - from <= maxComponentLength;
}

// The path an entry's name asks for, or "" when the name gives none: the
// name split at '\' and '/', without empty, "." and ".." components and
// without a drive ("C:") in front, the tag after the last component, each
// component cleaned.
std::string namedPath(const std::string& name, const char tag[4], NameRules rules)
{
    std::size_t start = 0;
    if (name.size() >= 2 && isAsciiLetter(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
        (name.size() == 2 || name[2] == '/' || name[2] == '\\'))
        start = 2;
    std::string path;
    path.reserve(name.size() + 8);
    std::size_t last = std::string::npos;  // where the last component found starts in `path`
    for (std::size_t i = start; i < name.size();) {
        std::size_t end = i;
        while (end < name.size() && name[end] != '/' && name[end] != '\\')
            ++end;
        const std::size_t length = end - i;
        const bool skipped = length == 0 || (length == 1 && name[i] == '.') ||
                             (length == 2 && name[i] == '.' && name[i + 1] == '.');
        if (!skipped) {
            // The component before is not the last one: it is cleaned now.
            if (last != std::string::npos) {
                if (!cleanLastComponent(path, last, rules))
                    return std::string();
                path += '/';
            }
            last = path.size();
            path.append(name, i, length);
        }
        i = end + 1;
    }
    if (last == std::string::npos)
        return std::string();
    path += '.';
    path += tagText(tag, rules);
    if (!cleanLastComponent(path, last, rules))
        return std::string();
    return path;
}

// The paths taken so far, as files and as directories, in the form in
// which they are compared (keys); the sets view the keys kept in `keys`.
struct Taken {
    NameRules rules;
    std::deque<std::string> keys;
    std::unordered_set<std::string_view> files;
    std::unordered_set<std::string_view> directories;

    // True (and the path recorded) when neither the path nor any of its
    // directories collides with what is taken.
    bool take(const std::string& path)
    {
        std::string key = comparable(path, rules);
        const std::string_view view(key);
        if (files.count(view) != 0 || directories.count(view) != 0)
            return false;
        for (std::size_t slash = view.find('/'); slash != std::string_view::npos; slash = view.find('/', slash + 1)) {
            if (files.count(view.substr(0, slash)) != 0)
                return false;
        }
        keys.push_back(std::move(key));
        const std::string_view kept(keys.back());
        for (std::size_t slash = kept.find('/'); slash != std::string_view::npos; slash = kept.find('/', slash + 1))
            directories.insert(kept.substr(0, slash));
        files.insert(kept);
        return true;
    }
};

}  // namespace

NameRules hostNameRules()
{
#ifdef _WIN32
    return NameRules::windows;
#else
    return NameRules::posix;
#endif
}

std::string hexText(u32 value)
{
    char text[8];
    int n = 0;
    do {
        text[n++] = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value != 0);
    std::string out;
    while (n > 0)
        out += text[--n];
    return out;
}

std::string idText(Layout layout, const Entry& e)
{
    if (layout == Layout::v3)
        return hexText(e.id1) + hexText(e.id2) + hexText(e.id3);
    return hexText(e.id1);
}

std::string idForm(Layout layout, const Entry& e)
{
    return std::to_string(e.comp) + "_" + idText(layout, e) + "." + std::string(e.tag, 4);
}

std::vector<long long> nameOfEntries(const Index& index)
{
    std::unordered_map<NameKey, long long, NameKeyHash> first;
    first.reserve(index.names.size());
    for (std::size_t i = 0; i < index.names.size(); ++i) {
        const Name& n = index.names[i];
        first.emplace(keyOf(n.tag, n.id1, n.id2), static_cast<long long>(i));
    }
    std::vector<long long> of;
    of.reserve(index.entries.size());
    for (const Entry& e : index.entries) {
        const auto found = first.find(keyOf(e.tag, e.id1, e.id2));
        of.push_back(found == first.end() ? -1 : found->second);
    }
    return of;
}

std::string cleanComponent(const std::string& component, NameRules rules)
{
    std::string out(component);
    cleanLastComponent(out, 0, rules);
    return out;
}

std::vector<std::string> assignPaths(const Index& index, NameRules rules, Naming naming)
{
    return assignPaths(index, naming == Naming::names ? nameOfEntries(index)
                                                      : std::vector<long long>(index.entries.size(), -1),
                       rules);
}

std::vector<std::string> assignPaths(const Index& index, const std::vector<long long>& nameOf, NameRules rules)
{
    Taken taken{rules, {}, {}, {}};
    taken.files.reserve(index.entries.size() + 1);
    taken.take(manifestFileName);
    // The next counter to try for an id form, so that many entries with the
    // same id form cost no search from the start each time.
    std::unordered_map<std::string, unsigned> nextCounter;

    std::vector<std::string> paths;
    paths.reserve(index.entries.size());
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
        const Entry& e = index.entries[i];
        std::string path;
        if (i < nameOf.size() && nameOf[i] >= 0) {
            const Name& n = index.names[static_cast<std::size_t>(nameOf[i])];
            if (n.kept)
                path = namedPath(n.name, e.tag, rules);
        }
        if (path.empty() || !taken.take(path)) {
            const std::string first = idPath(index.layout, e, rules, 1);
            unsigned& counter = nextCounter[first];
            if (counter == 0)
                counter = 1;
            for (path = idPath(index.layout, e, rules, counter); !taken.take(path);
                 path = idPath(index.layout, e, rules, counter))
                ++counter;
        }
        paths.push_back(std::move(path));
    }
    return paths;
}

std::string defaultOutputDirectory(const std::string& archivePath, NameRules rules)
{
    const char* separators = rules == NameRules::windows ? "\\/:" : "/";
    const std::string::size_type lastSeparator = archivePath.find_last_of(separators);
    const std::string::size_type nameStart = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
    const std::string::size_type dot = archivePath.rfind('.');
    if (dot == std::string::npos || dot <= nameStart)
        return archivePath + "_files";
    std::string dir = archivePath;
    dir.erase(dot, 4);
    // "..." would leave "..", the directory above.
    const std::string rest = dir.substr(nameStart);
    if (rest == "." || rest == "..")
        return archivePath + "_files";
    return dir;
}

}  // namespace pak
}  // namespace gorv
