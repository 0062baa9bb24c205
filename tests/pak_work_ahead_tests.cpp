// Tests of the work made ahead on a second thread and taken in order
// (pak/base/WorkAhead.h): every step seen once, in order, with what its make()
// wrote; never further ahead than allowed; a failure on either side
// stopping the other; nothing made after the scope is left. The loops of
// many short runs are there for races that show once in many runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>
#ifndef _WIN32
#include <thread>
#endif

#include "pak/base/WorkAhead.h"

namespace {

using gorv::pak::ItemSteps;
using gorv::pak::WorkAhead;

const WorkAhead::Share shares[] = {WorkAhead::Share::secondThread, WorkAhead::Share::bothThreads};

// What make() writes for step `step`: enough words that a place read
// while it is written, or before, shows.
std::vector<std::size_t> resultOf(std::size_t step)
{
    std::vector<std::size_t> r(16);
    for (std::size_t k = 0; k < r.size(); ++k)
        r[k] = step * 31 + k;
    return r;
}

// Runs `steps` steps `ahead` at a time and checks that each is taken in
// order with its own result, and that no step is begun further than
// `ahead` beyond the last released. Returns the failures found.
std::string runInOrder(std::size_t steps, std::size_t ahead, WorkAhead::Share share)
{
    std::vector<std::vector<std::size_t>> places(ahead);
    std::atomic<std::size_t> released{0};
    std::atomic<bool> tooFar{false};
    std::atomic<std::size_t> makes{0};
    {
        WorkAhead work(steps, ahead, share, [&](std::size_t step) {
            if (step >= released.load() + ahead)
                tooFar = true;
            places[step % ahead] = resultOf(step);
            ++makes;
        });
        for (std::size_t step = 0; step < steps; ++step) {
            work.await(step);
            if (places[step % ahead] != resultOf(step))
                return "step " + std::to_string(step) + " taken without its result";
            // Counted before release() lets the place be made again.
            released = step + 1;
            work.release(step);
        }
    }
    if (tooFar)
        return "a step begun beyond the places released";
    if (makes != steps)
        return std::to_string(makes.load()) + " makes for " + std::to_string(steps) + " steps";
    return "";
}

TEST(WorkAhead, TakesEveryStepInOrderWithItsResult)
{
    for (const WorkAhead::Share share : shares) {
        for (const std::size_t ahead : {1, 2, 4}) {
            for (const std::size_t steps : {0, 1, 2, 4, 8, 9, 100}) {
                SCOPED_TRACE("share " + std::to_string(share == WorkAhead::Share::bothThreads) + ", ahead " +
                             std::to_string(ahead) + ", steps " + std::to_string(steps));
                EXPECT_EQ(runInOrder(steps, ahead, share), "");
            }
        }
    }
}

// Many short runs, for a handoff that goes wrong only now and then.
TEST(WorkAhead, ManyShortRunsInARow)
{
    for (int run = 0; run < 300; ++run) {
        const WorkAhead::Share share = shares[run % 2];
        const std::size_t ahead = 1 + run % 3;
        const std::size_t steps = static_cast<std::size_t>(run % 7) * ahead + static_cast<std::size_t>(run % 2);
        const std::string failure = runInOrder(steps, ahead, share);
        ASSERT_EQ(failure, "") << "run " << run;
    }
}

// The items of a step: every item in one step and one only, in order, for
// counts around a multiple of the step's length.
TEST(WorkAhead, ItemStepsCoverEveryItemOnce)
{
    for (const std::size_t items : {0, 1, 4095, 4096, 4097, 3 * 4096, 3 * 4096 + 1}) {
        const ItemSteps steps{items, 4096};
        std::size_t next = 0;
        for (std::size_t s = 0; s < steps.count(); ++s) {
            EXPECT_EQ(steps.begin(s), next) << items;
            EXPECT_LT(steps.begin(s), steps.end(s)) << items;
            EXPECT_LE(steps.end(s) - steps.begin(s), 4096u) << items;
            next = steps.end(s);
        }
        EXPECT_EQ(next, items);
        EXPECT_EQ(steps.count(), (items + 4095) / 4096);
    }
}

// A pause for the other thread to get on (none where there is none).
void pause(std::chrono::microseconds length)
{
#ifndef _WIN32
    std::this_thread::sleep_for(length);
#else
    (void)length;
#endif
}

#ifndef _WIN32
// Waits up to ten seconds for `done`.
template <typename Done>
bool eventually(const Done& done)
{
    for (int k = 0; k < 10000 && !done(); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

TEST(WorkAhead, RunsAheadNoFurtherThanAllowed)
{
    if (!gorv::pak::twoThreadsAtHand())
        GTEST_SKIP() << "no second thread here";
    std::atomic<std::size_t> begun{0};
    WorkAhead work(100, 3, WorkAhead::Share::secondThread, [&](std::size_t) { ++begun; });
    ASSERT_TRUE(work.threaded());
    // Without a step taken, the second thread makes three and stops.
    ASSERT_TRUE(eventually([&] { return begun == 3; }));
    EXPECT_TRUE(work.isMade(2));
    EXPECT_FALSE(work.isMade(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(begun, 3u);
    // Each step released lets one more be made.
    work.await(0);
    work.release(0);
    ASSERT_TRUE(eventually([&] { return begun == 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(begun, 4u);
}
#endif

// Steps whose input this thread supplies as it goes: each is made only
// once its input is in place, and in order on the second thread.
TEST(WorkAhead, MakesNoStepBeforeItIsSupplied)
{
    for (int run = 0; run < 200; ++run) {
        const std::size_t steps = 1 + static_cast<std::size_t>(run % 9);
        std::vector<std::size_t> input(steps, 0);
        std::vector<std::size_t> output(steps, 0);
        std::atomic<bool> early{false};
        std::atomic<std::size_t> supplied{0};
        {
            WorkAhead work(0, steps, WorkAhead::Share::secondThread, [&](std::size_t step) {
                if (step >= supplied.load())
                    early = true;
                output[step] = input[step] * 2;
            });
            if (run == 0 && work.threaded()) {
                // Nothing supplied: nothing made, however long it waits.
                pause(std::chrono::milliseconds(20));
                EXPECT_FALSE(work.isMade(0));
            }
            for (std::size_t step = 0; step < steps; ++step) {
                input[step] = step + 1;
                supplied = step + 1;
                work.supply(step + 1);
            }
            work.await(steps - 1);
        }
        ASSERT_FALSE(early) << "run " << run;
        for (std::size_t step = 0; step < steps; ++step)
            ASSERT_EQ(output[step], 2 * (step + 1)) << "run " << run << ", step " << step;
    }
}

// A step that fails: await() throws what it threw, nothing after it is
// made, and whatever share of the work, the scope is left at once.
TEST(WorkAhead, AFailedStepIsThrownHereAndStopsTheWork)
{
    for (int run = 0; run < 100; ++run) {
        for (const WorkAhead::Share share : shares) {
            const std::size_t failing = static_cast<std::size_t>(run % 5);
            std::atomic<std::size_t> beyond{0};
            std::size_t taken = 0;
            try {
                WorkAhead work(1000000, 4, share, [&](std::size_t step) {
                    if (step == failing)
                        throw std::runtime_error("step failed");
                    if (step > failing + 4)
                        ++beyond;
                });
                for (std::size_t step = 0; step < 1000000; ++step) {
                    work.await(step);
                    ++taken;
                    work.release(step);
                }
                ADD_FAILURE() << "no failure seen";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "step failed");
            }
            EXPECT_LE(taken, failing) << "run " << run;
            EXPECT_EQ(beyond, 0u) << "run " << run;
        }
    }
}

// This thread leaving early, by an exception or a return, while the second
// thread waits for room or is in the middle of a step: the destructor
// stops it, and nothing is made after.
TEST(WorkAhead, LeavingEarlyStopsTheSecondThread)
{
    for (int run = 0; run < 100; ++run) {
        for (const WorkAhead::Share share : shares) {
            std::atomic<std::size_t> makes{0};
            const bool slowSteps = run % 2 == 0;
            try {
                WorkAhead work(1000000, 2, share, [&](std::size_t) {
                    if (slowSteps)
                        pause(std::chrono::microseconds(200));
                    ++makes;
                });
                const std::size_t leaveAt = static_cast<std::size_t>(run % 4);
                for (std::size_t step = 0; step < leaveAt; ++step) {
                    work.await(step);
                    work.release(step);
                }
                if (run % 3 == 0)
                    throw std::runtime_error("left");
            } catch (const std::runtime_error&) {
            }
            const std::size_t afterwards = makes;
            pause(std::chrono::milliseconds(1));
            EXPECT_EQ(makes, afterwards) << "run " << run;
            EXPECT_LE(afterwards, 3u + 2u) << "run " << run;
        }
    }
}

TEST(WorkAhead, AwaitingAStepNotSuppliedIsAnError)
{
    WorkAhead work(2, 4, WorkAhead::Share::secondThread, [](std::size_t) {});
    work.await(1);
    EXPECT_THROW(work.await(2), std::logic_error);
}

}  // namespace
