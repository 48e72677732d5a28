/*
 * Creates and removes the program's windows around each window test and handles the thread's
 * message queue. SetUp resets Program's shared state before the windows are made; TearDown and
 * RecreateWindows share one clean-up that also empties the queue. These functions act on the
 * calling thread's queue, so they belong on the thread that made the windows.
 */
#include "WindowTestSupport.h"

#include "Program.h"

namespace Korvane::Testing {

void PumpMessages(DWORD milliseconds) {
    const ULONGLONG end = ::GetTickCount64() + milliseconds;
    MSG message{};
    for (;;) {
        // A quit message stays queued for the test to look at.
        while (::PeekMessageW(&message, nullptr, 0, WM_QUIT - 1, PM_REMOVE) ||
               ::PeekMessageW(&message, nullptr, WM_QUIT + 1, 0xFFFFFFFF, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        const ULONGLONG now = ::GetTickCount64();
        // Checked before the subtraction below, which is unsigned. Even with 0 milliseconds the
        // queue is emptied once.
        if (now >= end) return;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    }
}

bool TakeQuitMessage(WPARAM& exitCode) {
    MSG message{};
    if (!::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return false;
    exitCode = message.wParam;
    return true;
}

namespace {

void DestroyProgramWindows() {
    if (Program::_window && ::IsWindow(Program::_window)) ::DestroyWindow(Program::_window);
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // Quit messages are removed but not dispatched, so one left by this window cannot end a
        // later loop.
        if (message.message != WM_QUIT) ::DispatchMessageW(&message);
    }
}

}  // namespace

void BootstrapWindowTest::SetUp() {
    Program::_status.store(std::make_shared<const std::wstring>(InitialStatus));
    Program::_percent = 0;
    Program::_failed = false;
    Program::_cancellation = std::stop_source();
    ::SetLastError(0);
    Program::CreateWindows();
    ASSERT_TRUE(::IsWindow(Program::_window)) << "error " << ::GetLastError();
    ASSERT_TRUE(::IsWindow(Program::_statusLabel));
}

void BootstrapWindowTest::TearDown() { DestroyProgramWindows(); }

void BootstrapWindowTest::RecreateWindows() {
    // Status, percent, failure flag and stop source keep their values.
    DestroyProgramWindows();
    Program::CreateWindows();
    ASSERT_TRUE(::IsWindow(Program::_window));
}

}  // namespace Korvane::Testing
