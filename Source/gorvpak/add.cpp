// gorvpak add: a new entry (and its name record) in an archive, every other
// byte kept where it can be.
#include <memory>

#include "Archive.h"
#include "Commands.h"
#include "Console.h"
#include "pak/ops/Replace.h"

namespace gorv {
namespace gorvpak {

int runAdd(const AddOptions& options)
{
    const pak::ReplaceRequest request{options.archive, options.output, options.file, options.comp};
    const pak::AddedEntry added{options.tag, options.id, options.named, options.name};
    std::unique_ptr<pak::NewArchive> out;
    Archive a;
    const int status = beginEdit(request, out, a);
    if (status != 0)
        return status;
    const pak::WriteResult result = pak::addEntry(request, added, *out, a);
    return result.written ? 0 : reportWriteError(result.subject, result.problem);
}

}  // namespace gorvpak
}  // namespace gorv
