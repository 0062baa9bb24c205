// gorvpak rm: entries removed from an archive, with the name records no
// other entry uses; every other byte kept where it can be.
#include <cstddef>
#include <memory>
#include <vector>

#include "Archive.h"
#include "Commands.h"
#include "Console.h"
#include "pak/ops/Replace.h"

namespace gorv {
namespace gorvpak {

int runRm(const RmOptions& options)
{
    const pak::ReplaceRequest request{options.archive, options.output, "", -1};
    std::unique_ptr<pak::NewArchive> out;
    Archive a;
    const int status = beginEdit(request, out, a);
    if (status != 0)
        return status;
    std::vector<std::size_t> entries;
    for (const std::string& selector : options.selectors) {
        std::size_t entry = 0;
        if (!selectOne(a, selector, entry))
            return 1;
        entries.push_back(entry);
    }
    const pak::WriteResult result = pak::removeEntries(request, entries, *out, a);
    return result.written ? 0 : reportWriteError(result.subject, result.problem);
}

}  // namespace gorvpak
}  // namespace gorv
