// Reader of the version-1 layout.
#include <cstring>
#include <iostream>
#include <string>

#include "Main.h"
#include "PakFile_v1.h"

namespace gorv {

namespace {

// Heads both tables of the verbose listing.
const std::string dashRule(70, '-');

// Reads a name of `length` bytes through the fixed name buffer, piece by
// piece, and lists it when verbose; the archive is left just past the name.
void readName(std::FILE* f, u32 length)
{
    char nameBuffer[1000];
    while (length > 0) {
        // A name of 2500 bytes goes through as pieces of 1000, 1000 and 500; a length of 0 reads
        // nothing.
        const u32 piece = length < sizeof nameBuffer ? length : sizeof nameBuffer;
        std::memset(nameBuffer, 0, sizeof nameBuffer);
        readRecord(f, nameBuffer, piece, "name table");
        if (bVerbose)
            writeShown(nameBuffer, piece);
        length -= piece;
    }
}

} // namespace

// The tables are read strictly in file order, since each count stands right behind what precedes
// it: header, name count, name records each followed by the name's bytes, entry count, entry
// records. Extracting an entry keeps the read position of f, so the next record follows on.
Statistics gorvDump_v1(std::FILE* f, std::string& name, std::FILE* entryData)
{
    GorvHeader h;
    if (!readHeader(f, h))
        throw BrokenArchive{"the archive ends inside the header"};
    requireLayout(h.size == 0, "h.size == 0");

    EntryHeader names;
    readRecord(f, &names, sizeof names, "name count");
    toDWORD(names.entryCount);

    // The stream keeps this base, so both counts and the name ids are listed in hexadecimal.
    std::cout << std::hex;
    if (bVerbose)
        std::cout << dashRule << std::endl << names.entryCount << " name entries: " << std::endl;

    for (u32 i = 0; i < names.entryCount; ++i) {
        v1::NameEntry n;
        readRecord(f, &n, sizeof n, "name table");
        toDWORD(n.id);
        // Converted before readName takes it as a byte count: on a little-endian host a raw length
        // of 5 would be 0x05000000, about 84 million bytes.
        toDWORD(n.nameLength);
        if (bVerbose) {
            writeShown(n.tag, 4);
            std::cout << " " << n.id << " ";
        }
        // Called even when nothing is listed, because the name's bytes must be read past to reach
        // the next record.
        readName(f, n.nameLength);
        if (bVerbose)
            std::cout << std::endl;
    }

    EntryHeader entries;
    readRecord(f, &entries, sizeof entries, "entry count");
    toDWORD(entries.entryCount);
    if (bVerbose)
        std::cout << dashRule << std::endl << entries.entryCount << " entries: " << std::endl;

    u32 compressed = 0;
    for (u32 i = 0; i < entries.entryCount; ++i) {
        v1::Entry e;
        readRecord(f, &e, sizeof e, "entry table");
        toDWORD(e.isCompressed);
        toDWORD(e.id);
        toDWORD(e.length);
        toDWORD(e.offset);
        // The flag must be 0 or 1, which is what makes the sum below a count of compressed
        // entries.
        requireLayout(e.isCompressed == 0 || e.isCompressed == 1,
                      "e.isCompressed == 0 || e.isCompressed == 1");
        compressed += e.isCompressed;

        const std::string id = hexText(e.id);
        if (!bQuiet) {
            if (bVerbose) {
                std::cout << "\rCurrent File " << id << ".";
                writeShown(e.tag, 4);
                refreshConsole();
            } else {
                showProgress(i, entries.entryCount);
            }
        }
        extractEntry(name, e.isCompressed, id, e.tag, f, e.offset, e.length, entryData);
    }

    // Puts the stream back to decimal, as the base would otherwise last into later output.
    std::cout << std::dec << std::endl;
    Statistics stats = {entries.entryCount, names.entryCount, compressed};
    return stats;
}

} // namespace gorv
