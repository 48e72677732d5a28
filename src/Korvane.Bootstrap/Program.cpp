#include "Program.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>

#include "installer/Installer.h"
#include "shared/Error.h"
#include "shared/PlatformMessage.h"
#include "shared/Text.h"

// Set up in this order when the program starts, and never released: the class
// and every WM_CTLCOLORSTATIC answer use the brush while the window exists, and
// the background work may still touch the source and the text while the
// process is ending.
const HBRUSH Program::_backgroundBrush = ::CreateSolidBrush(BackgroundColour);
std::stop_source& Program::_cancellation = *new std::stop_source();
std::atomic<std::shared_ptr<const std::wstring>>& Program::_status =
    *new std::atomic<std::shared_ptr<const std::wstring>>(
        std::make_shared<const std::wstring>(L"Подготавливаем KORVANE\u2026"));

namespace {

using Korvane::NativeBootstrap::ProgressCallback;
using Korvane::Shared::Error;
using Korvane::Shared::ErrorKind;

constexpr wchar_t ClassName[] = L"KorvaneBootstrap";
constexpr int WindowWidth = 580;
constexpr int WindowHeight = 400;
constexpr DWORD WindowStyle = WS_POPUP | WS_VISIBLE | WS_BORDER;
constexpr DWORD StatusLineStyle = WS_CHILD | WS_VISIBLE | SS_LEFT;
static_assert(WindowStyle == 0x90800000 && StatusLineStyle == 0x50000000);

void CALLBACK RunDownload(PTP_CALLBACK_INSTANCE, void*) { Program::Download(); }

void ShowFailure(const std::wstring& message) noexcept {
    try {
        Program::_failed = true;
        Program::_status.store(std::make_shared<const std::wstring>(L"Не удалось подготовить лаунчер.\n" + message));
        ::PostMessageW(Program::_window, WM_STATUS_UPDATE, 0, 0);
    } catch (...) {
        // Nobody observes the background work: a failure here ends it quietly.
    }
}

}  // namespace

void Program::Main(const std::vector<std::wstring>& args) {
    CreateWindows();
    // Without a main window nothing could ever post the quit message: the
    // loop would wait for good while the installer ran unseen.
    if (!_window) return;
    if (std::find(args.begin(), args.end(), L"--preview") == args.end()) StartDownload();
    RunMessageLoop();
}

void Program::StartDownload(SubmitFunction submit) {
    // Queued only now that both handles are stored: queueing publishes them
    // to the pool thread. A pool that takes no work would leave the window
    // waiting for good; it shows why instead.
    if (!submit(RunDownload, nullptr, nullptr)) ShowFailure(Korvane::Shared::PlatformMessage(::GetLastError()));
}

void Program::CreateWindows() {
    ::InitCommonControls();
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const HCURSOR cursor = ::LoadCursorW(nullptr, IDC_ARROW);

    WNDCLASSW windowClass{};
    windowClass.style = 0;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = cursor;
    windowClass.hbrBackground = _backgroundBrush;
    windowClass.lpszClassName = ClassName;
    ::RegisterClassW(&windowClass);

    // Centred on the primary screen and never clamped: a smaller screen lets
    // the window overhang it on both sides.
    const int x = (::GetSystemMetrics(SM_CXSCREEN) - WindowWidth) / 2;
    const int y = (::GetSystemMetrics(SM_CYSCREEN) - WindowHeight) / 2;
    _window = ::CreateWindowExW(0, ClassName, L"KORVANE", WindowStyle, x, y, WindowWidth, WindowHeight, nullptr,
                                nullptr, instance, nullptr);
    const std::shared_ptr<const std::wstring> status = _status.load();
    _statusLabel = ::CreateWindowExW(0, L"STATIC", status->c_str(), StatusLineStyle, 36, 238, 510, 50, _window,
                                     nullptr, instance, nullptr);
}

void Program::RunMessageLoop() {
    MSG message{};
    // -1 is an error, not a message: it ends the loop as the quit message does.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

void Program::Download() noexcept {
    try {
        // Lives as long as the process, as the installer's workers may hold it.
        static const ProgressCallback& progress = *new ProgressCallback(&Program::ReportProgress);
        const std::stop_token token = _cancellation.get_token();
        Korvane::NativeBootstrap::Installer::RunAsync(progress, token);
        ::PostMessageW(_window, WM_CLOSE, 0, 0);
    } catch (const Error& error) {
        // A cancellation, whether the window's or an expired HTTP time limit,
        // leaves the window as it is.
        if (error.Kind() != ErrorKind::Cancelled) ShowFailure(error.Message());
    } catch (const std::exception& error) {
        ShowFailure(Korvane::Shared::Utf8ToWide(error.what()));
    } catch (...) {
        ShowFailure(L"");
    }
}

void Program::ReportProgress(const std::wstring& status, int percent) {
    _status.store(std::make_shared<const std::wstring>(status));
    _percent = percent;
    ::PostMessageW(_window, WM_STATUS_UPDATE, 0, 0);
}
