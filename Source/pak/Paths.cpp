#include "pak/Paths.h"

#include <cstring>
#include <string>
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

// The name split at '\' and '/', without empty, "." and ".." components and
// without a drive ("C:") in front.
std::vector<std::string> nameComponents(const std::string& name)
{
    std::size_t start = 0;
    if (name.size() >= 2 && isAsciiLetter(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
        (name.size() == 2 || name[2] == '/' || name[2] == '\\'))
        start = 2;
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = start; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            if (!part.empty() && part != "." && part != "..")
                parts.push_back(part);
            part.clear();
        } else {
            part += name[i];
        }
    }
    return parts;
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

// The path an entry's name asks for, or "" when the name gives none.
std::string namedPath(const std::string& name, const char tag[4], NameRules rules)
{
    std::vector<std::string> parts = nameComponents(name);
    if (parts.empty())
        return std::string();
    parts.back() += ".";
    parts.back() += tagText(tag, rules);
    std::string path;
    for (const std::string& part : parts) {
        const std::string clean = cleanComponent(part, rules);
        if (clean.size() > maxComponentLength)
            return std::string();
        if (!path.empty())
            path += '/';
        path += clean;
    }
    return path;
}

// The paths taken so far, as files and as directories.
struct Taken {
    NameRules rules;
    std::unordered_set<std::string> files;
    std::unordered_set<std::string> directories;

    // True (and the path recorded) when neither the path nor any of its
    // directories collides with what is taken.
    bool take(const std::string& path)
    {
        const std::string key = comparable(path, rules);
        if (files.count(key) != 0 || directories.count(key) != 0)
            return false;
        for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
            if (files.count(key.substr(0, slash)) != 0)
                return false;
        }
        for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
            directories.insert(key.substr(0, slash));
        files.insert(key);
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
    for (char& c : out) {
        if (refusedByte(static_cast<unsigned char>(c), rules))
            c = '_';
    }
    if (rules == NameRules::windows) {
        for (std::size_t i = out.size(); i > 0 && (out[i - 1] == '.' || out[i - 1] == ' '); --i)
            out[i - 1] = '_';
        if (isReservedDeviceName(out))
            out.insert(out.begin(), '_');
    }
    return out;
}

std::vector<std::string> assignPaths(const Index& index, NameRules rules, Naming naming)
{
    const std::vector<long long> nameOf =
        naming == Naming::names ? nameOfEntries(index) : std::vector<long long>(index.entries.size(), -1);
    Taken taken{rules, {}, {}};
    taken.files.reserve(index.entries.size() + 1);
    taken.files.insert(comparable(manifestFileName, rules));
    // The next counter to try for an id form, so that many entries with the
    // same id form cost no search from the start each time.
    std::unordered_map<std::string, unsigned> nextCounter;

    std::vector<std::string> paths;
    paths.reserve(index.entries.size());
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
        const Entry& e = index.entries[i];
        std::string path;
        if (nameOf[i] >= 0) {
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
        paths.push_back(path);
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
