#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "WindowTestSupport.h"
#include "shared/UniqueHandle.h"

namespace Korvane::Testing {
namespace {

using Shared::UniqueKernelHandle;

// The real program, started with a command line of its own.
class RunningProgram {
public:
    explicit RunningProgram(const std::wstring& arguments) {
        const std::wstring path = ToWindowsPath(KORVANE_BOOTSTRAP_EXE);
        std::wstring commandLine = L"\"" + path + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &process)) {
            ADD_FAILURE() << "could not start " << Narrow(path) << ": error " << ::GetLastError();
            return;
        }
        process_.Reset(process.hProcess);
        UniqueKernelHandle thread{process.hThread};
        processId_ = process.dwProcessId;
    }

    ~RunningProgram() {
        if (process_ && ::WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(process_.Get(), 1);
        }
    }

    // The program's main window once it and its status line exist, or null
    // after `milliseconds`.
    HWND MainWindow(DWORD milliseconds) {
        const ULONGLONG end = ::GetTickCount64() + milliseconds;
        while (!statusLine_ && ::GetTickCount64() < end) {
            for (HWND found = ::FindWindowW(L"KorvaneBootstrap", nullptr); found && !window_;
                 found = ::FindWindowExW(nullptr, found, L"KorvaneBootstrap", nullptr)) {
                DWORD owner = 0;
                ::GetWindowThreadProcessId(found, &owner);
                if (owner == processId_) window_ = found;
            }
            // The status line comes a moment after the window.
            if (window_) statusLine_ = ::FindWindowExW(window_, nullptr, L"STATIC", nullptr);
            if (!statusLine_) ::Sleep(20);
        }
        return statusLine_ ? window_ : nullptr;
    }

    std::wstring Status() const { return WindowText(statusLine_); }

    // The status line's text once it differs from `text`, or `text` after
    // `milliseconds`.
    std::wstring StatusOtherThan(const std::wstring& text, DWORD milliseconds) const {
        const ULONGLONG end = ::GetTickCount64() + milliseconds;
        std::wstring status = Status();
        while (status == text && ::GetTickCount64() < end) {
            ::Sleep(50);
            status = Status();
        }
        return status;
    }

    // The exit code once the program has ended, or -1 after `milliseconds`.
    long long ExitCode(DWORD milliseconds) const {
        if (::WaitForSingleObject(process_.Get(), milliseconds) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        ::GetExitCodeProcess(process_.Get(), &code);
        return code;
    }

private:
    UniqueKernelHandle process_;
    DWORD processId_ = 0;
    HWND window_ = nullptr;
    HWND statusLine_ = nullptr;
};

// How long the status line must keep its first text to show that nothing runs
// behind it: the installer reports at once when it starts, well within this.
constexpr DWORD QuietTime = 3000;

TEST(BootstrapExecutable, PreviewShowsTheFirstStateAloneUntilClosed) {
    for (const wchar_t* arguments : {L"--preview", L"a --preview b"}) {
        SCOPED_TRACE(Narrow(arguments));
        RunningProgram program(arguments);
        const HWND window = program.MainWindow(30000);
        ASSERT_NE(window, nullptr) << "no window of the class KorvaneBootstrap with its status line";
        EXPECT_EQ(Narrow(WindowText(window)), "KORVANE");
        EXPECT_EQ(Narrow(program.Status()), Narrow(InitialStatus));
        EXPECT_EQ(Narrow(program.StatusOtherThan(InitialStatus, QuietTime)), Narrow(InitialStatus))
            << "the background work ran";

        const ULONGLONG closing = ::GetTickCount64();
        ASSERT_TRUE(::PostMessageW(window, WM_CLOSE, 0, 0));
        EXPECT_EQ(program.ExitCode(30000), 0);
        RecordProperty("exit_after_close_ms", std::to_string(::GetTickCount64() - closing));
    }
}

TEST(BootstrapExecutable, AnyOtherArgumentStartsTheBackgroundWork) {
    for (const wchar_t* arguments : {L"--Preview", L"--preview=1", L"-preview"}) {
        SCOPED_TRACE(Narrow(arguments));
        RunningProgram program(arguments);
        const HWND window = program.MainWindow(30000);
        ASSERT_NE(window, nullptr) << "no window of the class KorvaneBootstrap with its status line";
        // No update service answers here: the installer reports and then fails.
        EXPECT_NE(Narrow(program.StatusOtherThan(InitialStatus, 30000)), Narrow(InitialStatus))
            << "the background work did not start";
        ASSERT_TRUE(::PostMessageW(window, WM_CLOSE, 0, 0));
        EXPECT_EQ(program.ExitCode(30000), 0);
    }
}

}  // namespace
}  // namespace Korvane::Testing
