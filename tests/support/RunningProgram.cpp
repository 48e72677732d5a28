#include "RunningProgram.h"

#include <gtest/gtest.h>

#include "ProgramWindow.h"
#include "shared/Text.h"

namespace Korvane::Testing {

RunningProgram::RunningProgram(const std::wstring& path, const std::wstring& arguments) {
    std::wstring commandLine = L"\"" + path + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        ADD_FAILURE() << "could not start " << Shared::WideToUtf8(path) << ": error " << ::GetLastError();
        return;
    }
    process_.Reset(process.hProcess);
    Shared::UniqueKernelHandle thread{process.hThread};
    processId_ = process.dwProcessId;
}

RunningProgram::~RunningProgram() {
    if (process_ && ::WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_.Get(), 1);
        ::WaitForSingleObject(process_.Get(), 10000);
    }
}

HWND RunningProgram::MainWindow(DWORD milliseconds) {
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

std::wstring RunningProgram::Status() const { return WindowText(statusLine_); }

std::wstring RunningProgram::StatusWhen(const std::function<bool(const std::wstring&)>& accepted,
                                        DWORD milliseconds) const {
    const ULONGLONG end = ::GetTickCount64() + milliseconds;
    std::wstring status = Status();
    while (!accepted(status) && ::GetTickCount64() < end) {
        ::Sleep(50);
        status = Status();
    }
    return status;
}

std::wstring RunningProgram::StatusOtherThan(const std::wstring& text, DWORD milliseconds) const {
    return StatusWhen([&](const std::wstring& status) { return status != text; }, milliseconds);
}

long long RunningProgram::ExitCode(DWORD milliseconds) const {
    if (!process_ || ::WaitForSingleObject(process_.Get(), milliseconds) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.Get(), &code);
    return code;
}

}  // namespace Korvane::Testing
