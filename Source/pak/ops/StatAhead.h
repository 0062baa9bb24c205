// Looking at the files of a directory to be packed while its manifest is
// still being read: each entry's file is looked at (SourceTree::look) on a
// second thread as soon as the manifest names it, so that the look-ups of a
// large directory overlap the reading of its manifest.
#ifndef GORV_PAK_STATAHEAD_H
#define GORV_PAK_STATAHEAD_H

#include <memory>
#include <string>
#include <vector>

#include "pak/ops/Pack.h"

namespace gorv {
namespace pak {

class StatAhead {
public:
    // Looks below the directory `dir`, which must outlive this.
    explicit StatAhead(const SourceTree& dir);
    // Stops looking (when finish was not called: the manifest did not read).
    ~StatAhead();
    StatAhead(const StatAhead&) = delete;
    StatAhead& operator=(const StatAhead&) = delete;

    // The next entry's path, as the manifest holds it. A path that is not
    // clean (isCleanPath) is not looked at.
    void add(const std::string& path);

    // Waits until every added path is looked at; the looks in the order the
    // paths were added, or nothing when looking failed (or the host has no
    // threads), and then planPack looks itself.
    std::vector<FileLook> finish();

private:
    struct Shared;
    void handOver();

    std::vector<std::string> batch_;  // added, not yet handed to the thread
    std::unique_ptr<Shared> shared_;  // null: not looking
};

}  // namespace pak
}  // namespace gorv

#endif
