/*
 * Turns a list of entry descriptions into a complete archive, and supplies the names and tar
 * headers for the same entries. archiveIndex builds the catalog and fixes each entry's position;
 * writeArchive hands that catalog to the library's writer, which gets the data from GeneratedData
 * through put. The bytes depend on nothing but an entry's seed and the position within it, so they
 * can be made again at will without being stored. Catalog and data are matched by index, so both
 * must come from the same entry list in the same order.
 */
#include "BenchArchive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "PakWriter.h"

namespace benchgen {

namespace {

namespace pak = gorv::pak;

const std::size_t pieceSize = 1u << 20;

std::string hex(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(v));
    return text;
}

// Each step can be undone modulo 2^64 (an addition, xors with a right shift, products with odd
// constants), so different inputs never give the same result.
std::uint64_t mix(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

void putOctal(char* field, std::size_t width, std::uint64_t value)
{
    // width - 1 digits and a terminating NUL.
    std::string digits(width - 1, '0');
    // Digits are filled from the last to the first, three bits each: 0644 in a field of width 8
    // becomes "0000644". Whatever is left in value afterwards did not fit.
    for (std::size_t i = width - 1; i-- > 0; value >>= 3)
        digits[i] = static_cast<char>('0' + (value & 7));
    if (value != 0)
        throw std::length_error("value too large for a tar header field");
    std::memcpy(field, digits.data(), width - 1);
    field[width - 1] = '\0';
}

}  // namespace

pak::Catalog archiveIndex(Layout layout, const std::vector<Entry>& entries)
{
    pak::Catalog catalog;
    pak::Tables& index = catalog.tables;
    index.layout = layout;
    if (layout == Layout::v1) {
        index.header = {3, 5, 0};
    } else {
        index.header = {0, 2, 0};
        index.sections.resize(2);
        pakgen::setTag(index.sections[0].tag, "NAME");
        pakgen::setTag(index.sections[1].tag, "ENTR");
    }
    for (const Entry& e : entries) {
        pak::Name n;
        pakgen::setTag(n.tag, e.tag);
        n.id1 = e.id1;
        pak::Entry r;
        r.comp = e.comp;
        std::memcpy(r.tag, n.tag, 4);
        r.id1 = e.id1;
        // Version 1 leaves the second and third parts at their defaults, even when the caller has
        // set them.
        if (layout == Layout::v3) {
            n.id2 = e.id2;
            r.id2 = e.id2;
            r.id3 = e.id3;
        }
        n.nameLength = e.name.size();
        // A name over the limit goes into longNames instead, keyed by the count of names before
        // this one is added, so this must come before addName.
        n.kept = n.nameLength <= pak::maxKeptName;
        if (n.kept)
            n.name = e.name;
        else
            catalog.longNames[static_cast<gorv::u32>(catalog.names.size())] = e.name;
        r.length = e.length;
        catalog.addName(n);
        index.entries.push_back(r);
    }
    // The positions below start from entriesEnd, so the tables must be placed first; storeOffsets
    // in turn needs the finished positions.
    pak::placeTables(catalog, true);
    std::uint64_t pos = index.entriesEnd;
    for (pak::Entry& r : index.entries) {
        r.position = pos;
        pos += r.length;
    }
    index.fileSize = pos;
    try {
        pak::storeOffsets(index);
    } catch (const pak::Error& tooFar) {
        throw std::length_error(tooFar.reason());
    }
    return catalog;
}

GeneratedData::GeneratedData(const std::vector<Entry>& entries) : entries_(entries), piece_(pieceSize)
{
}

void GeneratedData::put(std::size_t i, const pak::Entry& e, pak::Sink& sink)
{
    // Steps by the full piece size, a multiple of 8 as fillBytes requires; only the last piece may
    // be shorter. An entry of length 0 puts nothing.
    for (std::uint64_t pos = 0; pos < e.length; pos += piece_.size()) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece_.size(), e.length - pos));
        fillBytes(entries_[i].seed, pos, piece_.data(), n);
        sink.put(e.position + pos, piece_.data(), n);
    }
}

void writeArchive(Layout layout, const std::vector<Entry>& entries, pak::Sink& sink)
{
    const pak::Catalog catalog = archiveIndex(layout, entries);
    GeneratedData data(entries);
    pak::writeArchive(catalog, {}, data, sink);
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
    // The name field has 100 bytes, so 99 leave room for the NUL that the zeroed block provides.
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
    // The checksum is taken with its own field read as eight spaces. It is then stored as six
    // digits, a NUL and a space; the largest sum, 512 * 255 = 130560, fits in six octal digits.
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
        // Each 8-byte word is made from the seed and its own index, not from the word before, so a
        // piece can start anywhere on a word boundary. A size that is no multiple of 8 takes just
        // the first bytes of the last word.
        const std::uint64_t v = mix(seed * 0x100000001b3ull + word++);
        const std::size_t n = size - done < 8 ? size - done : 8;
        std::memcpy(out + done, &v, n);
        done += n;
    }
}

}  // namespace benchgen
