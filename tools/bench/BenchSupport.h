// What the benchmarks share: medians, timing, random bytes, the process's
// memory counters and a sampler of them, and the raw CNG SHA-256 figure through the installer's own
// Sha256 class.
#pragma once

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <latch>
#include <random>
#include <span>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "installer/Sha256.h"

namespace Korvane::Bench {

using Clock = std::chrono::steady_clock;

constexpr double MiB = 1024.0 * 1024.0;

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Action>
double Seconds(Action&& action) {
    const auto start = Clock::now();
    action();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <typename Action>
double MedianSeconds(int runs, Action&& action) {
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) seconds.push_back(Seconds(action));
    return Median(std::move(seconds));
}

inline PROCESS_MEMORY_COUNTERS MemoryCounters() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters));
    return counters;
}

// Reads the process's private bytes (PagefileUsage) and working set about
// once a millisecond on a thread of its own and keeps the highest of each.
// Neither of the process's own peak counters serves under Wine: its
// PeakPagefileUsage is the current value, and PeakWorkingSetSize is the
// all-time high, which earlier work may already have raised. Wine
// counts as private bytes the anonymous memory in RAM (RssAnon + VmSwap).
class MemorySampler {
public:
    MemorySampler() : thread_([this](std::stop_token stop) { Run(stop); }) { started_.wait(); }

    // Stops the sampling; the figures below are final from then on.
    void Stop() {
        thread_.request_stop();
        thread_.join();
    }

    std::size_t PeakPrivate() const { return peakPrivate_; }
    std::size_t PeakWorkingSet() const { return peakWorkingSet_; }
    long long Samples() const { return samples_; }

private:
    void Run(std::stop_token stop) {
        Take();
        started_.count_down();
        while (!stop.stop_requested()) {
            ::Sleep(1);
            Take();
        }
    }

    void Take() {
        const PROCESS_MEMORY_COUNTERS counters = MemoryCounters();
        peakPrivate_ = std::max(peakPrivate_, counters.PagefileUsage);
        peakWorkingSet_ = std::max(peakWorkingSet_, counters.WorkingSetSize);
        ++samples_;
    }

    std::size_t peakPrivate_ = 0;
    std::size_t peakWorkingSet_ = 0;
    long long samples_ = 0;
    std::latch started_{1};
    std::jthread thread_;  // last: it starts once the members above exist
};

// Fills `bytes` from `random`, eight bytes a draw.
template <typename Byte>
void FillRandom(std::span<Byte> bytes, std::mt19937_64& random) {
    static_assert(sizeof(Byte) == 1);
    for (std::size_t at = 0; at < bytes.size(); at += 8) {
        const std::uint64_t value = random();
        std::memcpy(bytes.data() + at, &value, std::min<std::size_t>(8, bytes.size() - at));
    }
}

// The buffer the raw hash runs over: 64 MiB of random bytes.
inline std::vector<std::uint8_t> RawHashBuffer() {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(64 * MiB));
    std::mt19937_64 random(7);
    FillRandom(std::span(buffer), random);
    return buffer;
}

// Seconds that one Sha256 takes over `buffer` fed `passes` times, the digest
// included: the ceiling for any file check, with no reads.
inline double RawSha256Seconds(std::span<const std::uint8_t> buffer, int passes) {
    return Seconds([&] {
        NativeBootstrap::Sha256 sha;
        for (int i = 0; i < passes; ++i) sha.Update(buffer);
        sha.Finish();
    });
}

}  // namespace Korvane::Bench
