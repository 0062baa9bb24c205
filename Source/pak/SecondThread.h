// A second thread that works beside the one that starts it, on state the
// two share under `lock`: each waits on `changed` for the other's progress.
// An exception that ends the second thread's work is kept in `failed` for
// the first to rethrow. However the scope that holds the object is left (an
// error, an early return, an exception), the second thread is told to stop
// (`stop`, set under the lock, for its waits to test) and waited for:
// declared after the state it shares, it ends before that state does.
#ifndef GORV_PAK_SECONDTHREAD_H
#define GORV_PAK_SECONDTHREAD_H

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace gorv {
namespace pak {

class SecondThread {
public:
    std::mutex lock;
    std::condition_variable changed;
    bool stop = false;         // the second thread is to leave
    std::exception_ptr failed; // what ended its work early

    SecondThread() = default;
    SecondThread(const SecondThread&) = delete;
    SecondThread& operator=(const SecondThread&) = delete;

    ~SecondThread()
    {
        advance([this] { stop = true; });
        join();
    }

    // Runs `work` on the second thread; throws std::system_error when no
    // thread can be started.
    template <typename Work>
    void start(Work work)
    {
        thread_ = std::thread([this, work = std::move(work)] {
            try {
                work();
            } catch (...) {
                advance([this] { failed = std::current_exception(); });
            }
        });
    }

    bool started() const { return thread_.joinable(); }

    // Waits until the work returns.
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

    // Records progress: `step()` under the lock, then the waiters woken.
    template <typename Step>
    void advance(Step step)
    {
        std::lock_guard<std::mutex> hold(lock);
        step();
        changed.notify_all();
    }

private:
    std::thread thread_;
};

}  // namespace pak
}  // namespace gorv

#endif
