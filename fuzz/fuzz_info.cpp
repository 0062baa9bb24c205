// Fuzz target: the information report on arbitrary bytes.
//
// Input: the archive itself. The bytes are written to a file and reported on;
// the report must be the one line an independent reading of the header
// predicts, must count no failure, must leave no descriptor open and must
// write nothing. Each run also asks for a report on a file that is not there,
// which must say so and count one failure.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "Main.h"
#include "PakOracle.h"

namespace {

using fuzzsupport::fail;
using fuzzsupport::shown;
namespace fs = fuzzsupport::fs;

struct Setup {
    fuzzsupport::Workspace ws{"info"};
    fs::path archive = ws.work / "in.pak";
    fs::path missing = ws.work / "missing.pak";
    std::ostringstream captured;
    fuzzsupport::QuietConsole console{captured.rdbuf()};
    Setup()
    {
        fuzzsupport::writeWhole(archive, nullptr, 0);
        ws.settle({"in.pak"});
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Setup setup;
    fuzzsupport::writeWhole(setup.archive, data, size);

    gorv::numFailures = 0;
    setup.captured.str("");
    gorv::fileinfo(setup.archive.string());
    const std::string report = setup.captured.str();
    const std::string expected = oracle::infoLine(data, size, setup.archive.string());
    if (report != expected)
        fail("information report '%s', expected '%s'", shown(report).c_str(), shown(expected).c_str());
    if (gorv::numFailures != 0)
        fail("the information report counted %u failures", static_cast<unsigned>(gorv::numFailures));

    setup.captured.str("");
    gorv::fileinfo(setup.missing.string());
    if (setup.captured.str() != "File Not Found" + setup.missing.string() + "\n" || gorv::numFailures != 1)
        fail("report on a missing file: '%s', %u failures", shown(setup.captured.str()).c_str(),
             static_cast<unsigned>(gorv::numFailures));

    fuzzsupport::checkDescriptors(setup.ws.root);
    setup.ws.checkSurroundings();
    return 0;
}
