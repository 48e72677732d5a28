/*
 * Drives ParallelForEach with bodies that count their own starts, stops and ends in atomics shared
 * with the test thread. Bodies that have to overlap are held on their stop token or wait until a
 * counter reaches four, so the exact counts checked later do not depend on scheduling luck. The
 * totals are read after ParallelForEach has returned or thrown, and so rest on its waiting for the
 * bodies it started.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "installer/ParallelForEach.h"
#include "shared/Error.h"

using namespace Korvane::NativeBootstrap;
using Korvane::Shared::Error;
using Korvane::Shared::ErrorKind;
using namespace std::chrono_literals;

namespace {

// Waits until `condition` holds, or gives up after a few seconds.
template <typename Condition>
bool Eventually(Condition condition) {
    // 500 pauses of 10 ms give at least five seconds; the call after the loop catches a condition
    // that came true during the last pause.
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// Blocks a body until its token stops, then ends as the Part's bodies do.
void WaitForStop(const std::stop_token& token) {
    while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
    Korvane::Shared::ThrowCancelled();
}

}  // namespace

TEST(ParallelForEach, EachIndexOnceInOrderAtMostFourAtATime) {
    constexpr std::size_t count = 40;
    std::mutex mutex;
    std::vector<std::size_t> started;
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    ParallelForEach(count, 4, {}, [&](std::size_t index, std::stop_token) {
        const int now = ++running;
        int seen = mostRunning.load();
        // Raises the maximum without a lock. A failed exchange reloads `seen`: with now = 3 and
        // seen = 2, if another body has just stored 4, `seen` becomes 4 and the loop ends.
        while (now > seen && !mostRunning.compare_exchange_weak(seen, now)) {}
        {
            std::lock_guard lock(mutex);
            started.push_back(index);
        }
        // Keeps the bodies overlapping; if they ended at once, four might not be running together
        // and the exact check for 4 could fail.
        std::this_thread::sleep_for(5ms);
        --running;
    });
    EXPECT_EQ(mostRunning.load(), 4);
    ASSERT_EQ(started.size(), count);
    // Indices are handed out in order; four workers can only swap neighbours.
    for (std::size_t position = 0; position < count; ++position) {
        // Position 0 may hold index 3 when the workers with 0, 1 and 2 have not reached the mutex
        // yet.
        EXPECT_LE(started[position], position + 3) << "position " << position;
        // The 3 is added on the left because these are unsigned: position - 3 would wrap round at
        // position 0.
        EXPECT_GE(started[position] + 3, position) << "position " << position;
    }
    std::sort(started.begin(), started.end());
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(started[i], i);
}

TEST(ParallelForEach, FirstFailureWinsStopsTheOthersAndStartsNothingNew) {
    std::atomic<int> startedCount{0};
    std::atomic<int> stoppedBodies{0};
    Korvane::Testing::ExpectError(ErrorKind::Http, L"first", [&] {
        ParallelForEach(100, 4, {}, [&](std::size_t index, std::stop_token token) {
            ++startedCount;
            if (index == 2) {
                // Let the other three be running, and fail first.
                Eventually([&] { return startedCount.load() >= 4; });
                throw Error(ErrorKind::Http, L"first");
            }
            // Indices from 4 up return at once, so one started by mistake would show up in
            // startedCount.
            if (index < 4) {
                try {
                    WaitForStop(token);
                } catch (...) {
                    ++stoppedBodies;
                    // A later failure of another kind is not reported.
                    throw Error(ErrorKind::Io, L"later");
                }
            }
        });
    });
    EXPECT_EQ(stoppedBodies.load(), 3);
    EXPECT_EQ(startedCount.load(), 4);
}

TEST(ParallelForEach, RunTokenStopIsCancellationWhateverTheBodiesRaise) {
    std::stop_source run;
    std::atomic<int> waiting{0};
    // Declared after `run` and `waiting`, so its destructor joins the thread while both still
    // exist.
    std::jthread closer([&] {
        Eventually([&] { return waiting.load() == 4; });
        run.request_stop();
    });
    std::atomic<int> startedCount{0};
    Korvane::Testing::ExpectErrorKind(ErrorKind::Cancelled, [&] {
        // The bodies watch the token they are handed, not `run`, so they end just when the stop is
        // passed on to it.
        ParallelForEach(10, 4, run.get_token(), [&](std::size_t, std::stop_token token) {
            ++startedCount;
            ++waiting;
            while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
            throw Error(ErrorKind::Io, L"not the reason");
        });
    });
    EXPECT_EQ(startedCount.load(), 4);
}

TEST(ParallelForEach, WaitsForEveryStartedBodyBeforeReturning) {
    std::atomic<int> startedCount{0};
    std::atomic<int> finished{0};
    Korvane::Testing::ExpectError(ErrorKind::InvalidData, L"fails", [&] {
        ParallelForEach(4, 4, {}, [&](std::size_t index, std::stop_token) {
            ++startedCount;
            if (index == 0) {
                // Failing before all four have started could keep some from starting, and the
                // count of 3 below would not hold.
                Eventually([&] { return startedCount.load() == 4; });
                throw Error(ErrorKind::InvalidData, L"fails");
            }
            // These ignore the token and take their time.
            std::this_thread::sleep_for(200ms);
            ++finished;
        });
    });
    EXPECT_EQ(finished.load(), 3);
}

TEST(ParallelForEach, AlreadyStoppedTokenStartsNothing) {
    std::stop_source run;
    run.request_stop();
    std::atomic<int> startedCount{0};
    Korvane::Testing::ExpectErrorKind(ErrorKind::Cancelled, [&] {
        ParallelForEach(10, 4, run.get_token(), [&](std::size_t, std::stop_token) { ++startedCount; });
    });
    EXPECT_EQ(startedCount.load(), 0);
}
