#include "PakOracle.h"

#include <cstdio>
#include <cstring>

namespace oracle {

namespace {

// Bounds-checked big-endian access to the archive. Positions are 64-bit, so
// no sum of 32-bit fields can wrap around.
class Bytes {
public:
    Bytes(const unsigned char* data, std::size_t size) : d(data), n(size) {}

    std::uint64_t size() const { return n; }

    bool has(std::uint64_t pos, std::uint64_t len) const { return pos <= n && len <= n - pos; }

    std::uint16_t u16(std::uint64_t pos) const
    {
        return static_cast<std::uint16_t>((d[pos] << 8) | d[pos + 1]);
    }

    std::uint32_t u32(std::uint64_t pos) const
    {
        return (static_cast<std::uint32_t>(d[pos]) << 24) | (static_cast<std::uint32_t>(d[pos + 1]) << 16) |
               (static_cast<std::uint32_t>(d[pos + 2]) << 8) | static_cast<std::uint32_t>(d[pos + 3]);
    }

    std::string text(std::uint64_t pos, std::uint64_t len) const
    {
        return std::string(reinterpret_cast<const char*>(d + pos), static_cast<std::size_t>(len));
    }

    // What an archive holds from `pos` for `len` bytes: all of it, the part
    // in front of the end, or nothing.
    std::string range(std::uint64_t pos, std::uint64_t len) const
    {
        if (pos >= n)
            return std::string();
        const std::uint64_t avail = n - pos;
        return text(pos, len < avail ? len : avail);
    }

    // Position of the first zero byte at or after `pos`, or size() if none.
    std::uint64_t zeroFrom(std::uint64_t pos) const
    {
        if (pos >= n)
            return n;
        const void* z = std::memchr(d + pos, 0, static_cast<std::size_t>(n - pos));
        return z ? static_cast<std::uint64_t>(static_cast<const unsigned char*>(z) - d) : n;
    }

private:
    const unsigned char* d;
    std::uint64_t n;
};

std::string hex(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(v));
    return text;
}

// One entry of either layout: written under its name unless the tag cannot
// stand in a file name; counted as a failure when the archive ends before
// the entry does.
void writeEntry(Extraction& x, const Bytes& b, std::uint32_t comp, const std::string& id, const std::string& tag,
                std::uint64_t pos, std::uint32_t length)
{
    for (unsigned char c : tag) {
        if (!usableNameByte(c)) {
            ++x.failures;
            return;
        }
    }
    std::string data = b.range(pos, length);
    if (data.size() < length)
        ++x.failures;
    x.files[std::to_string(comp) + "_" + id + "." + tag] = std::move(data);
}

// Marks the listing broken at `at`; returns false so that a walker can
// `return stop(l, at)`.
bool stop(Listing& l, std::uint64_t at)
{
    l.broken = true;
    l.brokenAt = at;
    return false;
}

// Version 1: header (size 0), name count, names (12-byte head: tag, id,
// name length; then the name), entry count, 20-byte entries (flag, tag, id,
// length, absolute offset).
bool listV1(Listing& l, const Bytes& b)
{
    if (l.headerSize != 0)
        return stop(l, 0);
    std::uint64_t pos = 8;
    if (!b.has(pos, 4))
        return stop(l, pos);
    l.nameCountRead = true;
    l.nameCount = b.u32(pos);
    pos += 4;
    for (std::uint32_t i = 0; i < l.nameCount; ++i) {
        if (!b.has(pos, 12) || !b.has(pos + 12, b.u32(pos + 8)))
            return stop(l, pos);
        NameRecord n;
        n.recordOffset = pos;
        n.tag = b.text(pos, 4);
        n.id1 = b.u32(pos + 4);
        n.nameOffset = pos + 12;
        n.nameLength = b.u32(pos + 8);
        n.kept = n.nameLength <= maxKeptName;
        if (n.kept)
            n.name = b.text(n.nameOffset, n.nameLength);
        pos = n.nameOffset + n.nameLength;
        l.names.push_back(std::move(n));
    }
    l.namesEnd = pos;
    if (!b.has(pos, 4))
        return stop(l, pos);
    l.entryCountRead = true;
    l.entryCount = b.u32(pos);
    const std::uint64_t entryTable = pos;
    pos += 4;
    for (std::uint32_t i = 0; i < l.entryCount; ++i, pos += 20) {
        if (!b.has(pos, 20) || b.u32(pos) > 1)
            return stop(l, pos);
        EntryRecord e;
        e.recordOffset = pos;
        e.comp = b.u32(pos);
        e.tag = b.text(pos + 4, 4);
        e.id1 = b.u32(pos + 8);
        e.length = b.u32(pos + 12);
        e.offset = b.u32(pos + 16);
        e.position = e.offset;
        l.entries.push_back(std::move(e));
    }
    l.entriesEnd = pos;
    l.nameTableOffset = 8;
    l.nameTableSize = l.namesEnd - 8;
    l.entryTableOffset = entryTable;
    l.entryTableSize = pos - entryTable;
    return true;
}

// Version 3: section count at 64 (at least 2) and 8-byte sections (tag,
// length) after it; the first two give the sizes S0, S1 of the name and
// entry tables. Name table at 128: count, then zero-terminated names each
// followed by 12 bytes (tag, id1, id2, two bytes more). Entry table at
// 128 + S0: count, then 24-byte entries (flag, tag, id1, id2, id3, length,
// offset) whose offsets count from the data area at 128 + S0 + S1.
bool listV3(Listing& l, const Bytes& b)
{
    // Cut inside the bytes after the version pair (8..63), or inside the
    // section count itself.
    if (!b.has(64, 4))
        return stop(l, b.size() < 64 ? 8 : 64);
    l.sectionCountRead = true;
    l.sectionCount = b.u32(64);
    if (l.sectionCount < 2)
        return stop(l, 64);
    std::uint64_t sizes[2] = {0, 0};
    std::uint64_t pos = 68;
    for (std::uint32_t i = 0; i < l.sectionCount; ++i, pos += 8) {
        if (!b.has(pos, 8))
            return stop(l, pos);
        SectionRecord sec;
        sec.recordOffset = pos;
        sec.tag = b.text(pos, 4);
        sec.dataLength = b.u32(pos + 4);
        if (i < 2)
            sizes[i] = sec.dataLength;
        l.sections.push_back(std::move(sec));
    }
    l.sectionTableEnd = pos;
    l.nameTableOffset = 128;
    l.nameTableSize = sizes[0];
    l.entryTableOffset = 128 + sizes[0];
    l.entryTableSize = sizes[1];
    l.dataStart = 128 + sizes[0] + sizes[1];

    pos = 128;
    if (!b.has(pos, 4))
        return stop(l, pos);
    l.nameCountRead = true;
    l.nameCount = b.u32(pos);
    pos += 4;
    for (std::uint32_t i = 0; i < l.nameCount; ++i) {
        const std::uint64_t zero = b.zeroFrom(pos);
        if (zero >= b.size() || !b.has(zero + 1, 12))
            return stop(l, pos);
        NameRecord n;
        n.recordOffset = pos;
        n.nameOffset = pos;
        n.nameLength = zero - pos;
        n.kept = n.nameLength <= maxKeptName;
        if (n.kept)
            n.name = b.text(pos, n.nameLength);
        n.tag = b.text(zero + 1, 4);
        n.id1 = b.u32(zero + 5);
        n.id2 = b.u16(zero + 9);
        n.extra = b.u16(zero + 11);
        pos = zero + 1 + 12;
        l.names.push_back(std::move(n));
    }
    l.namesEnd = pos;

    pos = l.entryTableOffset;
    if (!b.has(pos, 4))
        return stop(l, pos);
    l.entryCountRead = true;
    l.entryCount = b.u32(pos);
    pos += 4;
    for (std::uint32_t i = 0; i < l.entryCount; ++i, pos += 24) {
        if (!b.has(pos, 24) || b.u32(pos) > 1)
            return stop(l, pos);
        EntryRecord e;
        e.recordOffset = pos;
        e.comp = b.u32(pos);
        e.tag = b.text(pos + 4, 4);
        e.id1 = b.u32(pos + 8);
        e.id2 = b.u16(pos + 12);
        e.id3 = b.u16(pos + 14);
        e.length = b.u32(pos + 16);
        e.offset = b.u32(pos + 20);
        e.position = l.dataStart + e.offset;
        l.entries.push_back(std::move(e));
    }
    l.entriesEnd = pos;
    return true;
}

}  // namespace

