#include "PakWriter.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pakgen {

void putTag(std::string& out, const std::string& tag)
{
    std::string t = tag;
    t.resize(4, ' ');
    out += t;
}

void putU16(std::string& out, std::uint16_t v)
{
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xff);
}

void putU32(std::string& out, std::uint32_t v)
{
    putU16(out, static_cast<std::uint16_t>(v >> 16));
    putU16(out, static_cast<std::uint16_t>(v & 0xffff));
}

std::string build(const V1Archive& a)
{
    std::string out;
    putU16(out, a.version1);
    putU16(out, a.version2);
    putU32(out, a.size);
    putU32(out, a.nameCount.value_or(static_cast<std::uint32_t>(a.names.size())));
    for (const V1Name& n : a.names) {
        putTag(out, n.tag);
        putU32(out, n.id);
        putU32(out, n.nameLength.value_or(static_cast<std::uint32_t>(n.name.size())));
        out += n.name;
    }
    putU32(out, a.entryCount.value_or(static_cast<std::uint32_t>(a.entries.size())));
    std::uint32_t dataPos = static_cast<std::uint32_t>(out.size() + 20 * a.entries.size());
    for (const V1Entry& e : a.entries) {
        putU32(out, e.isCompressed);
        putTag(out, e.tag);
        putU32(out, e.id);
        putU32(out, e.length.value_or(static_cast<std::uint32_t>(e.data.size())));
        putU32(out, e.offset.value_or(dataPos));
        dataPos += static_cast<std::uint32_t>(e.data.size());
    }
    for (const V1Entry& e : a.entries)
        out += e.data;
    return out;
}

std::string build(const V3Archive& a)
{
    std::string nameTable;
    putU32(nameTable, static_cast<std::uint32_t>(a.names.size()));
    for (const V3Name& n : a.names) {
        nameTable += n.name;
        nameTable += '\0';
        putTag(nameTable, n.tag);
        putU32(nameTable, n.id1);
        putU16(nameTable, n.id2);
        putU16(nameTable, 0);
    }

    std::string entryTable;
    putU32(entryTable, static_cast<std::uint32_t>(a.entries.size()));
    std::uint32_t dataPos = 0;
    for (const V3Entry& e : a.entries) {
        putU32(entryTable, e.comp);
        putTag(entryTable, e.tag);
        putU32(entryTable, e.id1);
        putU16(entryTable, e.id2);
        putU16(entryTable, e.id3);
        putU32(entryTable, e.length.value_or(static_cast<std::uint32_t>(e.data.size())));
        putU32(entryTable, e.offset.value_or(dataPos));
        dataPos += static_cast<std::uint32_t>(e.data.size());
    }

    if (a.extraSections.size() > 5)
        throw std::logic_error("at most 7 sections fit in front of the name table");

    std::string out;
    putU16(out, 0);
    putU16(out, 2);
    putU32(out, a.size);
    out.resize(64, '\0');
    putU32(out, a.sectionCount.value_or(static_cast<std::uint32_t>(2 + a.extraSections.size())));
    putTag(out, a.nameTag);
    putU32(out, a.nameTableSize.value_or(static_cast<std::uint32_t>(nameTable.size())));
    putTag(out, a.entryTag);
    putU32(out, a.entryTableSize.value_or(static_cast<std::uint32_t>(entryTable.size())));
    for (const V3Section& s : a.extraSections) {
        putTag(out, s.tag);
        putU32(out, s.dataLength);
    }
    out.resize(128, '\0');
    out += nameTable;
    out += entryTable;
    for (const V3Entry& e : a.entries)
        out += e.data;
    return out;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace pakgen
