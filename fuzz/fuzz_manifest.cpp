// Fuzz target: reading an unpacked directory's manifest (pak::parseManifest),
// the one input of pack that a user edits by hand.
//
// Input: the manifest's text.
//
// Any text must either be read or refused with a ManifestError (no other
// exception, no crash, no hang); a manifest that is read must be written
// back (pak::manifestText) as a text that reads again to the same manifest,
// so that nothing read is lost or changed on the way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "pak/Manifest.h"

namespace {

using fuzzsupport::fail;
namespace pak = gorv::pak;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    pak::Manifest m;
    try {
        m = pak::parseManifest(text);
    } catch (const pak::ManifestError&) {
        return 0;
    }
    const std::string written = pak::manifestText(m);
    pak::Manifest again;
    try {
        again = pak::parseManifest(written);
    } catch (const pak::ManifestError& e) {
        fail("a manifest that was read, written back, does not read: %s", e.reason.c_str());
    }
    if (pak::manifestText(again) != written)
        fail("a manifest that was read, written back and read again, gives another text");
    return 0;
}
