#include "BenchArchive.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "PakWriter.h"

namespace benchgen {

namespace {

using pakgen::putTag;

std::string hex(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(v));
    return text;
}

std::uint64_t mix(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

void checkFits(std::uint64_t end)
{
    if (end > 0xffffffffull)
        throw std::length_error("the entries do not fit 32-bit archive offsets");
}

std::string v1Head(const std::vector<Entry>& entries)
{
    std::string out;
    pakgen::putU16(out, 3);
    pakgen::putU16(out, 5);
    pakgen::putU32(out, 0);
    pakgen::putU32(out, static_cast<std::uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        putTag(out, e.tag);
        pakgen::putU32(out, e.id1);
        pakgen::putU32(out, static_cast<std::uint32_t>(e.name.size()));
        out += e.name;
    }
    pakgen::putU32(out, static_cast<std::uint32_t>(entries.size()));
    std::uint64_t dataPos = out.size() + 20 * entries.size();
    for (const Entry& e : entries) {
        checkFits(dataPos + e.length);
        pakgen::putU32(out, e.comp);
        putTag(out, e.tag);
        pakgen::putU32(out, e.id1);
        pakgen::putU32(out, e.length);
        pakgen::putU32(out, static_cast<std::uint32_t>(dataPos));
        dataPos += e.length;
    }
    return out;
}

std::string v3Head(const std::vector<Entry>& entries)
{
    std::string nameTable;
    pakgen::putU32(nameTable, static_cast<std::uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        nameTable += e.name;
        nameTable += '\0';
        putTag(nameTable, e.tag);
        pakgen::putU32(nameTable, e.id1);
        pakgen::putU16(nameTable, e.id2);
        pakgen::putU16(nameTable, 0);
    }
    std::string entryTable;
    pakgen::putU32(entryTable, static_cast<std::uint32_t>(entries.size()));
    const std::uint64_t dataStart = 128 + nameTable.size() + 4 + 24 * entries.size();
    std::uint64_t dataPos = 0;
    for (const Entry& e : entries) {
        checkFits(dataStart + dataPos + e.length);
        pakgen::putU32(entryTable, e.comp);
        putTag(entryTable, e.tag);
        pakgen::putU32(entryTable, e.id1);
        pakgen::putU16(entryTable, e.id2);
        pakgen::putU16(entryTable, e.id3);
        pakgen::putU32(entryTable, e.length);
        pakgen::putU32(entryTable, static_cast<std::uint32_t>(dataPos));
        dataPos += e.length;
    }

    std::string out;
    pakgen::putU16(out, 0);
    pakgen::putU16(out, 2);
    pakgen::putU32(out, 0);
    out.resize(64, '\0');
    pakgen::putU32(out, 2);
    putTag(out, "NAME");
    pakgen::putU32(out, static_cast<std::uint32_t>(nameTable.size()));
    putTag(out, "ENTR");
    pakgen::putU32(out, static_cast<std::uint32_t>(entryTable.size()));
    out.resize(128, '\0');
    out += nameTable;
    out += entryTable;
    return out;
}

void putOctal(char* field, std::size_t width, std::uint64_t value)
{
    // width - 1 digits and a terminating NUL.
    std::string digits(width - 1, '0');
    for (std::size_t i = width - 1; i-- > 0; value >>= 3)
        digits[i] = static_cast<char>('0' + (value & 7));
    if (value != 0)
        throw std::length_error("value too large for a tar header field");
    std::memcpy(field, digits.data(), width - 1);
    field[width - 1] = '\0';
}

}  // namespace

std::string archiveHead(Layout layout, const std::vector<Entry>& entries)
{
    return layout == Layout::v1 ? v1Head(entries) : v3Head(entries);
}

std::string entryFileName(Layout layout, const Entry& e)
{
    std::string id = hex(e.id1);
    if (layout == Layout::v3)
        id += hex(e.id2) + hex(e.id3);
    std::string tag = e.tag;
    tag.resize(4, ' ');
    return std::to_string(e.comp) + "_" + id + "." + tag;
}

std::string entryPath(const Entry& e)
{
    std::string path = e.name;
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    std::string tag = e.tag;
    tag.resize(4, ' ');
    return path + "." + tag;
}

std::string tarHeader(const std::string& path, std::uint64_t size, char type)
{
    if (path.size() > 99)
        throw std::length_error("tar member name too long: " + path);
    char block[512] = {};
    std::memcpy(block, path.data(), path.size());
    putOctal(block + 100, 8, type == '5' ? 0755 : 0644);  // mode
    putOctal(block + 108, 8, 0);                           // uid
    putOctal(block + 116, 8, 0);                           // gid
    putOctal(block + 124, 12, size);
    putOctal(block + 136, 12, 1700000000);                 // mtime
    block[156] = type;
    std::memcpy(block + 257, "ustar", 6);
    std::memcpy(block + 263, "00", 2);
    std::memcpy(block + 265, "root", 4);
    std::memcpy(block + 297, "root", 4);
    std::memset(block + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : block)
        sum += c;
    putOctal(block + 148, 7, sum);
    block[155] = ' ';
    return std::string(block, sizeof block);
}

void fillBytes(std::uint64_t seed, std::uint64_t pos, char* out, std::size_t size)
{
    std::uint64_t word = pos / 8;
    std::size_t done = 0;
    while (done < size) {
        const std::uint64_t v = mix(seed * 0x100000001b3ull + word++);
        const std::size_t n = size - done < 8 ? size - done : 8;
        std::memcpy(out + done, &v, n);
        done += n;
    }
}

}  // namespace benchgen
