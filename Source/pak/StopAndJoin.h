// The end of a second thread that takes work from a shared state guarded by
// a mutex, however the scope of the thread that started it is left (an
// error, an early return, an exception): `stop` set under the lock, the
// waiters woken, the thread waited for.
#ifndef GORV_PAK_STOPANDJOIN_H
#define GORV_PAK_STOPANDJOIN_H

#include <condition_variable>
#include <mutex>
#include <thread>

namespace gorv {
namespace pak {

class StopAndJoin {
public:
    StopAndJoin(std::thread& thread, std::mutex& lock, std::condition_variable& changed, bool& stop)
        : thread_(thread), lock_(lock), changed_(changed), stop_(stop)
    {
    }
    StopAndJoin(const StopAndJoin&) = delete;
    StopAndJoin& operator=(const StopAndJoin&) = delete;

    ~StopAndJoin()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::thread& thread_;
    std::mutex& lock_;
    std::condition_variable& changed_;
    bool& stop_;
};

}  // namespace pak
}  // namespace gorv

#endif
