#include "pak/ops/StatAhead.h"

#include <cerrno>
#include <utility>

#include "pak/base/WorkAhead.h"

namespace gorv {
namespace pak {

namespace {

// Paths go to the thread in batches of this many, so that it takes the
// lock once per batch rather than once per file.
const std::size_t batchSize = 256;
// The batches handed over and not yet looked at, at most: enough that the
// manifest is read without waiting, the batches' memory that of the paths.
const std::size_t batchesAhead = 1024;

FileLook look(const SourceTree& dir, const std::string& path)
{
    if (!isCleanPath(path)) {
        FileLook none;
        none.error = EINVAL;
        return none;
    }
    return dir.look(path);
}

}  // namespace

struct StatAhead::Shared {
    std::vector<std::string> batches[batchesAhead];  // batch b in batches[b % batchesAhead]
    std::size_t given = 0;                            // batches handed over
    std::vector<FileLook> looks;                      // the second thread's until all are awaited
    WorkAhead work;                                   // last: it ends before the batches do

    explicit Shared(const SourceTree& dir)
        : work(0, batchesAhead, WorkAhead::Share::secondThread, [this, &dir](std::size_t b) {
              for (const std::string& path : batches[b % batchesAhead])
                  looks.push_back(look(dir, path));
          })
    {
    }
};

StatAhead::StatAhead(const SourceTree& dir) : shared_(new Shared(dir))
{
    // Where no second thread is at hand, planPack looks at the files itself.
    if (!shared_->work.threaded())
        shared_.reset();
    else
        batch_.reserve(batchSize);
}

StatAhead::~StatAhead() = default;

void StatAhead::add(const std::string& path)
{
    if (!shared_)
        return;
    batch_.push_back(path);
    if (batch_.size() >= batchSize)
        handOver();
}

void StatAhead::handOver()
{
    Shared& s = *shared_;
    if (s.given >= batchesAhead) {
        try {
            s.work.await(s.given - batchesAhead);
        } catch (...) {
            // The looking failed: planPack looks itself.
            shared_.reset();
            return;
        }
        s.work.release(s.given - batchesAhead);
    }
    std::vector<std::string>& place = s.batches[s.given % batchesAhead];
    place.clear();
    place.swap(batch_);
    s.work.supply(++s.given);
}

std::vector<FileLook> StatAhead::finish()
{
    if (!shared_)
        return {};
    if (!batch_.empty())
        handOver();
    std::vector<FileLook> looks;
    if (!shared_)
        return looks;
    try {
        if (shared_->given != 0)
            shared_->work.await(shared_->given - 1);
        looks.swap(shared_->looks);
    } catch (...) {
        // The looking failed: planPack looks itself.
    }
    shared_.reset();
    return looks;
}

}  // namespace pak
}  // namespace gorv
