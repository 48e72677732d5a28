// Measures whole installation runs with the real WinHTTP client against the
// local update service, beside what the platform's own tools take for the
// same bytes in the same run: a release of FILES files of SIZE MiB in all,
// installed fresh several times and once more with everything in place, then
// curl fetching the same files four at a time and sha256sum hashing them.
//
//   bench_install.exe [RUNS] [FILES] [MIB]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "UpdateService.h"
#include "installer/Installer.h"
#include "installer/WinHttpClient.h"
#include "shared/Error.h"
#include "shared/Text.h"

using namespace Korvane::NativeBootstrap;
using namespace Korvane::Testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double MiB = 1024.0 * 1024.0;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::size_t PeakWorkingSet() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters));
    return counters.PeakWorkingSetSize;
}

double InstallSeconds(HttpClient& client, const std::wstring& key, const std::wstring& launcher) {
    const auto start = Clock::now();
    Installer::InstallAsync(client, key, launcher, [](const std::wstring&, int) {}, {},
                            [](const ProcessStartInfo&) {});
    return std::chrono::duration<double>(Clock::now() - start).count();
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
    const int runs = argc > 1 ? _wtoi(argv[1]) : 5;
    const int fileCount = argc > 2 ? _wtoi(argv[2]) : 64;
    const long long totalMiB = argc > 3 ? _wtoi(argv[3]) : 256;
    const std::size_t fileSize = static_cast<std::size_t>(totalMiB * 1048576 / fileCount);

    try {
        TempDirectory served;
        std::mt19937_64 random(42);
        std::vector<std::wstring> paths;
        std::string content(fileSize, '\0');
        for (int i = 0; i < fileCount; ++i) {
            for (std::size_t b = 0; b + 8 <= content.size(); b += 8) {
                const std::uint64_t value = random();
                std::memcpy(content.data() + b, &value, 8);
            }
            paths.push_back(L"data/part" + std::to_wstring(i) + L".bin");
            WriteFile(served.Path() + L"\\data\\part" + std::to_wstring(i) + L".bin", content);
        }
        WriteFile(served.Path() + L"\\Korvane.Updater.exe", "updater");
        WriteFile(served.Path() + L"\\Korvane.exe", "client");
        UpdateService service(UpdateServiceOptions{.releaseDirectory = served.Path(), .sequence = 3});
        WriteFile(served.Path() + L"\\config\\manifest-public.pem", service.PublicKey());
        const std::wstring key = Korvane::Shared::Utf8ToWide(service.PublicKey());
        const double releaseMiB = static_cast<double>(fileSize) * fileCount / MiB;

        std::printf("release: %d files, %.1f MiB; %d runs each, medians; MiB = 1,048,576 bytes\n\n", fileCount + 3,
                    releaseMiB, runs);

        TempDirectory work;
        WinHttpClient client(std::chrono::seconds(180));
        const std::size_t peakBefore = PeakWorkingSet();
        std::vector<double> fresh;
        for (int i = 0; i < runs; ++i) {
            fresh.push_back(InstallSeconds(client, key, work.Path() + L"\\fresh" + std::to_wstring(i)));
        }
        const std::size_t peakAfter = PeakWorkingSet();
        std::vector<double> inPlace;
        for (int i = 0; i < runs; ++i) inPlace.push_back(InstallSeconds(client, key, work.Path() + L"\\fresh0"));

        std::printf("== the installer (one Wine process, real WinHTTP, -Os)\n");
        std::printf("fresh install:       %7.2f s  %7.1f MiB/s  (download, check, move, second pass)\n",
                    Median(fresh), releaseMiB / Median(fresh));
        std::printf("all files in place:  %7.2f s  %7.1f MiB/s  (two checks of every file, no download)\n",
                    Median(inPlace), releaseMiB / Median(inPlace));
        std::printf("peak working set:    %7.1f MiB, of which the runs added %.1f MiB\n",
                    static_cast<double>(peakAfter) / MiB, static_cast<double>(peakAfter - peakBefore) / MiB);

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
