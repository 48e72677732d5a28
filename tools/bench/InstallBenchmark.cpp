// Measures whole installation runs with the real WinHTTP client against the
// local update service, beside what the platform's own tools take for the
// same bytes in the same run: a release of FILES files in all (the data files,
// MIB MiB together, then the client, the updater and the key), installed fresh
// several times and once more with everything in place; the installer's peak
// memory over the fresh runs; the installer's SHA-256 over a buffer already in
// memory; then curl fetching the same files four at a time and sha256sum
// hashing them.
//
//   bench_install.exe [RUNS] [FILES] [MIB]
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "BenchSupport.h"
#include "TestSupport.h"
#include "UpdateService.h"
#include "installer/Installer.h"
#include "installer/WinHttpClient.h"
#include "shared/Error.h"
#include "shared/Text.h"

using namespace Korvane::NativeBootstrap;
using namespace Korvane::Testing;
using namespace Korvane::Bench;

namespace {

// The files beside the data files: the client, the updater and the key.
constexpr int FixedFiles = 3;

double InstallSeconds(HttpClient& client, const std::wstring& key, const std::wstring& launcher) {
    return Seconds([&] {
        Installer::InstallAsync(client, key, launcher, [](const std::wstring&, int) {}, {},
                                [](const ProcessStartInfo&) {});
    });
}

void PrintMemory(const char* what, std::size_t peak, std::size_t baseline) {
    std::printf("%s during the fresh runs: %.2f MiB, baseline %.2f MiB, growth %.2f MiB\n", what,
                static_cast<double>(peak) / MiB, static_cast<double>(baseline) / MiB,
                (static_cast<double>(peak) - static_cast<double>(baseline)) / MiB);
}

// Seconds a shell command takes, timed inside the shell itself.
double ShellSeconds(const std::wstring& command, const std::wstring& work) {
    const std::wstring result = work + L"\\elapsed";
    const std::wstring unixResult = Korvane::Shared::Utf8ToWide(ToUnixPath(work)) + L"/elapsed";
    const int code = RunUnixProgram(L"start=$(date +%s%N); " + command + L" || exit 1; end=$(date +%s%N); echo $((end - start)) > '" +
                                    unixResult + L"'");
    if (code != 0) {
        std::printf("command failed (%d): %s\n", code, Korvane::Shared::WideToUtf8(command).c_str());
        return -1;
    }
    return std::atof(ReadFile(result).c_str()) / 1e9;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int runs = argc > 1 ? std::max(1, _wtoi(argv[1])) : 5;
    const int fileCount = argc > 2 ? _wtoi(argv[2]) : 64;
    const long long totalMiB = argc > 3 ? _wtoi(argv[3]) : 256;
    const int dataCount = fileCount - FixedFiles;
    if (dataCount < 1 || totalMiB < 1) {
        std::printf("FILES must be at least %d and MIB at least 1\n", FixedFiles + 1);
        return 2;
    }
    // The data files share MIB MiB to the byte, the first ones a byte larger.
    const long long totalBytes = totalMiB * 1048576;
    const auto fileSize = static_cast<std::size_t>(totalBytes / dataCount);
    const auto largerFiles = static_cast<int>(totalBytes % dataCount);

    try {
        TempDirectory served;
        std::vector<std::wstring> paths;
        {
            std::mt19937_64 random(42);
            std::vector<char> content(fileSize + 1);
            for (int i = 0; i < dataCount; ++i) {
                const std::span<char> bytes(content.data(), fileSize + (i < largerFiles ? 1 : 0));
                FillRandom(bytes, random);
                paths.push_back(L"data/part" + std::to_wstring(i) + L".bin");
                WriteFile(served.Path() + L"\\data\\part" + std::to_wstring(i) + L".bin",
                          std::string_view(bytes.data(), bytes.size()));
            }
            // The generator's buffer goes here, before the baseline.
        }
        WriteFile(served.Path() + L"\\Korvane.Updater.exe", "updater");
        WriteFile(served.Path() + L"\\Korvane.exe", "client");
        UpdateService service(UpdateServiceOptions{.releaseDirectory = served.Path(), .sequence = 3});
        WriteFile(served.Path() + L"\\config\\manifest-public.pem", service.PublicKey());
        const std::wstring key = Korvane::Shared::Utf8ToWide(service.PublicKey());
        const double releaseMiB = static_cast<double>(totalBytes) / MiB;

        std::printf("release: %d files (%d data files, %.1f MiB in all, and the client, the updater and the key); "
                    "%d runs each, medians; MiB = 1,048,576 bytes\n\n",
                    fileCount, dataCount, releaseMiB, runs);

        TempDirectory work;
        WinHttpClient client(std::chrono::seconds(180));
        std::vector<double> fresh;
        fresh.reserve(static_cast<std::size_t>(runs));
        MemorySampler sampler;
        const PROCESS_MEMORY_COUNTERS baseline = MemoryCounters();
        const auto freshStart = Clock::now();
        for (int i = 0; i < runs; ++i) {
            fresh.push_back(InstallSeconds(client, key, work.Path() + L"\\fresh" + std::to_wstring(i)));
        }
        sampler.Stop();
        const double sampledSeconds = std::chrono::duration<double>(Clock::now() - freshStart).count();
        std::vector<double> inPlace;
        for (int i = 0; i < runs; ++i) inPlace.push_back(InstallSeconds(client, key, work.Path() + L"\\fresh0"));

        // The installer's own hash over bytes already in memory: the ceiling
        // for its file checks.
        const int hashPasses = std::max(runs, 5);
        double rawSeconds = 0;
        double rawMiB = 0;
        {
            const std::vector<std::uint8_t> buffer = RawHashBuffer();
            std::vector<double> seconds;
            for (int i = 0; i < hashPasses; ++i) seconds.push_back(RawSha256Seconds(buffer, 1));
            rawSeconds = Median(std::move(seconds));
            rawMiB = static_cast<double>(buffer.size()) / MiB;
        }
        const double rawRate = rawMiB / rawSeconds;

        std::printf("== the installer (one Wine process, real WinHTTP, -Os)\n");
        std::printf("fresh install:       %7.2f s  %7.1f MiB/s  (download, check, move, second pass)\n",
                    Median(fresh), releaseMiB / Median(fresh));
        std::printf("all files in place:  %7.2f s  %7.1f MiB/s  (two checks of every file, no download)\n",
                    Median(inPlace), releaseMiB / Median(inPlace));
        std::printf("raw CNG SHA-256:     %7.2f s  %7.1f MiB/s  (one hash pass from memory: its Sha256, %.0f MiB "
                    "buffer, median of %d)\n",
                    releaseMiB / rawRate, rawRate, rawMiB, hashPasses);
        PrintMemory("peak private bytes", sampler.PeakPrivate(), baseline.PagefileUsage);
        PrintMemory("peak working set", sampler.PeakWorkingSet(), baseline.WorkingSetSize);
        std::printf("(%lld samples over %.1f s, one every %.2f ms)\n", sampler.Samples(), sampledSeconds,
                    1000.0 * sampledSeconds / static_cast<double>(sampler.Samples()));

        // The same bytes through the platform's own tools, in this same run.
        const std::string ca = KORVANE_BINARY_DIR "/update-service/certificates/ca.pem";
        std::wstring urls;
        std::wstring files;
        for (const std::wstring& path : paths) {
            urls += L" " + UpdateService::Url(L"/files/1.0.0/" + path);
            files += L" '" + Korvane::Shared::Utf8ToWide(ToUnixPath(served.Path())) + L"/" + path + L"'";
        }
        const std::wstring downloads = Korvane::Shared::Utf8ToWide(ToUnixPath(work.Path())) + L"/curl";
        std::vector<double> curl;
        std::vector<double> hashing;
        for (int i = 0; i < runs; ++i) {
            curl.push_back(ShellSeconds(L"rm -rf '" + downloads + L"' && mkdir -p '" + downloads +
                                            L"' && curl -s --no-progress-meter --fail --cacert '" + Korvane::Shared::Utf8ToWide(ca) +
                                            L"' --parallel --parallel-max 4 --output-dir '" + downloads + L"' --remote-name-all" +
                                            urls,
                                        work.Path()));
            hashing.push_back(ShellSeconds(L"sha256sum" + files + L" > /dev/null", work.Path()));
        }
        std::printf("\n== the platform, same service and files\n");
        std::printf("curl, 4 at a time:   %7.2f s  %7.1f MiB/s  (download only, native)\n", Median(curl),
                    releaseMiB / Median(curl));
        std::printf("sha256sum:           %7.2f s  %7.1f MiB/s  (one hash pass, native)\n", Median(hashing),
                    releaseMiB / Median(hashing));
        std::printf("curl + 2 x sha256sum:%7.2f s             (the same work as a fresh install)\n",
                    Median(curl) + 2 * Median(hashing));
    } catch (const Korvane::Shared::Error& e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
