#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ProgramWindow.h"
#include "RecordingProgram.h"
#include "RunningProgram.h"
#include "ServedRelease.h"
#include "TestSupport.h"
#include "UpdateService.h"
#include "shared/UniqueHandle.h"
#include "shared/Text.h"

namespace Korvane::Testing {
namespace {

using Shared::WideToUtf8;

// Request targets as the service logs them. Requested compares the whole string, so the version
// segment has to stay in step with ReleaseDirectory.
constexpr char AssetsPath[] = "/files/1.0.0/data/assets.pak";
constexpr char ReadmePath[] = "/files/1.0.0/data/readme.txt";
// 21 bytes. The altered body in the failure test must keep this length, or a size check could
// refuse it before the content is looked at.
constexpr char ReadmeText[] = "Korvane test release\n";

std::wstring ProgramPath() { return ToWindowsPath(KORVANE_E2E_PROGRAM); }

std::wstring ReleaseDirectory() { return LauncherDirectory() + L"\\versions\\1.0.0"; }

std::string RandomBytes(std::size_t count) {
    // The fixed seed yields the same bytes on each run; the low eight bits of each draw are kept.
    std::mt19937 random(20240611);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// The served release with two data files.
class EndToEnd : public ServedReleaseTest {
protected:
    void SetUp() override {
        ServedReleaseTest::SetUp();
        WriteFile(ServedRelease() + L"\\data\\assets.pak", RandomBytes(2 << 20));
        WriteFile(ServedRelease() + L"\\data\\readme.txt", ReadmeText);
    }
};

std::vector<std::string> Targets(const UpdateService& service) {
    std::vector<std::string> targets;
    // Keeps the log's order and joins method and target with a space, as in "GET
    // /launch/api/updates".
    for (const LoggedRequest& request : service.Requests()) targets.push_back(request.method + " " + request.target);
    return targets;
}

bool Requested(const UpdateService& service, const std::string& target) {
    // Looks at the target only, not at the method, and asks for the log anew on each call, so it
    // can be polled while the program runs.
    for (const LoggedRequest& request : service.Requests()) {
        if (request.target == target) return true;
    }
    return false;
}

// The client area once two pictures in a row agree: Wine hands painted pixels
// to the display a little later. No other test shows a window meanwhile (the
// window and end-to-end tests take turns on the display).
Screenshot SettledPicture(HWND window) {
    Screenshot shot = Screenshot::OfClientArea(window);
    // Gives up after 30 comparisons, about three seconds of sleeping. A window that never settles
    // still yields its latest picture, and the caller's comparison then decides.
    for (int attempt = 0; attempt < 30; ++attempt) {
        ::Sleep(100);
        Screenshot next = Screenshot::OfClientArea(window);
        if (next.SameIn(shot, RECT{0, 0, shot.Width(), shot.Height()})) break;
        shot = std::move(next);
    }
    return shot;
}

TEST_F(EndToEnd, FreshInstallStartsTheUpdaterAndClosesTheWindow) {
    UpdateService service(ServiceOptions());
    // Long enough for the window to show a file's progress.
    service.SetBehaviour(AssetsPath, R"({"bodyDelaySeconds": 1.5})");
    // Started after the behaviour is set; the other way round, the pack could be served before the
    // delay applies.
    RunningProgram program(ProgramPath(), L"");
    const HWND window = program.MainWindow(WindowWait);
    ASSERT_NE(window, nullptr) << "no window of the class KorvaneBootstrap with its status line";
    // Every file but the slow one done: whole mebibytes, truncated.
    std::uintmax_t total = 0;
    for (const auto& file : std::filesystem::recursive_directory_iterator(ServedRelease())) {
        if (file.is_regular_file()) total += file.file_size();
    }
    // The delayed pack is the one file left out. With 1.5 MiB in the other files, the total would
    // be 3.5 MiB and the shifts below would give "1 / 3".
    const std::uintmax_t done = total - std::filesystem::file_size(ServedRelease() + L"\\data\\assets.pak");
    const std::wstring expected = L"Подготовка лаунчера · " + std::to_wstring(done >> 20) + L" / " +
                                  std::to_wstring(total >> 20) + L" МБ";
    EXPECT_EQ(WideToUtf8(program.StatusWhen([&](const std::wstring& status) { return status == expected; }, WorkWait)),
              WideToUtf8(expected));

    // Waits for the end of the process first; asking about the window earlier could find it still
    // closing.
    EXPECT_EQ(program.ExitCode(WorkWait), 0);
    EXPECT_FALSE(::IsWindow(window)) << "the window outlived the program";

    const std::wstring release = ReleaseDirectory();
    // The updater is a process of its own and may write its record after the program has ended,
    // hence a wait instead of a plain file check.
    const std::optional<StartRecord> updater = WaitForRecord(release + L"\\Korvane.Updater.exe");
    ASSERT_TRUE(updater.has_value()) << "the updater was not started";
    EXPECT_EQ(WideToUtf8(updater->WorkingDirectory), WideToUtf8(release));
    // Compared element by element, so order and count matter as much as the values. The paths are
    // those of the installed release, not of the served one.
    const std::vector<std::string> expectedArguments{"https://localhost/launch/api/updates",
                                            WideToUtf8(release + L"\\config\\manifest-public.pem"),
                                            WideToUtf8(LauncherDirectory()),
                                            "0",
                                            "2147483646",
                                            "localhost"};
    std::vector<std::string> arguments;
    for (const std::wstring& argument : updater->Arguments) arguments.push_back(WideToUtf8(argument));
    EXPECT_EQ(arguments, expectedArguments);
    EXPECT_FALSE(Exists(release + L"\\Korvane.exe.started")) << "the client was started as well";

    EXPECT_EQ(ReadFile(release + L"\\data\\assets.pak"), ReadFile(ServedRelease() + L"\\data\\assets.pak"));
    const std::vector<std::string> targets = Targets(service);
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets.front(), "GET /launch/api/updates");
    // Five files are served: two executables, the key, the pack and the readme. With the
    // description request that makes six, so a repeated or extra request fails here.
    EXPECT_EQ(targets.size(), 6u) << "one description request and one request a file";
}

TEST_F(EndToEnd, InstallerFailureKeepsTheWindowOpenWithTheReason) {
    struct Case {
        std::string path;
        std::string behaviour;
        std::wstring message;
    };
    const Case cases[] = {
        {"/launch/api/updates", R"({"status": 404, "reason": "Not Found"})",
         L"Response status code does not indicate success: 404 (Not Found)."},
        // The same length with other bytes: only the file check can tell.
        {ReadmePath, R"({"body": "KORVANE TEST RELEASE\n"})", L"Проверка файла не пройдена"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // SetUp runs once for the whole test, so the second case has to clear what the first one
        // installed.
        RemoveLauncherDirectory();
        UpdateService service(ServiceOptions());
        service.SetBehaviour(c.path, c.behaviour);
        RunningProgram program(ProgramPath(), L"");
        const HWND window = program.MainWindow(WindowWait);
        ASSERT_NE(window, nullptr) << "no window of the class KorvaneBootstrap with its status line";
        // Accepts any failure text, so a wrong reason shows up in the comparison below and not as
        // a timeout.
        const std::wstring status = program.StatusWhen(
            [](const std::wstring& text) { return text.starts_with(FailurePrefix); }, WorkWait);
        EXPECT_EQ(WideToUtf8(status), WideToUtf8(FailurePrefix + c.message));

        const Screenshot shot = SettledPicture(window);
        // The pointer difference is the case's index, which gives each case a picture name of its
        // own, ending in 0 or 1.
        shot.Save("e2e-failure-" + std::to_string(&c - cases));
        // Draws the expected footer at the window's own size, so that both pictures share
        // coordinates and can be compared within FooterPlace.
        const Screenshot advice = Screenshot::OfText(shot.Width(), shot.Height(), {FailureFooter, FooterPlace});
        EXPECT_TRUE(shot.SameIn(advice, FooterPlace)) << "the footer does not read as the failure advice";

        // A wait of zero only polls, and -1 stands for a process that is still running.
        EXPECT_EQ(program.ExitCode(0), -1) << "the program ended by itself";
        EXPECT_TRUE(::IsWindow(window));
        EXPECT_FALSE(Exists(ReleaseDirectory() + L"\\Korvane.Updater.exe.started"));
        ASSERT_TRUE(::PostMessageW(window, WM_CLOSE, 0, 0));
        // Closing the window after a failed installation still counts as a normal end, with exit
        // code 0.
        EXPECT_EQ(program.ExitCode(WindowWait), 0);
    }
}

TEST_F(EndToEnd, PreviewSendsNoRequest) {
    UpdateService service(ServiceOptions());
    RunningProgram program(ProgramPath(), L"--preview");
    const HWND window = program.MainWindow(WindowWait);
    ASSERT_NE(window, nullptr) << "no window of the class KorvaneBootstrap with its status line";
    // The installer reports at once when it starts, well within this.
    EXPECT_EQ(WideToUtf8(program.StatusOtherThan(InitialStatus, 3000)), WideToUtf8(InitialStatus));
    ASSERT_TRUE(::PostMessageW(window, WM_CLOSE, 0, 0));
    EXPECT_EQ(program.ExitCode(WindowWait), 0);
    // Asked after the program has ended, when it can no longer send a late request or create the
    // directory.
    EXPECT_TRUE(service.Requests().empty()) << "the preview sent a request";
    EXPECT_FALSE(Exists(LauncherDirectory())) << "the preview made the launcher directory";
}

TEST_F(EndToEnd, ClosingDuringAStalledDownloadEndsTheProgramAtOnce) {
    constexpr int StallSeconds = 60;
    UpdateService service(ServiceOptions());
    service.SetBehaviour(AssetsPath, R"({"stallSeconds": )" + std::to_string(StallSeconds) + "}");
    RunningProgram program(ProgramPath(), L"");
    const HWND window = program.MainWindow(WindowWait);
    ASSERT_NE(window, nullptr) << "no window of the class KorvaneBootstrap with its status line";
    const ULONGLONG waiting = ::GetTickCount64();
    while (!Requested(service, AssetsPath) && ::GetTickCount64() - waiting < WorkWait) ::Sleep(50);
    // The loop also ends when time runs out, so the condition is asked once more. Closing before
    // the request arrives would not exercise a stalled download.
    ASSERT_TRUE(Requested(service, AssetsPath)) << "the download did not start";

    const ULONGLONG closing = ::GetTickCount64();
    ASSERT_TRUE(::PostMessageW(window, WM_CLOSE, 0, 0));
    // Waits as long as the stall itself, 60,000 ms, so that a slow exit can still be measured and
    // then fails against the 10-second limit below.
    EXPECT_EQ(program.ExitCode(StallSeconds * 1000), 0);
    const ULONGLONG took = ::GetTickCount64() - closing;
    RecordProperty("exit_after_close_ms", std::to_string(took));
    // Wine itself takes about 2 s to end a process that owned a window.
    EXPECT_LT(took, 10000u) << "the program waited for the stalled download";
    // An installation broken off by closing must not go on to start the updater.
    EXPECT_FALSE(Exists(ReleaseDirectory() + L"\\Korvane.Updater.exe.started"));
}

}  // namespace
}  // namespace Korvane::Testing