bool usableNameByte(unsigned char c)
{
#ifdef _WIN32
    return c >= 0x20 && std::strchr("\\/:*?\"<>|", c) == nullptr;
#else
    return c != 0 && c != '/';
#endif
}

Layout layoutOf(const unsigned char* data, std::size_t size)
{
    const Bytes b(data, size);
    if (!b.has(0, 8))
        return Layout::unknown;
    if (b.u16(0) == 3 && b.u16(2) == 5)
        return Layout::v1;
    if (b.u16(0) == 0 && b.u16(2) == 2)
        return Layout::v3;
    return Layout::unknown;
}

Listing list(const unsigned char* data, std::size_t size)
{
    Listing l;
    const Bytes b(data, size);
    l.fileSize = size;
    l.layout = layoutOf(data, size);
    l.hasHeader = b.has(0, 8);
    if (l.hasHeader) {
        l.version1 = b.u16(0);
        l.version2 = b.u16(2);
        l.headerSize = b.u32(4);
    }
    if (l.layout == Layout::v1)
        listV1(l, b);
    else if (l.layout == Layout::v3)
        listV3(l, b);
    return l;
}

Extraction extract(const unsigned char* data, std::size_t size)
{
    Extraction x;
    const Bytes b(data, size);
    const Listing l = list(data, size);
    x.layout = l.layout;
    x.broken = l.broken;
    if (l.layout == Layout::unknown) {
        x.failures = 1;
        return x;
    }
    std::uint32_t compressed = 0;
    for (const EntryRecord& e : l.entries) {
        const std::string id =
            l.layout == Layout::v3 ? hex(e.id1) + hex(e.id2) + hex(e.id3) : hex(e.id1);
        writeEntry(x, b, e.comp, id, e.tag, e.position, e.length);
        compressed += e.comp;
    }
    if (!l.broken) {
        x.numFiles = l.entryCount;
        x.numNames = l.nameCount;
        x.numCompressed = compressed;
    }
    return x;
}

std::string infoLine(const unsigned char* data, std::size_t size, const std::string& filename)
{
    switch (layoutOf(data, size)) {
    case Layout::v1:
        return "PakVersion: Starvane 1 or 2\n";
    case Layout::v3:
        return "PakVersion: Starvane 3\n";
    default:
        return "PakVersion: unknown version or invalid file: " + filename + "\n";
    }
}

}  // namespace oracle
