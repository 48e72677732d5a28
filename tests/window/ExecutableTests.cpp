/*
 * Starts the built bootstrap program as a separate process and checks what its window shows for
 * different command lines. With --preview as an argument the status line must keep its first text.
 * With near misses of that word it must reach the failure text after one request to the local
 * update service. Both tests close the window with WM_CLOSE and expect exit code 0.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "ProgramWindow.h"
#include "RunningProgram.h"
#include "TestSupport.h"
#include "UpdateService.h"
#include "shared/Text.h"

namespace Korvane::Testing {
namespace {

using Shared::WideToUtf8;

std::wstring ProgramPath() { return ToWindowsPath(KORVANE_BOOTSTRAP_EXE); }

// How long the status line must keep its first text to show that nothing runs
// behind it: the installer reports at once when it starts, well within this.
constexpr DWORD QuietTime = 3000;

TEST(BootstrapExecutable, PreviewShowsTheFirstStateAloneUntilClosed) {
    // The second form shows that --preview also counts between other arguments.
    for (const wchar_t* arguments : {L"--preview", L"a --preview b"}) {
        SCOPED_TRACE(WideToUtf8(arguments));
        RunningProgram program(ProgramPath(), arguments);
        const HWND window = program.MainWindow(30000);
        ASSERT_NE(window, nullptr) << "no window of the class KorvaneBootstrap with its status line";
        EXPECT_EQ(WideToUtf8(WindowText(window)), "KORVANE");
        EXPECT_EQ(WideToUtf8(program.Status()), WideToUtf8(InitialStatus));
        EXPECT_EQ(WideToUtf8(program.StatusOtherThan(InitialStatus, QuietTime)), WideToUtf8(InitialStatus))
            << "the background work ran";

        const ULONGLONG closing = ::GetTickCount64();
        ASSERT_TRUE(::PostMessageW(window, WM_CLOSE, 0, 0));
        EXPECT_EQ(program.ExitCode(30000), 0);
        RecordProperty("exit_after_close_ms", std::to_string(::GetTickCount64() - closing));
    }
}

TEST(BootstrapExecutable, AnyOtherArgumentStartsTheBackgroundWork) {
    // These differ from --preview in letter case, an attached value and a single dash, so they
    // show that only the exact word counts.
    for (const wchar_t* arguments : {L"--Preview", L"--preview=1", L"-preview"}) {
        SCOPED_TRACE(WideToUtf8(arguments));
        // This build's key verifies nothing the service signs: the installer
        // asks and then fails.
        UpdateService service;
        // The service is already ready when the program starts, and being declared later, the
        // program object is destroyed first.
        RunningProgram program(ProgramPath(), arguments);
        const HWND window = program.MainWindow(30000);
        ASSERT_NE(window, nullptr) << "no window of the class KorvaneBootstrap with its status line";
        const std::wstring status = program.StatusWhen(
            [](const std::wstring& text) { return text.starts_with(FailurePrefix); }, 30000);
        EXPECT_TRUE(status.starts_with(FailurePrefix)) << "the background work did not run: " << WideToUtf8(status);
        // Each argument gets a new service with its own log, so the single request belongs to this
        // run.
        EXPECT_EQ(service.Requests().size(), 1u) << "the background work sent no request";
        ASSERT_TRUE(::PostMessageW(window, WM_CLOSE, 0, 0));
        EXPECT_EQ(program.ExitCode(30000), 0);
    }
}

}  // namespace
}  // namespace Korvane::Testing
