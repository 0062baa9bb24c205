// Writes two small sample archives, one of each layout, into the directory
// given as the only argument (default: the current directory).
#include <iostream>
#include <string>

#include "PakWriter.h"

// Describes both archives in memory with every optional count, length and offset left empty, so
// build derives them from the real data, then writes one after the other; an exception ends the
// run with status 1.
int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? std::string(argv[1]) + "/" : std::string();

    pakgen::V1Archive v1;
    v1.names = {{"TEXT", 0x1f, "readme", {}}, {"MESH", 0xa1b2c3, "ship_hull", {}}};
    // The MESH data passes its length, 8, because it holds zero bytes: built from the pointer
    // alone, the string would stop after 3. The WAVE entry has no matching name record.
    v1.entries = {
        {0, "TEXT", 0x1f, "Hello from a version-1 archive.\n", {}, {}},
        {1, "MESH", 0xa1b2c3, std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8), {}, {}},
        {0, "WAVE", 0x200, std::string(3000, 'w'), {}, {}},
    };

    pakgen::V3Archive v3;
    v3.names = {{"intro_text", "TEXT", 0xab, 0x5}, {"hud", "TXTR", 0x1, 0x2}};
    v3.entries = {
        {0, "TEXT", 0xab, 0x5, 0xc0, "Hello from a version-3 archive.\n", {}, {}},
        {1, "TXTR", 0x1, 0x2, 0x3, std::string(2048, 't'), {}, {}},
    };
    // One extra section makes the default section count 2 + 1 = 3.
    v3.extraSections = {{"MISC", 0}};

    try {
        pakgen::writeFile(dir + "sample_v1.pak", pakgen::build(v1));
        pakgen::writeFile(dir + "sample_v3.pak", pakgen::build(v3));
    } catch (const std::exception& e) {
        std::cerr << "make_sample_pak: " << e.what() << "\n";
        return 1;
    }
    std::cout << "wrote " << dir << "sample_v1.pak and " << dir << "sample_v3.pak\n";
    return 0;
}
