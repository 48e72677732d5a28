// What the benchmarks share: medians, timing, random bytes, the process's
// memory counters, and the raw CNG SHA-256 figure through the installer's own
// Sha256 class.
#pragma once

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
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
