/*
 * Checks the bootstrap window pixel by pixel on the screen. Each test puts a state into Program's
 * static members through Show, which has the window handle it and returns a screenshot once the
 * picture has settled. The tests then read single pixels, count colours in an area, or compare an
 * area with another screenshot or with a reference text from Screenshot::OfText. Successive Show
 * calls paint into the same window, so leftovers of an earlier state would be visible until
 * RecreateWindows makes new windows.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "Program.h"
#include "WindowTestSupport.h"
#include "installer/ReleaseDescription.h"
#include "shared/Text.h"

namespace Korvane::Testing {
namespace {

using Shared::WideToUtf8;

// The right and bottom edges are excluded, as usual for a RECT: an area from 0 to 10 contains 9
// but not 10.
bool Inside(const RECT& area, int x, int y) {
    return x >= area.left && x < area.right && y >= area.top && y < area.bottom;
}

class WindowPaint : public BootstrapWindowTest {
protected:
    // Shows the state as the background work does, and waits until the
    // screen has it.
    Screenshot Show(int percent, bool failed, const std::wstring& status = InitialStatus) {
        // The state has to be in place before the message goes out, since the window reads it
        // while handling the message. SendMessageW returns only after that, and UpdateWindow then
        // paints without waiting for a message loop.
        Program::_percent = percent;
        Program::_failed = failed;
        Program::_status.store(std::make_shared<const std::wstring>(status));
        ::SendMessageW(Program::_window, WM_STATUS_UPDATE, 0, 0);
        ::UpdateWindow(Program::_window);
        // Wine hands painted pixels to the display a little later: wait
        // until two pictures in a row agree.
        PumpMessages(100);
        Screenshot shot = Screenshot::OfClientArea(Program::_window);
        // Up to 20 further pictures, about two seconds in all. If no two in a row agree, the
        // newest one is returned and the caller's checks decide.
        for (int attempt = 0; attempt < 20; ++attempt) {
            PumpMessages(100);
            Screenshot next = Screenshot::OfClientArea(Program::_window);
            const RECT all{0, 0, shot.Width(), shot.Height()};
            if (next.SameIn(shot, all)) break;
            shot = std::move(next);
        }
        return shot;
    }
};

TEST_F(WindowPaint, DrawsEveryElementOnTheBackground) {
    struct Case {
        int percent;
        int right;
    };
    // The right edges follow 36 + 508 * percent / 100, with the fraction dropped: 33 % gives
    // 167.64, so 167 and an edge at 203; 99 % gives 502.92, so 502 and an edge at 538.
    for (const Case& c : {Case{0, 36}, Case{1, 41}, Case{33, 203}, Case{50, 290}, Case{99, 538}, Case{100, 544}}) {
        SCOPED_TRACE(testing::Message() << c.percent << " %");
        const Screenshot shot = Show(c.percent, false);
        shot.Save("bar-" + std::to_string(c.percent));
        // A smaller picture ends the test here, before fixed positions are read from it.
        ASSERT_GE(shot.Width(), 562);
        ASSERT_GE(shot.Height(), 380);

        // The bar: fill up to its right edge, the track after it, nothing
        // around it.
        for (int y = TrackPlace.top; y < TrackPlace.bottom; ++y) {
            for (int x = TrackPlace.left; x < TrackPlace.right; ++x) {
                const COLORREF expected = x < c.right ? FillColour : TrackColour;
                // An assertion that ends the test, so a misplaced bar reports its first wrong
                // pixel and not thousands of them.
                ASSERT_EQ(Describe(shot.At(x, y)), Describe(expected)) << "at " << x << ", " << y;
            }
        }

        // The painted texts in their colour, the status line in its own, and
        // the background everywhere else.
        for (const RECT& text : {TitlePlace, TaglinePlace, CloseGlyphPlace, FooterPlace}) {
            EXPECT_GT(shot.Count(text, PaintedTextColour), 0) << "text at " << text.left << ", " << text.top;
            // A range between two colours is allowed because smoothed glyph edges blend the text
            // with its background.
            EXPECT_EQ(shot.CountNotBetween(text, BackgroundColour, PaintedTextColour), 0)
                << "text at " << text.left << ", " << text.top << " on another background";
        }
        EXPECT_GT(shot.Count(StatusLinePlace, StatusTextColour), 20);
        EXPECT_EQ(shot.CountNotBetween(StatusLinePlace, BackgroundColour, StatusTextColour), 0);
        // The last pixel inside the area, as right and bottom are excluded.
        EXPECT_EQ(Describe(shot.At(StatusLinePlace.right - 1, StatusLinePlace.bottom - 1)), Describe(BackgroundColour));
        int stray = 0;
        for (int y = 0; y < shot.Height(); ++y) {
            for (int x = 0; x < shot.Width(); ++x) {
                bool element = false;
                for (const RECT& area :
                     {TitlePlace, TaglinePlace, CloseGlyphPlace, StatusLinePlace, TrackPlace, FooterPlace}) {
                    element = element || Inside(area, x, y);
                }
                // Stray pixels are counted and checked once after the loops, so a wrong background
                // gives one failure with its extent.
                if (!element && shot.At(x, y) != BackgroundColour) ++stray;
            }
        }
        EXPECT_EQ(stray, 0) << "pixels other than the background outside every element";
    }
}

TEST_F(WindowPaint, FooterChangeLeavesNoTraceOfTheOldText) {
    // These three states go through one window in turn, so a footer drawn over the old one without
    // clearing it would differ from the fresh paints below.
    const Screenshot atFive = Show(5, false);
    const Screenshot atTwelve = Show(12, false);
    const Screenshot failed = Show(12, true, FailurePrefix + L"Неполный выпуск");
    failed.Save("failed");

    RecreateWindows();
    const Screenshot freshTwelve = Show(12, false);
    RecreateWindows();
    // The percent differs from the 12 of the earlier failure on purpose: the footers must still
    // match while the bars must not.
    const Screenshot freshFailed = Show(90, true, FailurePrefix + L"Неполный выпуск");

    // Without this, a footer that never changes could pass the comparison with the fresh paint.
    EXPECT_FALSE(atTwelve.SameIn(atFive, FooterPlace)) << "the footer did not change at all";
    EXPECT_TRUE(atTwelve.SameIn(freshTwelve, FooterPlace)) << "the footer at 12 % differs from a first paint at 12 %";
    // The failure text does not depend on the percent; the bar still does.
    EXPECT_TRUE(failed.SameIn(freshFailed, FooterPlace)) << "the failure footer differs from a first paint of it";
    EXPECT_FALSE(failed.SameIn(freshFailed, TrackPlace));
    EXPECT_TRUE(failed.SameIn(atTwelve, TrackPlace)) << "the bar changed when the work failed";
    EXPECT_FALSE(failed.SameIn(atTwelve, StatusLinePlace));
}

TEST_F(WindowPaint, TitleTaglineAndCrossReadAsDrawn) {
    const Screenshot shot = Show(0, false);
    // Members left out of an entry keep the defaults of Screenshot::Text, as for the tagline.
    const Screenshot::Text texts[] = {
        {L"KORVANE", TitlePlace, 65, FW_EXTRABOLD},
        {L"Ваши миры начинаются здесь.\nЗагружаем и проверяем необходимые файлы.", TaglinePlace},
        {L"\u00D7", CloseGlyphPlace, 20, FW_NORMAL, DT_CENTER},
    };
    for (const Screenshot::Text& text : texts) {
        SCOPED_TRACE(WideToUtf8(text.text));
        // The reference has the size of the screenshot, so the same rectangle names the same
        // pixels in both.
        const Screenshot expected = Screenshot::OfText(shot.Width(), shot.Height(), text);
        EXPECT_TRUE(shot.SameIn(expected, text.place));
    }
}

TEST_F(WindowPaint, FooterReadsThePercentAndTheHostOrTheFailureAdvice) {
    struct Case {
        int percent;
        bool failed;
        std::wstring footer;
    };
    const std::wstring host = NativeBootstrap::UpdateServiceHost();
    // The failure case has a percent of 64 that must not appear in its footer.
    const Case cases[] = {{0, false, L"0% \u00B7 " + host},
                          {7, false, L"7% \u00B7 " + host},
                          {100, false, L"100% \u00B7 " + host},
                          {64, true, FailureFooter}};
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.footer));
        const Screenshot shot = Show(c.percent, c.failed);
        const Screenshot expected = Screenshot::OfText(shot.Width(), shot.Height(), {c.footer, FooterPlace});
        EXPECT_TRUE(shot.SameIn(expected, FooterPlace)) << "the footer does not read as expected";
    }
}

}  // namespace
}  // namespace Korvane::Testing
