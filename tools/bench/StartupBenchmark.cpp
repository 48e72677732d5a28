// Measures how long the bootstrapper takes from the start of its process to
// its window on screen, and for comparison how long a trivial console program
// takes to start and end, both started the same way through CreateProcessW.
// The window counts as on screen once it is visible and the screen shows both
// its background and the progress track, which only the paint handler draws.
//
//   bench_startup.exe PROGRAM TRIVIAL [RUNS]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "shared/UniqueHandle.h"

using Korvane::Shared::UniqueKernelHandle;

namespace {

constexpr wchar_t ClassName[] = L"KorvaneBootstrap";
constexpr COLORREF BackgroundColour = RGB(16, 20, 33);
constexpr COLORREF TrackColour = RGB(45, 53, 69);
// Client points: one in the empty top-left corner, one in the middle of the
// progress track (the fill is empty at 0 %).
constexpr POINT BackgroundPoint{12, 12};
constexpr POINT TrackPoint{290, 306};
// A start that takes longer than this has failed.
constexpr double GiveUpMs = 30000;

class Stopwatch {
public:
    Stopwatch() {
        ::QueryPerformanceFrequency(&frequency_);
        ::QueryPerformanceCounter(&start_);
    }
    double Ms() const {
        LARGE_INTEGER now{};
        ::QueryPerformanceCounter(&now);
        return static_cast<double>(now.QuadPart - start_.QuadPart) * 1000.0 / static_cast<double>(frequency_.QuadPart);
    }

private:
    LARGE_INTEGER frequency_{};
    LARGE_INTEGER start_{};
};

// The whole screen as a device context, released with its scope.
class ScreenDc {
public:
    ScreenDc() : dc_(::GetDC(nullptr)) {}
    ~ScreenDc() { ::ReleaseDC(nullptr, dc_); }
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
    COLORREF At(POINT point) const { return ::GetPixel(dc_, point.x, point.y); }

private:
    HDC dc_;
};

struct Child {
    UniqueKernelHandle process;
    DWORD processId = 0;
};

std::optional<Child> Start(const std::wstring& path, const std::wstring& arguments) {
    std::wstring commandLine = L"\"" + path + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION information{};
    if (!::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &information)) {
        std::fprintf(stderr, "could not start %ls: error %lu\n", path.c_str(), ::GetLastError());
        return std::nullopt;
    }
    const UniqueKernelHandle thread{information.hThread};
    return Child{UniqueKernelHandle{information.hProcess}, information.dwProcessId};
}

HWND MainWindowOf(DWORD processId) {
    for (HWND found = ::FindWindowW(ClassName, nullptr); found;
         found = ::FindWindowExW(nullptr, found, ClassName, nullptr)) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(found, &owner);
        if (owner == processId) return found;
    }
    return nullptr;
}

struct WindowRun {
    double visibleMs = 0;
    double paintedMs = 0;
    double exitAfterCloseMs = 0;
};

std::optional<WindowRun> RunWindowed(const std::wstring& program, const ScreenDc& screen) {
    const Stopwatch clock;
    std::optional<Child> child = Start(program, L"--preview");
    if (!child) return std::nullopt;
    WindowRun run;
    HWND window = nullptr;
    while (!window || !::IsWindowVisible(window)) {
        if (clock.Ms() > GiveUpMs || ::WaitForSingleObject(child->process.Get(), 0) == WAIT_OBJECT_0) {
            std::fprintf(stderr, "no visible window of the class KorvaneBootstrap\n");
            ::TerminateProcess(child->process.Get(), 1);
            return std::nullopt;
        }
        if (!window) window = MainWindowOf(child->processId);
        if (!window || !::IsWindowVisible(window)) ::Sleep(1);
    }
    run.visibleMs = clock.Ms();
    // Taken while the window exists: the check after the end needs them too.
    POINT background = BackgroundPoint;
    POINT track = TrackPoint;
    ::ClientToScreen(window, &background);
    ::ClientToScreen(window, &track);
    while (screen.At(background) != BackgroundColour || screen.At(track) != TrackColour) {
        if (clock.Ms() > GiveUpMs) {
            std::fprintf(stderr, "the window was never painted on the screen\n");
            ::TerminateProcess(child->process.Get(), 1);
            return std::nullopt;
        }
        ::Sleep(1);
    }
    run.paintedMs = clock.Ms();

    const Stopwatch closing;
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    if (::WaitForSingleObject(child->process.Get(), static_cast<DWORD>(GiveUpMs)) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "the program did not end after WM_CLOSE\n");
        ::TerminateProcess(child->process.Get(), 1);
        return std::nullopt;
    }
    run.exitAfterCloseMs = closing.Ms();

    // The next run would take a stale picture for its own window.
    const Stopwatch clearing;
    while (screen.At(track) == TrackColour) {
        if (clearing.Ms() > 1000) {
            std::fprintf(stderr, "the screen still shows the closed window\n");
            return std::nullopt;
        }
        ::Sleep(1);
    }
    return run;
}

std::optional<double> RunTrivial(const std::wstring& program) {
    const Stopwatch clock;
    std::optional<Child> child = Start(program, L"");
    if (!child) return std::nullopt;
    if (::WaitForSingleObject(child->process.Get(), static_cast<DWORD>(GiveUpMs)) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "the trivial program did not end\n");
        ::TerminateProcess(child->process.Get(), 1);
        return std::nullopt;
    }
    return clock.Ms();
}

void Report(const char* name, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const std::size_t n = ms.size();
    const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    std::printf("%-44s median %7.1f ms   min %7.1f   max %7.1f\n", name, median, ms.front(), ms.back());
}

int Run(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_startup PROGRAM TRIVIAL [RUNS]\n");
        return 2;
    }
    const std::wstring program = argv[1];
    const std::wstring trivial = argv[2];
    const int runs = argc > 3 ? std::max(1, _wtoi(argv[3])) : 20;
    const ScreenDc screen;

    // One start of each first, uncounted: it brings the executables and the
    // DLLs they load into the page cache and the prefix's state into memory.
    if (!RunWindowed(program, screen) || !RunTrivial(trivial)) return 1;

    std::vector<double> visible, painted, exitAfterClose, trivialMs;
    for (int i = 0; i < runs; ++i) {
        const std::optional<WindowRun> run = RunWindowed(program, screen);
        if (!run) return 1;
        visible.push_back(run->visibleMs);
        painted.push_back(run->paintedMs);
        exitAfterClose.push_back(run->exitAfterCloseMs);
    }
    for (int i = 0; i < runs; ++i) {
        const std::optional<double> ms = RunTrivial(trivial);
        if (!ms) return 1;
        trivialMs.push_back(*ms);
    }

    std::printf("%d runs each, after one uncounted start of each program\n", runs);
    Report("start to window visible:", visible);
    Report("start to window on screen (painted):", painted);
    Report("WM_CLOSE to process end:", exitAfterClose);
    Report("trivial console program, start to end:", trivialMs);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return Run(argc, argv); }
