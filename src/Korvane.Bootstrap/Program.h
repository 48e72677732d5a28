#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

// The private message that tells the window to show `_status`, `_percent` and
// `_failed` again; it carries no data.
inline constexpr UINT WM_STATUS_UPDATE = WM_APP + 1;

// The window's background: the class brush, and behind the status line.
inline constexpr COLORREF BackgroundColour = RGB(16, 20, 33);

// The bootstrap window and the hand-over between it and the background work.
// The window state lives as long as the process: the background work is never
// waited for, so nothing it can still reach is ever destroyed.
class Program {
public:
    Program() = delete;

    // Shows the window, starts the background work unless "--preview" is among
    // `args` (the arguments after the program's own name), and returns once the
    // message loop has ended.
    static void Main(const std::vector<std::wstring>& args);

    // The background work: runs the installer and turns its outcome into
    // window messages. Never raises.
    static void Download() noexcept;

    // The installer's progress callback; called from worker threads, several
    // at once, never on the UI thread.
    static void ReportProgress(const std::wstring& status, int percent);

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // The pieces of Main around the start of the background work.
    static void CreateWindows();
    static void RunMessageLoop();

    // Queues Download on the thread pool through `submit`; a failure to queue
    // it is shown as the installer's failures are.
    using SubmitFunction = BOOL(WINAPI*)(PTP_SIMPLE_CALLBACK, void*, PTP_CALLBACK_ENVIRON);
    static void StartDownload(SubmitFunction submit = &::TrySubmitThreadpoolCallback);

    // The window state. The handles are written on the UI thread before any
    // background work is queued and never again; every other value is
    // exchanged whole, so a reader never sees one half written.
    static inline HWND _window = nullptr;
    static inline HWND _statusLabel = nullptr;
    static const HBRUSH _backgroundBrush;
    static inline std::atomic<int> _percent{0};
    static inline std::atomic<bool> _failed{false};
    static std::stop_source& _cancellation;
    static std::atomic<std::shared_ptr<const std::wstring>>& _status;
};
