// gorvpak replace: one entry of an archive given new bytes, every other
// byte as it was.
#include <memory>
#include <utility>

#include "Archive.h"
#include "Commands.h"
#include "Console.h"
#include "pak/text/Text.h"
#include "pak/ops/Replace.h"

namespace gorv {
namespace gorvpak {

int runReplace(const ReplaceOptions& options)
{
    const pak::ReplaceRequest request{options.archive, options.output, options.file, options.comp};
    std::unique_ptr<pak::NewArchive> out;
    Archive a;
    const int status = beginEdit(request, out, a);
    if (status != 0)
        return status;
    std::size_t entry = 0;
    if (!selectOne(a, options.selector, entry))
        return 1;
    // Nothing tells compressed bytes from plain ones but the flag: the user
    // who gave plain bytes to a compressed entry is told how to clear it.
    const bool staysCompressed = options.comp < 0 && a.entries()[entry].comp != 0;
    const std::string path(a.paths[entry]);
    const pak::WriteResult result = pak::replaceEntry(request, *out, a.catalog, std::move(a.file), entry);
    if (!result.written)
        return reportWriteError(result.subject, result.problem);
    if (staysCompressed && !options.quiet)
        report(options.archive, "warning: " + pak::escapedForMessage(path) +
                                    " stays flagged compressed; if its new bytes are not compressed, replace it "
                                    "again with --comp 0");
    return 0;
}

}  // namespace gorvpak
}  // namespace gorv
