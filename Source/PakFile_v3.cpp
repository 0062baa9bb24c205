// Reader of the version-3 layout: the archive library's parser walks the
// tables (pak::readTables), and the handler here lists them and extracts each
// entry as soon as its record is read.
#include <iostream>
#include <string>

#include "Main.h"
#include "PakFile_v3.h"
#include "pak/format/EntryKey.h"
#include "pak/format/Reader.h"

namespace gorv {

namespace {

const std::string dashRule(70, '-');

} // namespace

Statistics gorvDump_v3(std::FILE* f, std::string& name, std::FILE* entryData)
{
    u32 compressed = 0;
    pak::Handler handler;
    handler.sectionCount = [](const pak::Tables& index) {
        std::cout << std::hex;
        if (bVerbose)
            std::cout << dashRule << std::endl << index.sectionCount << " section entries: " << std::endl;
    };
    handler.section = [](const pak::Tables&, u32, const pak::Section& s) {
        if (bVerbose) {
            writeShown(s.tag, 4);
            std::cout << " " << s.dataLength << std::endl;
        }
    };
    handler.nameCount = [](const pak::Tables& index) {
        if (bVerbose)
            std::cout << dashRule << std::endl << index.nameCount << " name entries: " << std::endl;
    };
    handler.name = [f](const pak::Tables&, u32, const pak::Name& n) {
        if (!bVerbose)
            return;
        writeShown(n.tag, 4);
        std::cout << " " << n.id1 << n.id2 << " ";
        writeShownName(f, n);
        std::cout << std::endl;
    };
    // The entry count is the one number of the listings shown in decimal.
    handler.entryCount = [](const pak::Tables& index) {
        if (bVerbose)
            std::cout << dashRule << std::endl << std::dec << index.entryCount << " entries: " << std::endl;
    };
    handler.entry = [&](const pak::Tables& index, u32 i, const pak::Entry& e) {
        compressed += e.comp;
        const std::string id = pak::idText(pak::Layout::v3, e);
        if (!bQuiet) {
            if (bVerbose) {
                std::cout << std::hex << "Current File " << id << ".";
                writeShown(e.tag, 4);
                std::cout << std::endl;
            } else {
                showProgress(i, index.entryCount);
            }
        }
        extractEntry(name, pak::Layout::v3, e, f, entryData);
    };

    pak::Tables index;
    pak::readTables(f, index, handler);

    std::cout << std::dec << std::endl;
    Statistics stats = {index.entryCount, index.nameCount, compressed};
    return stats;
}

} // namespace gorv
