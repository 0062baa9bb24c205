#include "FileLooker.h"

#include <cerrno>


#ifndef _WIN32
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace gorv {
namespace gorvpak {


#ifdef _WIN32

// The Windows build starts no threads: planPack looks at the files itself.
struct FileLooker::Shared {
};

FileLooker::FileLooker(const pak::SourceTree& dir) : dir_(dir)
{
}

FileLooker::~FileLooker() = default;

void FileLooker::add(const std::string&)
{
}

void FileLooker::handOver()
{
}

std::vector<pak::FileLook> FileLooker::finish()
{
    return {};
}

#else

namespace {

// Paths go to the thread in batches of this many, so that it takes the
// lock once per batch rather than once per file.
const std::size_t batchSize = 256;

pak::FileLook look(const pak::SourceTree& dir, const std::string& path)
{
    if (!pak::isCleanPath(path)) {
        pak::FileLook none;
        none.error = EINVAL;
        return none;
    }
    return dir.look(path);
}

}  // namespace

struct FileLooker::Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> waiting;  // handed over, not yet taken
    bool done = false;                 // no more paths come
    bool failed = false;               // the thread could not go on
    std::vector<pak::FileLook> looks;  // the thread's until it is joined
    std::thread thread;
};

FileLooker::FileLooker(const pak::SourceTree& dir) : dir_(dir), shared_(new Shared)
{
    batch_.reserve(batchSize);
    Shared* s = shared_.get();
    const pak::SourceTree& root = dir_;
    try {
        s->thread = std::thread([s, &root] {
            std::vector<std::string> taken;
            try {
                for (;;) {
                    {
                        std::unique_lock<std::mutex> hold(s->lock);
                        s->changed.wait(hold, [s] { return !s->waiting.empty() || s->done; });
                        if (s->waiting.empty())
                            return;
                        taken.swap(s->waiting);
                    }
                    for (const std::string& path : taken)
                        s->looks.push_back(look(root, path));
                    taken.clear();
                }
            } catch (...) {
                const std::lock_guard<std::mutex> hold(s->lock);
                s->failed = true;
            }
        });
    } catch (...) {
        shared_.reset();  // no thread to be had
    }
}

FileLooker::~FileLooker()
{
    if (!shared_)
        return;
    {
        const std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->done = true;
        shared_->waiting.clear();
    }
    shared_->changed.notify_one();
    shared_->thread.join();
}

void FileLooker::add(const std::string& path)
{
    if (!shared_)
        return;
    batch_.push_back(path);
    if (batch_.size() >= batchSize)
        handOver();
}

void FileLooker::handOver()
{
    {
        const std::lock_guard<std::mutex> hold(shared_->lock);
        if (shared_->waiting.empty())
            shared_->waiting.swap(batch_);
        else
            shared_->waiting.insert(shared_->waiting.end(), batch_.begin(), batch_.end());
    }
    batch_.clear();
    shared_->changed.notify_one();
}

std::vector<pak::FileLook> FileLooker::finish()
{
    if (!shared_)
        return {};
    handOver();
    {
        const std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->done = true;
    }
    shared_->changed.notify_one();
    shared_->thread.join();
    std::vector<pak::FileLook> looks;
    if (!shared_->failed)
        looks.swap(shared_->looks);
    shared_.reset();
    return looks;
}

#endif

}  // namespace gorvpak
}  // namespace gorv
