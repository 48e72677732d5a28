#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "shared/UniqueHandle.h"

namespace Korvane::Testing {

// A Windows program started with a command line of its own, ended when the
// object goes if it still runs; it reads back the bootstrap window.
class RunningProgram {
public:
    RunningProgram(const std::wstring& path, const std::wstring& arguments);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // The program's main window once it and its status line exist, or null
    // after `milliseconds`.
    HWND MainWindow(DWORD milliseconds);

    std::wstring Status() const;

    // The status line's text once `accepted` holds for it, or the last text
    // read after `milliseconds`.
    std::wstring StatusWhen(const std::function<bool(const std::wstring&)>& accepted, DWORD milliseconds) const;
    std::wstring StatusOtherThan(const std::wstring& text, DWORD milliseconds) const;

    // The exit code once the program has ended, or -1 after `milliseconds`.
    long long ExitCode(DWORD milliseconds) const;

private:
    Shared::UniqueKernelHandle process_;
    DWORD processId_ = 0;
    HWND window_ = nullptr;
    HWND statusLine_ = nullptr;
};

}  // namespace Korvane::Testing
