#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// What the bootstrap window shows, and how a test reads it back: its texts,
// colours and places, the status line's text, and the pixels on the screen.
namespace Korvane::Testing {

inline const std::wstring InitialStatus = L"Подготавливаем KORVANE\u2026";
inline const std::wstring FailurePrefix = L"Не удалось подготовить лаунчер.\n";
inline const std::wstring FailureFooter = L"Закройте окно и повторите попытку позже.";

inline constexpr COLORREF BackgroundColour = RGB(16, 20, 33);
inline constexpr COLORREF StatusTextColour = RGB(229, 229, 238);
inline constexpr COLORREF PaintedTextColour = RGB(172, 187, 238);
inline constexpr COLORREF TrackColour = RGB(45, 53, 69);
inline constexpr COLORREF FillColour = RGB(169, 136, 216);

// Client rectangles of the window's elements.
inline constexpr RECT TitlePlace{36, 65, 545, 140};
inline constexpr RECT TaglinePlace{36, 155, 545, 220};
inline constexpr RECT CloseGlyphPlace{526, 16, 562, 48};
inline constexpr RECT StatusLinePlace{36, 238, 546, 288};
inline constexpr RECT TrackPlace{36, 300, 544, 312};
inline constexpr RECT FooterPlace{36, 345, 545, 380};

std::wstring WindowText(HWND window);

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
