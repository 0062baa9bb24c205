/*
 * Runs numbered steps on a second thread, or inside await() where there is none, while the caller
 * uses the results in order. supply() raises supplied, release() raises released, and a step may
 * begin while begun is below both supplied and released + ahead. With two threads, each claims a
 * step from begun under the lock, calls make() without it, and records the step in made under it
 * again. One condition variable serves both threads; it is notified after a supply, a release, a
 * finished step and a stop.
 */
#include "pak/base/WorkAhead.h"

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#endif

namespace gorv {
namespace pak {

struct WorkAhead::Shared {
    std::function<void(std::size_t)> make;
    std::size_t ahead;
    bool bothMake;

    // Under `lock` while the second thread runs.
    std::size_t supplied;
    std::size_t begun = 0;     // steps a thread has begun to make: 0 to begun - 1
    std::size_t released = 0;  // steps this thread is done with
    std::vector<std::size_t> made;  // made[step % ahead] == step + 1: step is made
    bool stop = false;              // no step is to be begun any more
    std::exception_ptr failed;      // what a make() on the second thread threw

    // An ahead_ of 0 becomes 1, since step % ahead must not divide by zero. made is sized from the
    // member ahead, which is set first because it is declared first.
    Shared(std::size_t supplied_, std::size_t ahead_, Share share, std::function<void(std::size_t)> make_)
        : make(std::move(make_)), ahead(ahead_ == 0 ? 1 : ahead_), bothMake(share == Share::bothThreads),
          supplied(supplied_), made(ahead, 0)
    {
    }

    // Storing step + 1 lets 0 mean that nothing is made yet, and tells apart steps that share a
    // place: with ahead 4, steps 1 and 5 both use made[1], which holds 2 and later 6.
    bool isMade(std::size_t step) const { return made[step % ahead] == step + 1; }

    // Whether the next step may be begun: it is supplied and its place free.
    bool mayBegin() const { return !stop && begun < supplied && begun < released + ahead; }

    // Makes the steps up to `step` here, in order (no second thread).
    void makeUpTo(std::size_t step)
    {
        while (!isMade(step)) {
            if (!mayBegin())
                throw std::logic_error("WorkAhead: a step awaited before it was supplied or its place released");
            const std::size_t next = begun++;
            make(next);
            made[next % ahead] = next + 1;
        }
    }

#ifndef _WIN32
    std::mutex lock;
    std::condition_variable changed;
    std::thread second;

    void work()
    {
        for (;;) {
            std::size_t step;
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [this] { return stop || mayBegin(); });
                if (stop)
                    return;
                step = begun++;
            }
            try {
                // Called without the lock, so that the other thread can supply, release or make a
                // step of its own meanwhile.
                make(step);
            } catch (...) {
                std::lock_guard<std::mutex> hold(lock);
                // An exception leaving a thread's function would end the program, so it is kept
                // here for await() to rethrow.
                failed = std::current_exception();
                stop = true;
                changed.notify_all();
                return;
            }
            std::lock_guard<std::mutex> hold(lock);
            made[step % ahead] = step + 1;
            changed.notify_all();
        }
    }
#endif
};

WorkAhead::WorkAhead(std::size_t supplied, std::size_t ahead, Share share, std::function<void(std::size_t)> make)
    : shared_(new Shared(supplied, ahead, share, std::move(make)))
{
#ifndef _WIN32
    if (!twoThreadsAtHand())
        return;
    Shared* s = shared_.get();
    try {
        s->second = std::thread([s] { s->work(); });
    } catch (const std::system_error&) {
        // No second thread to be had: await() makes every step.
    }
#endif
}

WorkAhead::~WorkAhead()
{
#ifndef _WIN32
    Shared& s = *shared_;
    if (!s.second.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.stop = true;
        s.changed.notify_all();
    }
    // Joined after the lock is let go, as the second thread needs the lock to see stop. A make()
    // already running there is finished first.
    s.second.join();
#endif
}

bool WorkAhead::threaded() const
{
#ifndef _WIN32
    return shared_->second.joinable();
#else
    return false;
#endif
}

void WorkAhead::supply(std::size_t count)
{
    Shared& s = *shared_;
#ifndef _WIN32
    if (threaded()) {
        std::lock_guard<std::mutex> hold(s.lock);
        if (count > s.supplied)
            s.supplied = count;
        s.changed.notify_all();
        return;
    }
#endif
    if (count > s.supplied)
        s.supplied = count;
}

void WorkAhead::await(std::size_t step)
{
    Shared& s = *shared_;
#ifndef _WIN32
    if (threaded()) {
        for (;;) {
            std::size_t next;
            {
                std::lock_guard<std::mutex> hold(s.lock);
                // Without this check, a step that was not supplied could be waited for without
                // end.
                if (step >= s.supplied)
                    throw std::logic_error("WorkAhead: a step awaited before it was supplied");
            }
            {
                std::unique_lock<std::mutex> hold(s.lock);
                s.changed.wait(hold, [&] { return s.failed || s.isMade(step) || (s.bothMake && s.mayBegin()); });
                // Looked at before isMade(), so a failure is rethrown even where the awaited step
                // itself was made.
                if (s.failed)
                    std::rethrow_exception(s.failed);
                if (s.isMade(step))
                    return;
                // The step claimed may lie beyond the awaited one: while the second thread makes
                // step 3, this thread can make step 4 and then look for 3 again.
                next = s.begun++;
            }
            // Should make() throw here, the step stays unmade and the
            // destructor stops the second thread.
            s.make(next);
            std::lock_guard<std::mutex> hold(s.lock);
            s.made[next % s.ahead] = next + 1;
            s.changed.notify_all();
        }
    }
#endif
    s.makeUpTo(step);
}

bool WorkAhead::isMade(std::size_t step)
{
    Shared& s = *shared_;
#ifndef _WIN32
    if (threaded()) {
        std::lock_guard<std::mutex> hold(s.lock);
        return !s.failed && s.isMade(step);
    }
#endif
    return s.isMade(step);
}

void WorkAhead::release(std::size_t step)
{
    Shared& s = *shared_;
#ifndef _WIN32
    if (threaded()) {
        std::lock_guard<std::mutex> hold(s.lock);
        // released only grows, so releasing an earlier step again changes nothing.
        if (step + 1 > s.released)
            s.released = step + 1;
        s.changed.notify_all();
        return;
    }
#endif
    if (step + 1 > s.released)
        s.released = step + 1;
}

bool twoThreadsAtHand()
{
#ifndef _WIN32
    // hardware_concurrency() gives 0 where the count is unknown; that counts as more than one
    // core, and a thread that fails to start is caught in the constructor.
    static const bool atHand = std::thread::hardware_concurrency() != 1;
    return atHand;
#else
    return false;
#endif
}

}  // namespace pak
}  // namespace gorv
