// Work made ahead on a second thread and taken in order on this one.
//
// The work is cut into steps 0, 1, 2, ... Each step is made by a call of
// `make(step)`, which writes its result into the caller's place for it,
// step % ahead of them (or does a task of its own). Steps are made on the
// second thread as soon as they may be, at most `ahead` beyond the last
// step this thread released, and this thread takes them in order:
// await(step), use the result, release(step). Whatever make(step) wrote
// before it returned is seen by this thread once await(step) returns, and
// whatever this thread wrote before supply() or release() is seen by the
// make() calls that these let begin.
//
//   - A step may be made once it is supplied (its input is in place):
//     supply(count) lets the steps below `count` begin; a count known
//     at the start is given to the constructor.
//   - With Share::bothThreads, this thread, while it waits for a step,
//     makes the next step that no thread has begun (steps are then made
//     out of order, each by one thread); with Share::secondThread only the
//     second thread makes them, one after the other in step order.
//   - An exception thrown by make() on the second thread stops it; the
//     next await() rethrows it here. An exception on this thread, or any
//     other way of leaving the scope, stops the second thread and waits
//     for it in the destructor: declared after the places it writes, it
//     ends before they do.
//   - Where no second thread is to be had (a host of one core, a build
//     without threads, a thread that cannot be started) await() makes the
//     steps on this thread, in order, with the same results.
#ifndef GORV_PAK_WORKAHEAD_H
#define GORV_PAK_WORKAHEAD_H

#include <cstddef>
#include <functional>
#include <memory>

namespace gorv {
namespace pak {

class WorkAhead {
public:
    enum class Share {
        secondThread,  // only the second thread makes steps, in order
        bothThreads,   // this thread makes steps too while it waits
    };

    // Work of `supplied` steps to begin with (more may be supplied), made
    // at most `ahead` (at least 1) steps beyond the last one released.
    WorkAhead(std::size_t supplied, std::size_t ahead, Share share, std::function<void(std::size_t)> make);
    // Stops the second thread (no step is begun any more) and waits for it.
    ~WorkAhead();
    WorkAhead(const WorkAhead&) = delete;
    WorkAhead& operator=(const WorkAhead&) = delete;

    // The steps below `count` may be made: their input is in place.
    void supply(std::size_t count);

    // Waits until `step` is made (making steps meanwhile, see above);
    // rethrows what a make() on the second thread threw. Every step up to
    // `step` must have been supplied and every step before `step - ahead`
    // released.
    void await(std::size_t step);

    // Whether `step` is made, without waiting (false after a failure on
    // the second thread, which await() then rethrows).
    bool isMade(std::size_t step);

    // This thread is done with `step` and with every step before it: their
    // places may be made again.
    void release(std::size_t step);

    // Whether a second thread makes steps.
    bool threaded() const;

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

// `items` items cut into steps of `length` (the last may hold fewer).
struct ItemSteps {
    std::size_t items;
    std::size_t length;

    std::size_t count() const { return (items + length - 1) / length; }
    std::size_t begin(std::size_t step) const { return step * length; }
    std::size_t end(std::size_t step) const { return items - begin(step) < length ? items : begin(step) + length; }
};

// Whether work can go on two threads here at once: a build with threads
// on a host of more than one core.
bool twoThreadsAtHand();

}  // namespace pak
}  // namespace gorv

#endif
