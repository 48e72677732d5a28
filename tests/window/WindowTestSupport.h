#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Korvane::Testing {

inline const std::wstring InitialStatus = L"Подготавливаем KORVANE\u2026";
inline const std::wstring FailurePrefix = L"Не удалось подготовить лаунчер.\n";

inline constexpr COLORREF BackgroundColour = RGB(16, 20, 33);
inline constexpr COLORREF StatusTextColour = RGB(229, 229, 238);
inline constexpr COLORREF PaintedTextColour = RGB(172, 187, 238);
inline constexpr COLORREF TrackColour = RGB(45, 53, 69);
inline constexpr COLORREF FillColour = RGB(169, 136, 216);

std::wstring WindowText(HWND window);
std::string Narrow(const std::wstring& text);

// Dispatches every message that arrives on this thread for `milliseconds`.
void PumpMessages(DWORD milliseconds);

// Takes a posted quit message off this thread's queue, if there is one.
bool TakeQuitMessage(WPARAM& exitCode);

// The window state as the program starts, and the windows as Main makes them;
// the windows go and the queue is emptied when the test ends.
class BootstrapWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Destroys the windows of the last CreateWindows and makes new ones.
    void RecreateWindows();
};

// Pixels of a window's client area as the screen shows them, in client
// coordinates.
class Screenshot {
public:
    static Screenshot OfClientArea(HWND window);
    // A picture of `width` × `height` on the window background with `text`
    // drawn in "Segoe UI" as the window draws its texts, for comparison.
    struct Text {
        std::wstring text;
        RECT place;
        int fontHeight = 20;
        int fontWeight = FW_NORMAL;
        UINT format = 0;
    };
    static Screenshot OfText(int width, int height, const Text& text);

    int Width() const { return width_; }
    int Height() const { return height_; }
    COLORREF At(int x, int y) const;
    // How many pixels of `colour` lie in the rectangle.
    int Count(const RECT& area, COLORREF colour) const;
    // How many pixels of the rectangle are not a mix of `a` and `b`: text
    // smoothing blends the two, anything else was painted by something else.
    int CountNotBetween(const RECT& area, COLORREF a, COLORREF b) const;
    bool SameIn(const Screenshot& other, const RECT& area) const;

    // Saved as a PNG under the build tree's "screenshots" folder.
    void Save(const std::string& name) const;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> pixels_;  // 0x00RRGGBB, top row first
};

// The colour's name for failure messages.
std::string Describe(COLORREF colour);

}  // namespace Korvane::Testing
