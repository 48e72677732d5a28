#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Program.h"
#include "WindowTestSupport.h"
#include "shared/PlatformMessage.h"
#include "shared/Text.h"

namespace Korvane::Testing {
namespace {

using Shared::WideToUtf8;

using BackgroundWork = BootstrapWindowTest;

// This test program carries no "public.pem" resource, so the real installer
// fails at once: the window must keep the failure on screen and stay open.
TEST_F(BackgroundWork, InstallerFailureStaysOnScreen) {
    const HWND window = Program::_window;
    std::thread background(&Program::Download);
    background.join();
    PumpMessages(200);

    EXPECT_TRUE(Program::_failed);
    const std::wstring status = *Program::_status.load();
    EXPECT_EQ(WideToUtf8(status.substr(0, FailurePrefix.size())), WideToUtf8(FailurePrefix));
    EXPECT_EQ(WideToUtf8(WindowText(Program::_statusLabel)), WideToUtf8(status));
    EXPECT_TRUE(::IsWindow(window)) << "a failure closed the window";
    EXPECT_FALSE(Program::_cancellation.stop_requested());
    RecordProperty("failure_text", WideToUtf8(status));
}

// No thread pool refuses work on demand: this submit fails as an exhausted
// one would, and the window must say so instead of waiting for good.
TEST_F(BackgroundWork, WorkThePoolDoesNotTakeIsShownAsAFailure) {
    Program::StartDownload([](PTP_SIMPLE_CALLBACK, void*, PTP_CALLBACK_ENVIRON) -> BOOL {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    });
    PumpMessages(200);

    EXPECT_TRUE(Program::_failed);
    const std::wstring expected = FailurePrefix + Shared::PlatformMessage(ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(WideToUtf8(*Program::_status.load()), WideToUtf8(expected));
    EXPECT_EQ(WideToUtf8(WindowText(Program::_statusLabel)), WideToUtf8(expected));
    EXPECT_TRUE(::IsWindow(Program::_window));
}

}  // namespace
}  // namespace Korvane::Testing
