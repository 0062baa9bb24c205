// gorvpak's commands: one options record and one run function each; the
// command line (CommandLine.cpp) registers each command's options and help
// text and calls its run function.
//
// Adding a command: declare its options and `int runX(const XOptions&)`
// here, define runX in x.cpp (added to gorvpak's sources in
// CMakeLists.txt), and register the command in CommandLine.cpp (an addX
// function beside the others, called from buildApp).
//
// A run function returns the exit status: 0 done, 1 something not done,
// 2 the archive is broken (diff and verify tell more with it, see below). It writes data only to standard output and
// every message to standard error (Console.h).
#ifndef GORVPAK_COMMANDS_H
#define GORVPAK_COMMANDS_H

#include <string>
#include <vector>

namespace gorv {
namespace gorvpak {

// A written archive did not read back as meant: a fault of the program,
// not of its input (nothing was replaced).
const int faultStatus = 70;

// The end of every help text.
inline const char exitStatusHelp[] =
    "Exit status: 0 done; 1 something asked could not be done (an archive or file that cannot be opened\n"
    "or written, an unknown layout, an entry that runs past the end of the archive, a selection that\n"
    "picks nothing); 2 the archive is broken; 64 the command line is wrong; 70 an archive written did not\n"
    "read back as meant, a fault of gorvpak (nothing was replaced). diff: 0 the same, 1 different,\n"
    "2 trouble.\n"
    "An existing archive given alone, without a command, is unpacked beside itself.";

// Options shared by the commands that select entries.
struct SelectOptions {
    std::vector<std::string> patterns;  // glob patterns on the listed path (pak/names/Glob.h)
    std::vector<std::string> tags;      // --tag, any of them
    // -i, --ignore-case; --case-sensitive. Windows's own file names ignore
    // case, so there patterns do too unless told otherwise.
#ifdef _WIN32
    bool ignoreCase = true;
#else
    bool ignoreCase = false;
#endif
    bool ids = false;                   // --ids: entries named by their id form only
};

struct ListOptions {
    std::string archive;
    SelectOptions select;
    bool json = false;
    // Set by runList: several archives are listed, and each line says
    // whose entry it is (text: a first column; JSON: "archive").
    bool several = false;
};

struct GetOptions {
    std::string archive;
    std::string selector;  // a listed path, a name, or an id form
    std::string output;    // -o; empty: standard output
};

struct UnpackOptions {
    std::string archive;
    std::string directory;  // -C; empty: beside the archive (pak::defaultOutputDirectory)
    SelectOptions select;
    bool keepOld = false;   // -k: a file already there is kept, not replaced
    bool quiet = false;
};

struct PackOptions {
    std::string directory;  // made by unpack: gorvpak.json and the files
    std::string output;     // -o
    std::string from;       // --from: the archive that gives the entries not unpacked
    bool compact = false;
    bool quiet = false;
};

struct ReplaceOptions {
    std::string archive;
    std::string selector;  // as for get
    std::string file;      // the new bytes
    std::string output;    // -o; empty: the archive itself
    int comp = -1;         // --comp 0|1; -1: the flag stays as it is
    bool quiet = false;    // -q: no warning
};

struct AddOptions {
    std::string archive;
    std::string file;      // the new entry's bytes
    std::string tag;       // --tag, at most 4 bytes
    std::string id;        // --id, hexadecimal (version 3: ID1:ID2:ID3)
    std::string name;      // --name
    bool named = false;    // --name was given
    int comp = 0;          // --comp 0|1
    std::string output;    // -o; empty: the archive itself
};

struct RmOptions {
    std::string archive;
    std::vector<std::string> selectors;  // as for get, one entry each
    std::string output;                  // -o; empty: the archive itself
};

struct InfoOptions {
    std::vector<std::string> archives;  // one report each, in this order
    bool json = false;
};

struct VerifyOptions {
    std::vector<std::string> archives;  // checked one after the other
    bool json = false;
    bool quiet = false;  // -q: nothing on standard output, no progress line
};

struct MapOptions {
    std::string archive;
    std::string output;  // -o; empty or "-": standard output
};

struct BrowseOptions {
    std::string archive;
    int port = 0;         // --port; 0: one the system gives
    bool noOpen = false;  // --no-open: only print the URL
};

struct DiffOptions {
    std::string a;
    std::string b;
    bool quiet = false;  // -q: nothing on standard output, no summary
};

int runList(const ListOptions& options);
int runGet(const GetOptions& options);
int runMap(const MapOptions& options);
int runBrowse(const BrowseOptions& options);
int runUnpack(const UnpackOptions& options);
int runInfo(const InfoOptions& options);
int runPack(const PackOptions& options);
int runReplace(const ReplaceOptions& options);
int runAdd(const AddOptions& options);
int runRm(const RmOptions& options);
// 0 no finding or notes only, 1 warnings or the archive cannot be opened,
// 2 broken or of no known layout.
int runVerify(const VerifyOptions& options);
// As cmp and diff: 0 the archives hold the same entries, 1 they differ,
// 2 trouble (an archive that cannot be opened or read, of no known layout
// or broken, entries whose bytes cannot be compared).
int runDiff(const DiffOptions& options);

}  // namespace gorvpak
}  // namespace gorv

#endif
