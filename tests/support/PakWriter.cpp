#include "PakWriter.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "pak/format/Reader.h"
#include "pak/format/Writer.h"

namespace pakgen {

namespace {

namespace pak = gorv::pak;

// The entries' data as described: each entry's whole string at its
// position, whatever length its record claims, so that a record can claim
// more or less than there is.
class DescribedData : public pak::EntryData {
public:
    DescribedData(const std::vector<std::string>& data, std::vector<std::size_t> unasked)
        : data_(data), unasked_(std::move(unasked))
    {
    }
    void put(std::size_t i, const pak::Entry& e, pak::Sink& sink) override
    {
        sink.put(e.position, data_[i].data(), data_[i].size());
    }
    // writeArchive asks for no entry whose record claims length 0: the data
    // of such an entry comes in as a run that no record covers.
    void gap(std::size_t g, const pak::Extent& run, pak::Sink& sink) override
    {
        sink.put(run.offset, data_[unasked_[g]].data(), static_cast<std::size_t>(run.size));
    }

private:
    const std::vector<std::string>& data_;
    std::vector<std::size_t> unasked_;
};

// Places the tables by the layout's rules and the data right after the
// entry table, one entry after another in the order given, with the offsets
// that lead there. The description's overrides come after this.
void place(pak::Catalog& catalog, const std::vector<std::string>& data)
{
    pak::placeTables(catalog, true);
    pak::Tables& index = catalog.tables;
    std::uint64_t pos = index.entriesEnd;
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
        index.entries[i].position = pos;
        pos += data[i].size();
    }
    index.fileSize = pos;
    pak::storeOffsets(index);
}

// Writes every field as the index holds it, the tables where its extents
// put them and the data where `place` put it.
std::string write(const pak::Catalog& catalog, const std::vector<std::string>& data)
{
    const pak::Tables& index = catalog.tables;
    std::vector<pak::Extent> runs;
    std::vector<std::size_t> unasked;
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
        if (index.entries[i].length == 0 && !data[i].empty()) {
            runs.push_back({index.entries[i].position, data[i].size()});
            unasked.push_back(i);
        }
    }
    DescribedData described(data, std::move(unasked));
    std::string out;
    pak::StringSink sink(out);
    pak::writeArchive(catalog, runs, described, sink);
    return out;
}

// Adds a name record with the bytes `text`; those of a name too long to
// keep go to catalog.longNames, from where the writer takes them.
void addName(pak::Catalog& catalog, const std::string& tag, std::uint32_t id1, std::uint16_t id2,
             const std::string& text)
{
    pak::Name n;
    setTag(n.tag, tag);
    n.id1 = id1;
    n.id2 = id2;
    n.nameLength = text.size();
    n.kept = n.nameLength <= pak::maxKeptName;
    if (n.kept)
        n.name = text;
    else
        catalog.longNames[static_cast<std::uint32_t>(catalog.names.size())] = text;
    catalog.addName(n);
}

// Gives name record `i` the length `length` in its record, its bytes as
// they are: they go to catalog.longNames, where the writer finds them
// whether or not the length says they are kept.
void claimNameLength(pak::Catalog& catalog, std::size_t i, std::uint32_t length)
{
    catalog.longNames[static_cast<std::uint32_t>(i)] = std::string(catalog.nameToWrite(i));
    catalog.names[i].length = length;
}

pak::Entry entry(std::uint32_t comp, const std::string& tag, std::uint32_t id1, std::uint16_t id2, std::uint16_t id3,
                 const std::string& data)
{
    pak::Entry e;
    e.comp = comp;
    setTag(e.tag, tag);
    e.id1 = id1;
    e.id2 = id2;
    e.id3 = id3;
    e.length = static_cast<std::uint32_t>(data.size());
    return e;
}

// The lengths and offsets the entry descriptions give instead of the real ones.
template <class Described>
void overrideEntries(pak::Tables& index, const std::vector<Described>& entries)
{
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].length)
            index.entries[i].length = *entries[i].length;
        if (entries[i].offset)
            index.entries[i].offset = *entries[i].offset;
    }
}

}  // namespace

void putTag(std::string& out, const std::string& tag)
{
    std::string t = tag;
    t.resize(4, ' ');
    out += t;
}

void setTag(char (&out)[4], const std::string& tag)
{
    std::string t = tag;
    t.resize(4, ' ');
    std::memcpy(out, t.data(), 4);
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
    pak::Catalog catalog;
    pak::Tables& index = catalog.tables;
    index.layout = pak::Layout::v1;
    index.header = {a.version1, a.version2, a.size};
    std::vector<std::string> data;
    for (const V1Name& n : a.names)
        addName(catalog, n.tag, n.id, 0, n.name);
    for (const V1Entry& e : a.entries) {
        index.entries.push_back(entry(e.isCompressed, e.tag, e.id, 0, 0, e.data));
        data.push_back(e.data);
    }
    place(catalog, data);

    if (a.nameCount)
        index.nameCount = *a.nameCount;
    if (a.entryCount)
        index.entryCount = *a.entryCount;
    for (std::size_t i = 0; i < a.names.size(); ++i) {
        if (a.names[i].nameLength)
            claimNameLength(catalog, i, *a.names[i].nameLength);
    }
    overrideEntries(index, a.entries);
    return write(catalog, data);
}

std::string build(const V3Archive& a)
{
    if (a.extraSections.size() > 5)
        throw std::logic_error("at most 7 sections fit in front of the name table");
    pak::Catalog catalog;
    pak::Tables& index = catalog.tables;
    index.layout = pak::Layout::v3;
    index.header = {0, 2, a.size};
    index.sections.resize(2);
    setTag(index.sections[0].tag, a.nameTag);
    setTag(index.sections[1].tag, a.entryTag);
    for (const V3Section& s : a.extraSections) {
        pak::Section section;
        setTag(section.tag, s.tag);
        section.dataLength = s.dataLength;
        index.sections.push_back(section);
    }
    std::vector<std::string> data;
    for (const V3Name& n : a.names)
        addName(catalog, n.tag, n.id1, n.id2, n.name);
    for (const V3Entry& e : a.entries) {
        index.entries.push_back(entry(e.comp, e.tag, e.id1, e.id2, e.id3, e.data));
        data.push_back(e.data);
    }
    place(catalog, data);

    // Declared lengths change the section records only: the tables stay
    // where their real lengths put them.
    if (a.sectionCount)
        index.sectionCount = *a.sectionCount;
    if (a.nameTableSize)
        index.sections[0].dataLength = *a.nameTableSize;
    if (a.entryTableSize)
        index.sections[1].dataLength = *a.entryTableSize;
    overrideEntries(index, a.entries);
    return write(catalog, data);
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

HandedOut handedOut(std::FILE* f)
{
    HandedOut x;
    gorv::pak::Handler h;
    h.section = [&x](const gorv::pak::Tables&, gorv::u32, const gorv::pak::Section& s) { x.sections.push_back(s); };
    h.name = [&x](const gorv::pak::Tables&, gorv::u32, const gorv::pak::Name& n) { x.names.push_back(n); };
    h.entry = [&x](const gorv::pak::Tables&, gorv::u32, const gorv::pak::Entry& e) { x.entries.push_back(e); };
    gorv::pak::readTables(f, x, h);
    return x;
}

}  // namespace pakgen
