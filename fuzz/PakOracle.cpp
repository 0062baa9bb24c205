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

// Version 1: header (size 0), name count, names (12-byte head whose last
// field is the name length, then the name), entry count, 20-byte entries
// with absolute offsets.
void extractV1(Extraction& x, const Bytes& b)
{
    if (b.u32(4) != 0) {
        x.broken = true;
        return;
    }
    std::uint64_t pos = 8;
    if (!b.has(pos, 4)) {
        x.broken = true;
        return;
    }
    const std::uint32_t nameCount = b.u32(pos);
    pos += 4;
    for (std::uint32_t i = 0; i < nameCount; ++i) {
        if (!b.has(pos, 12) || !b.has(pos + 12, b.u32(pos + 8))) {
            x.broken = true;
            return;
        }
        pos += 12 + static_cast<std::uint64_t>(b.u32(pos + 8));
    }
    if (!b.has(pos, 4)) {
        x.broken = true;
        return;
    }
    const std::uint32_t entryCount = b.u32(pos);
    pos += 4;
    std::uint32_t compressed = 0;
    for (std::uint32_t i = 0; i < entryCount; ++i, pos += 20) {
        if (!b.has(pos, 20)) {
            x.broken = true;
            return;
        }
        const std::uint32_t comp = b.u32(pos);
        if (comp > 1) {
            x.broken = true;
            return;
        }
        compressed += comp;
        writeEntry(x, b, comp, hex(b.u32(pos + 8)), b.text(pos + 4, 4), b.u32(pos + 16), b.u32(pos + 12));
    }
    x.numFiles = entryCount;
    x.numNames = nameCount;
    x.numCompressed = compressed;
}

// Version 3: section count at 64 (at least 2) and 8-byte sections after it;
// the first two give the sizes S0, S1 of the name and entry tables. Name
// table at 128: count, then zero-terminated names each followed by 12 bytes.
// Entry table at 128 + S0: count, then 24-byte entries whose offsets count
// from the data area at 128 + S0 + S1.
void extractV3(Extraction& x, const Bytes& b)
{
    if (!b.has(64, 4) || b.u32(64) < 2) {
        x.broken = true;
        return;
    }
    const std::uint32_t sectionCount = b.u32(64);
    std::uint64_t sizes[2] = {0, 0};
    std::uint64_t pos = 68;
    for (std::uint32_t i = 0; i < sectionCount; ++i, pos += 8) {
        if (!b.has(pos, 8)) {
            x.broken = true;
            return;
        }
        if (i < 2)
            sizes[i] = b.u32(pos + 4);
    }

    pos = 128;
    if (!b.has(pos, 4)) {
        x.broken = true;
        return;
    }
    const std::uint32_t nameCount = b.u32(pos);
    pos += 4;
    for (std::uint32_t i = 0; i < nameCount; ++i) {
        const std::uint64_t zero = b.zeroFrom(pos);
        if (zero >= b.size() || !b.has(zero + 1, 12)) {
            x.broken = true;
            return;
        }
        pos = zero + 1 + 12;
    }

    pos = 128 + sizes[0];
    const std::uint64_t dataStart = 128 + sizes[0] + sizes[1];
    if (!b.has(pos, 4)) {
        x.broken = true;
        return;
    }
    const std::uint32_t entryCount = b.u32(pos);
    pos += 4;
    std::uint32_t compressed = 0;
    for (std::uint32_t i = 0; i < entryCount; ++i, pos += 24) {
        if (!b.has(pos, 24)) {
            x.broken = true;
            return;
        }
        const std::uint32_t comp = b.u32(pos);
        if (comp > 1) {
            x.broken = true;
            return;
        }
        compressed += comp;
        const std::string id = hex(b.u32(pos + 8)) + hex(b.u16(pos + 12)) + hex(b.u16(pos + 14));
        writeEntry(x, b, comp, id, b.text(pos + 4, 4), dataStart + b.u32(pos + 20), b.u32(pos + 16));
    }
    x.numFiles = entryCount;
    x.numNames = nameCount;
    x.numCompressed = compressed;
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

Extraction extract(const unsigned char* data, std::size_t size)
{
    Extraction x;
    const Bytes b(data, size);
    x.layout = layoutOf(data, size);
    if (x.layout == Layout::v1)
        extractV1(x, b);
    else if (x.layout == Layout::v3)
        extractV3(x, b);
    else
        x.failures = 1;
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
