#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "InstallFixture.h"
#include "shared/Error.h"

using namespace Korvane::Testing;
using Korvane::Shared::ErrorKind;

namespace {

constexpr std::int64_t Margin = 268435456;
constexpr std::int64_t LargestFile = 536870912;

std::int64_t FreeSpaceOf(const std::wstring& path) {
    ULARGE_INTEGER free{};
    const std::wstring root = path.substr(0, 3);
    if (!::GetDiskFreeSpaceExW(root.c_str(), &free, nullptr, nullptr)) return -1;
    return static_cast<std::int64_t>(free.QuadPart);
}

}  // namespace

class FreeSpace : public InstallFixture {
protected:
    // Runs once with a release of `total` bytes; no file is served, so a run
    // past the test ends at the first download with 404 and writes nothing.
    void RunWithTotal(std::int64_t total) {
        TestRelease release = TestRelease::Minimal(signer_.PublicKeyPem());
        std::int64_t rest = total;
        for (const TestRelease::File& file : release.Files) rest -= static_cast<std::int64_t>(file.Content.size());
        std::vector<TestRelease::File> files;
        for (int i = 0; rest > 0; ++i) {
            const std::int64_t size = std::min(rest, LargestFile);
            files.push_back({L"fill" + std::to_wstring(i), "", size});
            rest -= size;
        }
        files.insert(files.end(), release.Files.begin(), release.Files.end());
        release.Files = files;
        ScriptedHttpClient client;
        client.Script(UpdateUrl(), {.Body = release.SignedAnswer(signer_)});
        Korvane::NativeBootstrap::Installer::InstallAsync(
            client, builtInKey_, Launcher(), [](const std::wstring&, int) {}, {},
            [](const Korvane::NativeBootstrap::ProcessStartInfo&) {});
    }

    // The error of a run whose total is the free space less the margin plus
    // `excess`, measured while the disk holds still; none when it never did.
    std::optional<Korvane::Shared::Error> RunAtBoundary(std::int64_t excess) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            const std::int64_t before = FreeSpaceOf(temp_.Path());
            const std::int64_t total = before - Margin + excess;
            if (total < 100 || total > 10000 * LargestFile) return std::nullopt;
            std::optional<Korvane::Shared::Error> error;
            try {
                RunWithTotal(total);
            } catch (const Korvane::Shared::Error& e) {
                error = e;
            }
            if (FreeSpaceOf(temp_.Path()) == before && error) return error;
        }
        return std::nullopt;
    }
};

TEST_F(FreeSpace, EqualityPassesAndOneByteLessFails) {
    // Everything the run would make before its free-space test exists
    // already, so the run itself changes nothing on the disk up to there.
    std::filesystem::create_directories(ReleaseDirectory() + L"\\bin");
    std::filesystem::create_directories(ReleaseDirectory() + L"\\config");
    WriteFile(Launcher() + L"\\.bootstrap.lock", "");

    const auto atEquality = RunAtBoundary(0);
    const auto oneOver = RunAtBoundary(1);
    if (!atEquality || !oneOver)
        GTEST_SKIP() << "the free space of the test drive never held still during a run, or is too large or too "
                        "small for a release";
    EXPECT_EQ(atEquality->Kind(), ErrorKind::Http) << atEquality->what();
    EXPECT_EQ(oneOver->Kind(), ErrorKind::Io);
    EXPECT_EQ(oneOver->Message(), L"Недостаточно свободного места");
}
