// Reader of the version-3 layout.
#include <cstring>
#include <iostream>
#include <string>

#include "Host.h"
#include "Main.h"
#include "PakFile_v3.h"

namespace gorv {

namespace {

const std::string dashRule(70, '-');
const filepos sectionTablePos = 64;
const filepos nameTablePos = 128;

// Writes `length` name bytes that start at `start`, through the fixed name
// buffer, then returns to `resume`. Used for names too long to hold at once.
void listLongName(std::FILE* f, filepos start, filepos length, filepos resume)
{
    char nameBuffer[1000];
    if (!seekTo(f, start))
        throw BrokenArchive{"the archive ends inside the name table"};
    while (length > 0) {
        const std::size_t piece =
            length < static_cast<filepos>(sizeof nameBuffer) ? static_cast<std::size_t>(length) : sizeof nameBuffer;
        readRecord(f, nameBuffer, piece, "name table");
        writeShown(nameBuffer, piece);
        length -= static_cast<filepos>(piece);
    }
    if (!seekTo(f, resume))
        throw BrokenArchive{"the archive ends inside the name table"};
}

// Reads one name record: the zero-terminated name, then its NameEntry, and
// lists it when verbose.
void readName(std::FILE* f)
{
    char nameBuffer[1000];
    std::memset(nameBuffer, 0, sizeof nameBuffer);
    const filepos start = tellPos(f);
    filepos length = 0;
    for (;;) {
        const int c = std::getc(f);
        if (c == EOF)
            throw BrokenArchive{"the archive ends inside the name table"};
        if (c == 0)
            break;
        if (length < static_cast<filepos>(sizeof nameBuffer))
            nameBuffer[length] = static_cast<char>(c);
        ++length;
    }

    v3::NameEntry n;
    readRecord(f, &n, sizeof n, "name table");
    toDWORD(n.id1);
    toWORD(n.id2);
    if (!bVerbose)
        return;

    writeShown(n.tag, 4);
    std::cout << " " << n.id1 << n.id2 << " ";
    if (length <= static_cast<filepos>(sizeof nameBuffer))
        writeShown(nameBuffer, static_cast<std::size_t>(length));
    else
        listLongName(f, start, length, tellPos(f));
    std::cout << std::endl;
}

} // namespace

Statistics gorvDump_v3(std::FILE* f, std::string& name, std::FILE* entryData)
{
    GorvHeader h;
    if (!readHeader(f, h))
        throw BrokenArchive{"the archive ends inside the header"};

    EntryHeader sections;
    if (!seekTo(f, sectionTablePos))
        throw BrokenArchive{"the archive ends before the section count"};
    readRecord(f, &sections, sizeof sections, "section count");
    toDWORD(sections.entryCount);
    // The name and entry tables are placed by the first two sections.
    requireLayout(sections.entryCount >= 2, "section count >= 2");

    std::cout << std::hex;
    if (bVerbose)
        std::cout << dashRule << std::endl << sections.entryCount << " section entries: " << std::endl;

    u32 nameTableSize = 0;
    u32 entryTableSize = 0;
    for (u32 i = 0; i < sections.entryCount; ++i) {
        v3::SectionEntry s;
        readRecord(f, &s, sizeof s, "section table");
        toDWORD(s.dataLength);
        if (i == 0)
            nameTableSize = s.dataLength;
        else if (i == 1)
            entryTableSize = s.dataLength;
        if (bVerbose) {
            writeShown(s.tag, 4);
            std::cout << " " << s.dataLength << std::endl;
        }
    }

    EntryHeader names;
    if (!seekTo(f, nameTablePos))
        throw BrokenArchive{"the archive ends before the name table"};
    readRecord(f, &names, sizeof names, "name count");
    toDWORD(names.entryCount);
    if (bVerbose)
        std::cout << dashRule << std::endl << names.entryCount << " name entries: " << std::endl;
    for (u32 i = 0; i < names.entryCount; ++i)
        readName(f);

    EntryHeader entries;
    if (!seekTo(f, nameTablePos + nameTableSize))
        throw BrokenArchive{"the archive ends before the entry table"};
    // Summed in 64 bits: in 32 bits a large size or offset would wrap around
    // and point the entry back to an earlier part of the archive.
    const std::uint64_t dataStart = static_cast<std::uint64_t>(nameTablePos) + nameTableSize + entryTableSize;
    readRecord(f, &entries, sizeof entries, "entry count");
    toDWORD(entries.entryCount);
    if (bVerbose)
        std::cout << dashRule << std::endl << std::dec << entries.entryCount << " entries: " << std::endl;

    u32 compressed = 0;
    for (u32 i = 0; i < entries.entryCount; ++i) {
        v3::Entry e;
        readRecord(f, &e, sizeof e, "entry table");
        toDWORD(e.comp);
        toDWORD(e.id1);
        toWORD(e.id2);
        toWORD(e.id3);
        toDWORD(e.length);
        toDWORD(e.offset);
        requireLayout(e.comp == 0 || e.comp == 1, "e.comp == 0 || e.comp == 1");
        compressed += e.comp;

        const std::string id = hexText(e.id1) + hexText(e.id2) + hexText(e.id3);
        if (!bQuiet) {
            if (bVerbose) {
                std::cout << std::hex << "Current File " << id << ".";
                writeShown(e.tag, 4);
                std::cout << std::endl;
            } else {
                showProgress(i, entries.entryCount);
            }
        }
        extractEntry(name, e.comp, id, e.tag, f, dataStart + e.offset, e.length, entryData);
    }

    std::cout << std::dec << std::endl;
    Statistics stats = {entries.entryCount, names.entryCount, compressed};
    return stats;
}

} // namespace gorv
