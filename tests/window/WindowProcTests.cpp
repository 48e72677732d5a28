/*
 * Drives the bootstrap window with messages and real mouse input, and checks its replies, its
 * visible state and the order in which it shuts down. Many tests use SendMessageW, which runs the
 * window procedure on this thread before it returns; others post messages and pump them, or run
 * Program's own loop. CancellationProbe listens on Program::_cancellation to see whether the stop
 * request comes while the window still exists. The fixture gives each test new windows and a new
 * stop source, and a probe has to be made after the source it is to watch.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "Program.h"
#include "WindowTestSupport.h"
#include "shared/Text.h"

namespace Korvane::Testing {
namespace {

using Shared::WideToUtf8;

// Records whether the window still existed when cancellation was requested.
class CancellationProbe {
public:
    // The token is taken from the stop source of this moment; a source assigned to
    // Program::_cancellation later is not watched. The callback runs inside the stop request, on
    // the requesting thread, so IsWindow answers for exactly that point.
    explicit CancellationProbe(HWND window)
        : window_(window), callback_(Program::_cancellation.get_token(), [this] {
              windowAliveAtCancel_ = ::IsWindow(window_) != FALSE;
          }) {}

    // Empty while no cancellation was requested, otherwise whether the window existed at that
    // time.
    std::optional<bool> WindowAliveAtCancel() const { return windowAliveAtCancel_; }

private:
    HWND window_;
    std::optional<bool> windowAliveAtCancel_;
    // Declared last, so the result member exists before the callback can run, which happens during
    // construction if a stop was already requested, and outlives the callback's registration.
    std::stop_callback<std::function<void()>> callback_;
};

using WindowProcedure = BootstrapWindowTest;

TEST_F(WindowProcedure, CreatesTheCentredPopupAndItsStatusLine) {
    // On a screen of 1024 by 768 this gives 222 and 184.
    const int x = (::GetSystemMetrics(SM_CXSCREEN) - 580) / 2;
    const int y = (::GetSystemMetrics(SM_CYSCREEN) - 400) / 2;
    RECT window{};
    ::GetWindowRect(Program::_window, &window);
    EXPECT_EQ(window.left, x);
    EXPECT_EQ(window.top, y);
    EXPECT_EQ(window.right - window.left, 580);
    EXPECT_EQ(window.bottom - window.top, 400);
    EXPECT_EQ(WideToUtf8(WindowText(Program::_window)), "KORVANE");
    EXPECT_TRUE(::IsWindowVisible(Program::_window));
    const auto style = static_cast<DWORD>(::GetWindowLongW(Program::_window, GWL_STYLE));
    EXPECT_EQ(style & (WS_POPUP | WS_BORDER | WS_VISIBLE), WS_POPUP | WS_BORDER | WS_VISIBLE);
    // WS_CAPTION is WS_BORDER together with WS_DLGFRAME. The border is required above, so the
    // absence of WS_DLGFRAME is what rules out a caption.
    EXPECT_EQ(style & (WS_DLGFRAME | WS_SYSMENU | WS_THICKFRAME), 0u) << "no caption, system menu or sizing frame";

    // The rectangle arrives in screen coordinates and is mapped as two points into the client
    // area, so the expected numbers hold wherever the window stands.
    RECT label{};
    ::GetWindowRect(Program::_statusLabel, &label);
    ::MapWindowPoints(nullptr, Program::_window, reinterpret_cast<POINT*>(&label), 2);
    EXPECT_EQ(label.left, 36);
    EXPECT_EQ(label.top, 238);
    EXPECT_EQ(label.right, 546);
    EXPECT_EQ(label.bottom, 288);
    EXPECT_EQ(::GetParent(Program::_statusLabel), Program::_window);
    EXPECT_EQ(WideToUtf8(WindowText(Program::_statusLabel)), WideToUtf8(InitialStatus));
}

TEST_F(WindowProcedure, HitTestDragsByTheTopBandOfTheWindowRectangle) {
    struct Case {
        int dx;
        int dy;
        LRESULT expected;
    };
    // Offsets from the window's top left corner. The drag band is 526 wide and 64 high, so 525, 63
    // is its last point, while 526, 0 and 0, 64 lie just outside.
    const Case cases[] = {{0, 0, HTCAPTION}, {525, 63, HTCAPTION}, {526, 0, HTCLIENT},
                          {0, 64, HTCLIENT}, {579, 399, HTCLIENT}, {300, 30, HTCAPTION}};
    // Reads the window rectangle anew on each call, so the same offsets serve after the move.
    const auto check = [&] {
        RECT window{};
        ::GetWindowRect(Program::_window, &window);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "window at " << window.left << ", " << window.top << "; point "
                                            << c.dx << ", " << c.dy);
            // MAKELPARAM keeps 16 bits of each coordinate. A left edge of -300 travels as 65236,
            // and the window only answers correctly if it reads that back as a signed number.
            const LPARAM point = MAKELPARAM(window.left + c.dx, window.top + c.dy);
            EXPECT_EQ(::SendMessageW(Program::_window, WM_NCHITTEST, 0, point), c.expected);
        }
    };
    check();
    // Left of and above the primary screen the coordinates are negative.
    ::SetWindowPos(Program::_window, nullptr, -300, -20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    check();
}

TEST_F(WindowProcedure, ReleaseInTheCloseAreaCancelsThenDestroys) {
    struct Case {
        int x;
        int y;
        bool closes;
    };
    // Button messages carry client coordinates. The cases sit on both sides of each limit: 527
    // closes and 526 does not, row 63 closes and row 64 does not.
    for (const Case& c : {Case{527, 0, true}, Case{540, 63, true}, Case{526, 10, false}, Case{540, 64, false}}) {
        SCOPED_TRACE(testing::Message() << "release at " << c.x << ", " << c.y);
        // A closing case destroys its window and a stop request cannot be taken back, so each case
        // gets new windows and a new source, both before the probe is made.
        RecreateWindows();
        Program::_cancellation = std::stop_source();
        const HWND window = Program::_window;
        const CancellationProbe probe(window);

        EXPECT_EQ(::SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(c.x, c.y)), 0);

        // A value the window is not expected to send, so the later check for 0 shows that the code
        // came from the quit message.
        WPARAM exitCode = 99;
        if (c.closes) {
            EXPECT_EQ(probe.WindowAliveAtCancel(), std::optional<bool>(true)) << "cancellation came after the window";
            EXPECT_FALSE(::IsWindow(window));
            ASSERT_TRUE(TakeQuitMessage(exitCode)) << "no quit message after the window went";
            EXPECT_EQ(exitCode, 0u);
        } else {
            EXPECT_FALSE(probe.WindowAliveAtCancel().has_value()) << "cancellation was requested";
            EXPECT_TRUE(::IsWindow(window));
            EXPECT_FALSE(TakeQuitMessage(exitCode));
        }
    }
}

TEST_F(WindowProcedure, ClosePostedByTheBackgroundEndsTheMessageLoop) {
    const HWND window = Program::_window;
    const CancellationProbe probe(window);
    std::thread background([] { ::PostMessageW(Program::_window, WM_CLOSE, 0, 0); });
    // Joining first means WM_CLOSE is already in the queue of the window's thread when the loop
    // starts.
    background.join();

    Program::RunMessageLoop();

    EXPECT_EQ(probe.WindowAliveAtCancel(), std::optional<bool>(true)) << "cancellation came after the window";
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_FALSE(::IsWindow(Program::_statusLabel));
}

TEST_F(WindowProcedure, RealClickPressedElsewhereAndReleasedOnTheCrossCloses) {
    const HWND window = Program::_window;
    const CancellationProbe probe(window);
    // The press lies below the drag band and outside the close area; the release lies inside the
    // close area.
    POINT press{200, 150};
    POINT release{545, 30};
    ::ClientToScreen(window, &press);
    ::ClientToScreen(window, &release);

    const auto move = [](POINT to) {
        ::SetCursorPos(to.x, to.y);
        PumpMessages(100);
    };
    const auto button = [](DWORD flag) {
        INPUT input{};
        input.type = INPUT_MOUSE;
        // No movement flag is set, so the button acts wherever the pointer is now. Injected input
        // arrives through the queue and needs pumping.
        input.mi.dwFlags = flag;
        ::SendInput(1, &input, sizeof(input));
        PumpMessages(200);
    };
    move(press);
    POINT cursor{};
    ::GetCursorPos(&cursor);
    // Checked before a button goes down, so a skipped test leaves none held. Another window on top
    // of the point also leads here.
    if (cursor.x != press.x || cursor.y != press.y || ::WindowFromPoint(press) != window) {
        GTEST_SKIP() << "this display does not move the pointer onto the window";
    }
    button(MOUSEEVENTF_LEFTDOWN);
    ASSERT_TRUE(::IsWindow(window)) << "pressing the button outside the close area closed the window";
    move(release);
    button(MOUSEEVENTF_LEFTUP);
    PumpMessages(300);

    EXPECT_FALSE(::IsWindow(window)) << "the release on the cross did not close the window";
    EXPECT_EQ(probe.WindowAliveAtCancel(), std::optional<bool>(true));
}

TEST_F(WindowProcedure, StatusUpdateShowsTheTextOfTheMomentItIsHandled) {
    Program::_status.store(std::make_shared<const std::wstring>(L"Первая строка\nвторая строка"));
    EXPECT_EQ(::SendMessageW(Program::_window, WM_STATUS_UPDATE, 0, 0), 0);
    EXPECT_EQ(WideToUtf8(WindowText(Program::_statusLabel)), "Первая строка\nвторая строка");

    ::PostMessageW(Program::_window, WM_STATUS_UPDATE, 0, 0);
    // The posted message carries no text. The store comes before the pumping, so the handler must
    // find the newer text.
    Program::_status.store(std::make_shared<const std::wstring>(L"Новее"));
    PumpMessages(50);
    EXPECT_EQ(WideToUtf8(WindowText(Program::_statusLabel)), "Новее");
}

TEST_F(WindowProcedure, StaticChildrenGetTheStatusColours) {
    // A memory device context is enough here: the handler sets its colours on the context it is
    // handed, and they can be read back from it.
    const HDC dc = ::CreateCompatibleDC(nullptr);
    const LRESULT brush = ::SendMessageW(Program::_window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                         reinterpret_cast<LPARAM>(Program::_statusLabel));
    EXPECT_EQ(brush, reinterpret_cast<LRESULT>(Program::_backgroundBrush));
    EXPECT_EQ(Describe(::GetTextColor(dc)), Describe(StatusTextColour));
    EXPECT_EQ(Describe(::GetBkColor(dc)), Describe(BackgroundColour));
    ::DeleteDC(dc);
}

// Four workers at once, as the parallel downloads report: every call posts
// its own message, and the window only ever shows a whole text.
TEST_F(WindowProcedure, ConcurrentReportsPostOneMessageEachAndNeverTearText) {
    constexpr int Workers = 4;
    constexpr int ReportsEach = 200;
    std::set<std::string> written;
    std::vector<std::vector<std::wstring>> texts(Workers);
    // All texts exist before the threads start, so the workers only read them. Lengths repeat
    // after 37 reports, so reports 0 and 37 of one worker are equal and the set holds 4 * 37 = 148
    // texts.
    for (int worker = 0; worker < Workers; ++worker) {
        for (int report = 0; report < ReportsEach; ++report) {
            // Lengths differ, so a torn text would not be one of these.
            std::wstring text = L"Подготовка лаунчера \u00B7 " + std::to_wstring(worker) + L" / " +
                                std::wstring(static_cast<std::size_t>(report % 37), L'\u0416');
            written.insert(WideToUtf8(text));
            texts[static_cast<std::size_t>(worker)].push_back(std::move(text));
        }
    }

    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int worker = 0; worker < Workers; ++worker) {
        // The worker number is captured by value because the loop variable moves on; everything
        // else is shared by reference and outlives the threads, which are joined below.
        workers.emplace_back([&, worker] {
            while (!go) std::this_thread::yield();
            for (int report = 0; report < ReportsEach; ++report) {
                Program::ReportProgress(texts[static_cast<std::size_t>(worker)][static_cast<std::size_t>(report)],
                                        report % 101);
            }
        });
    }
    // Releases all workers at about the same time, so that their reports overlap.
    go = true;
    int handled = 0;
    int torn = 0;
    const auto handlePending = [&] {
        MSG message{};
        // Takes status messages only, and looks at the label after each one so that no text in
        // between goes unchecked.
        while (::PeekMessageW(&message, Program::_window, WM_STATUS_UPDATE, WM_STATUS_UPDATE, PM_REMOVE)) {
            ::DispatchMessageW(&message);
            ++handled;
            if (!written.contains(WideToUtf8(WindowText(Program::_statusLabel)))) ++torn;
        }
    };
    // A lost message ends in a failed count after 30 seconds and not in an endless wait.
    const ULONGLONG deadline = ::GetTickCount64() + 30000;
    while (handled < Workers * ReportsEach && ::GetTickCount64() < deadline) {
        handlePending();
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_POSTMESSAGE);
    }
    for (std::thread& worker : workers) worker.join();
    // Nothing can be posted after the joins, so this last pass also catches a message beyond the
    // expected 800.
    handlePending();

    EXPECT_EQ(handled, Workers * ReportsEach);
    EXPECT_EQ(torn, 0);
    // Which text is last depends on how the threads ran, so any one of them will do.
    EXPECT_TRUE(written.contains(WideToUtf8(*Program::_status.load())));
}

}  // namespace
}  // namespace Korvane::Testing
