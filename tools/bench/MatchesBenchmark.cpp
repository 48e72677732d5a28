// Measures the file check against the platform's own SHA-256 in one process:
// Matches on a large file (page cache warm), CNG over a buffer already in
// memory, plain reads of the file at several sizes, and the memory that
// Matches takes above the process's baseline.
//
//   bench_matches.exe FILE SHA256-HEX [RUNS]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stop_token>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "installer/Installer.h"
#include "shared/Error.h"
#include "shared/Text.h"
#include "shared/UniqueHandle.h"

using namespace Korvane::NativeBootstrap;
using namespace Korvane::Bench;

namespace {

double KiB(std::size_t bytes) { return static_cast<double>(bytes) / 1024.0; }

std::int64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) Korvane::Shared::ThrowLastError();
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

// The read cost alone: the whole file through one buffer of `chunk` bytes.
void ReadAll(const std::wstring& path, DWORD chunk) {
    Korvane::Shared::UniqueFile file{::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
    if (!file) Korvane::Shared::ThrowLastError();
    std::vector<std::uint8_t> buffer(chunk);
    DWORD read = 0;
    while (::ReadFile(file.Get(), buffer.data(), chunk, &read, nullptr) && read != 0) {
    }
}

int Run(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_matches FILE SHA256-HEX [RUNS]\n");
        return 2;
    }
    const std::wstring path = argv[1];
    const std::wstring hash = argv[2];
    const int runs = argc > 3 ? std::max(1, _wtoi(argv[3])) : 5;
    const std::int64_t size = FileSize(path);
    const FileEntry entry(L"bench.bin", size, hash, std::nullopt);
    const double mib = static_cast<double>(size) / MiB;
    std::stop_source stop;

    // Memory first, before this program allocates anything large of its own.
    // The first call also warms the page cache and the hash provider.
    MemorySampler sampler;
    const PROCESS_MEMORY_COUNTERS baseline = MemoryCounters();
    const bool matched = Installer::Matches(path, entry, stop.get_token());
    sampler.Stop();
    if (!matched) {
        std::fprintf(stderr, "the file does not match the given digest\n");
        return 1;
    }
    std::printf("Matches peak private bytes above baseline: %6.0f KiB (baseline %.0f KiB, %lld samples)\n",
                KiB(sampler.PeakPrivate() - std::min(sampler.PeakPrivate(), baseline.PagefileUsage)),
                KiB(baseline.PagefileUsage), sampler.Samples());
    std::printf("Matches peak working set above baseline:   %6.0f KiB (baseline %.0f KiB)\n",
                KiB(sampler.PeakWorkingSet() - std::min(sampler.PeakWorkingSet(), baseline.WorkingSetSize)),
                KiB(baseline.WorkingSetSize));

    // The same number of bytes through CNG from memory: the ceiling for Matches.
    const std::vector<std::uint8_t> buffer = RawHashBuffer();
    const auto passes = static_cast<int>(std::max<std::int64_t>(1, size / static_cast<std::int64_t>(buffer.size())));
    // The two take turns, so a drift of the machine's speed over the run
    // weighs on both alike.
    std::vector<double> matchesSeconds;
    std::vector<double> rawSeconds;
    for (int run = 0; run < runs; ++run) {
        matchesSeconds.push_back(Seconds([&] { Installer::Matches(path, entry, stop.get_token()); }));
        rawSeconds.push_back(RawSha256Seconds(buffer, passes));
    }
    const double matches = Median(matchesSeconds);
    const double raw = Median(rawSeconds);
    const double rawMib = static_cast<double>(passes) * static_cast<double>(buffer.size()) / MiB;

    std::printf("Matches:            %8.1f MiB/s  (%.0f MiB, median of %d)\n", mib / matches, mib, runs);
    std::printf("raw CNG SHA-256:    %8.1f MiB/s  (%.0f MiB in memory, median of %d)\n", rawMib / raw, rawMib, runs);
    std::printf("Matches / raw CNG:  %8.3f\n", (mib / matches) / (rawMib / raw));

    // What the reads alone cost at several buffer sizes, beside the hash.
    for (DWORD chunk : {4u << 10, 64u << 10, 256u << 10, 1u << 20}) {
        const double seconds = MedianSeconds(runs, [&] { ReadAll(path, chunk); });
        std::printf("reads alone, %4lu KiB buffer: %8.1f MiB/s  (%.1f%% of the time of a raw hash)\n", chunk >> 10,
                    mib / seconds, 100.0 * seconds / (raw * mib / rawMib));
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    try {
        return Run(argc, argv);
    } catch (const Korvane::Shared::Error& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}
