// Fuzz target: the whole extraction path (header dispatch, both readers, the
// entry copy) on arbitrary bytes.
//
// Input: one byte of flags, then the archive.
//   bit 0  quiet      bit 1  verbose
//   bit 2  no entry stream: the entries are read through the table stream
//          (gorvDump without an EntryStream) instead of a second stream as
//          the command line does it
//   (other bits unused)
//
// The archive is written to a file and unpacked the way the command line
// does it, into a fresh output directory. Beside "no crash, no leak" (the
// sanitizers), each run checks against an independent reading of the bytes
// (PakOracle):
//   - the reader stops on a broken archive exactly when the oracle says so;
//   - the output directory holds exactly the expected regular files, each
//     with the archive's bytes at the entry's position (the part in front of
//     the archive's end when it ends early), and nothing else;
//   - nothing appears beside the output directory or one level above it;
//   - the number of reported failures and the returned table sizes match;
//   - no file descriptor is left open, and the output path is not changed.
// Time is bounded by libFuzzer's -timeout (and by the replay driver's alarm).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "Host.h"
#include "Main.h"
#include "PakOracle.h"
#include "pak/format/Reader.h"

namespace {

using fuzzsupport::fail;
using fuzzsupport::shown;
namespace fs = fuzzsupport::fs;

struct Setup {
    fuzzsupport::Workspace ws{"extract"};
    fs::path archive = ws.work / "in.pak";
    fs::path out = ws.work / "in";
    fuzzsupport::QuietConsole console;
    Setup()
    {
        fuzzsupport::writeWhole(archive, nullptr, 0);
        fs::create_directory(out);
        ws.settle({"in.pak", "in"});
    }
};

const char* layoutName(oracle::Layout l)
{
    return l == oracle::Layout::v1 ? "v1" : l == oracle::Layout::v3 ? "v3" : "unknown";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Setup setup;
    const unsigned flags = size > 0 ? data[0] : 0u;
    const unsigned char* archive = size > 0 ? data + 1 : data;
    const std::size_t archiveSize = size > 0 ? size - 1 : 0;

    gorv::numFailures = 0;
    gorv::bQuiet = (flags & 1) != 0;
    gorv::bVerbose = (flags & 2) != 0;
    const bool oneStream = (flags & 4) != 0;

    fuzzsupport::writeWhole(setup.archive, archive, archiveSize);

    // As the command line does it: derive the directory, make it, open, unpack.
    const std::string archivePath = setup.archive.string();
    std::string dirName = gorv::outputDirectory(archivePath);
    if (dirName != setup.out.string())
        fail("output directory of %s is %s", archivePath.c_str(), shown(dirName).c_str());
    const std::string dirNameBefore = dirName;
    gorv::makeDirectory(dirName);
    bool broken = false;
    gorv::Statistics stats = {0, 0, 0};
    {
        gorv::FilePtr f(gorv::openArchive(archivePath));
        if (!f)
            fail("cannot open the archive just written");
        gorv::EntryStream entryData;
        if (!oneStream) {
            entryData = gorv::openEntryStream(archivePath);
            if (!entryData.file)
                fail("cannot open the archive a second time");
        }
        try {
            if (oneStream)
                stats = gorv::gorvDump(f.get(), dirName);
            else
                stats = gorv::gorvDump(f.get(), dirName, entryData.file.get());
        } catch (const gorv::pak::Error& b) {
            broken = true;
            if (b.reason().empty())
                fail("a broken archive with no reason given");
        }
    }
    if (dirName != dirNameBefore)
        fail("the output path changed to %s", shown(dirName).c_str());
    fuzzsupport::checkDescriptors(setup.ws.root);

    const oracle::Extraction expected = oracle::extract(archive, archiveSize);
    const char* layout = layoutName(expected.layout);
    if (broken != expected.broken)
        fail("%s archive: reader %s, oracle %s", layout, broken ? "stopped as broken" : "finished",
             expected.broken ? "says broken" : "says readable");
    if (gorv::numFailures != expected.failures)
        fail("%s archive: %u failures reported, %u expected", layout, static_cast<unsigned>(gorv::numFailures),
             static_cast<unsigned>(expected.failures));
    if (!broken && (stats.numFiles != expected.numFiles || stats.numNames != expected.numNames ||
                    stats.numCompressed != expected.numCompressed))
        fail("%s archive: tables %u/%u/%u, expected %u/%u/%u", layout, stats.numFiles, stats.numNames,
             stats.numCompressed, expected.numFiles, expected.numNames, expected.numCompressed);

    // Every file in the output directory: expected, regular, right bytes.
    // Emptied afterwards so the next input starts with a fresh directory.
    std::size_t seen = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(setup.out)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || e.is_symlink())
            fail("%s is not a regular file", shown(name).c_str());
        const auto want = expected.files.find(name);
        if (want == expected.files.end())
            fail("%s archive: unexpected output file %s", layout, shown(name).c_str());
        const std::string got = fuzzsupport::readBack(e.path(), want->second.size());
        if (got != want->second)
            fail("%s archive: %s holds %s bytes that differ from the archive's %zu", layout, shown(name).c_str(),
                 got.size() > want->second.size() ? "more" : std::to_string(got.size()).c_str(),
                 want->second.size());
        ++seen;
    }
    if (seen != expected.files.size())
        fail("%s archive: %zu output files, %zu expected", layout, seen, expected.files.size());
    for (const auto& file : expected.files)
        fuzzsupport::removeFile(setup.out / file.first);

    setup.ws.checkSurroundings();
    return 0;
}
