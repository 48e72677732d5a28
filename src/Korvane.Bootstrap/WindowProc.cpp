#include <windowsx.h>

#include <cstdint>
#include <string>

#include "GdiObjects.h"
#include "Program.h"
#include "installer/ReleaseDescription.h"

namespace {

using Korvane::Bootstrap::PaintScope;
using Korvane::Bootstrap::SelectedObject;
using Korvane::Bootstrap::UniqueBrush;
using Korvane::Bootstrap::UniqueFont;

constexpr COLORREF StatusTextColour = RGB(229, 229, 238);
constexpr COLORREF PaintedTextColour = RGB(172, 187, 238);
constexpr COLORREF TrackColour = RGB(45, 53, 69);
constexpr COLORREF FillColour = RGB(169, 136, 216);

// The drag band, counted from the window's outer edge.
constexpr int DragBandHeight = 64;
constexpr int DragBandWidth = 526;

UniqueFont CreatePaintFont(int height, int weight) {
    return UniqueFont{::CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Segoe UI")};
}

void Draw(HDC dc, const wchar_t* text, RECT place, UINT format) { ::DrawTextW(dc, text, -1, &place, format); }

void Fill(HDC dc, RECT place, COLORREF colour) {
    const UniqueBrush brush{::CreateSolidBrush(colour)};
    ::FillRect(dc, &place, brush.Get());
}

// The client area is only erased by the class brush; a paint draws every
// element over it from the state of this moment.
void Paint(HWND window) {
    const PaintScope paint(window);
    const HDC dc = paint.Dc();
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, PaintedTextColour);
    {
        const UniqueFont titleFont = CreatePaintFont(65, FW_EXTRABOLD);
        const SelectedObject selected(dc, titleFont.Get());
        Draw(dc, L"KORVANE", {36, 65, 545, 140}, 0);
    }
    const UniqueFont bodyFont = CreatePaintFont(20, FW_NORMAL);
    const SelectedObject selected(dc, bodyFont.Get());
    Draw(dc, L"Ваши миры начинаются здесь.\nЗагружаем и проверяем необходимые файлы.", {36, 155, 545, 220}, 0);
    Draw(dc, L"\u00D7", {526, 16, 562, 48}, DT_CENTER);

    Fill(dc, {36, 300, 544, 312}, TrackColour);
    const int percent = Program::_percent;
    const int right = 36 + percent * 508 / 100;
    Fill(dc, {36, 300, right, 312}, FillColour);

    const std::wstring footer = Program::_failed
                                    ? std::wstring(L"Закройте окно и повторите попытку позже.")
                                    : std::to_wstring(percent) + L"% \u00B7 " +
                                          Korvane::NativeBootstrap::UpdateServiceHost();
    Draw(dc, footer.c_str(), {36, 345, 545, 380}, 0);
}

LRESULT HitTest(HWND window, LPARAM lParam) {
    RECT rect{};
    ::GetWindowRect(window, &rect);
    // Screen coordinates left of or above the primary screen are negative.
    const int x = GET_X_LPARAM(lParam);
    const int y = GET_Y_LPARAM(lParam);
    if (y - rect.top >= DragBandHeight) return HTCLIENT;
    if (x - rect.left >= DragBandWidth) return HTCLIENT;
    return HTCAPTION;
}

bool InCloseArea(LPARAM lParam) {
    const auto bits = static_cast<std::uintptr_t>(lParam);
    return (bits & 0xFFFF) > 526 && (bits >> 16) < 64;
}

// Cancels first: the background hears of the close before the window goes.
void Close(HWND window) {
    Program::_cancellation.request_stop();
    ::DestroyWindow(window);
}

}  // namespace

LRESULT CALLBACK Program::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_STATUS_UPDATE) {
        const std::shared_ptr<const std::wstring> status = _status.load();
        ::SetWindowTextW(_statusLabel, status->c_str());
        ::InvalidateRect(window, nullptr, TRUE);
        return 0;
    }
    if (message == WM_LBUTTONUP && InCloseArea(lParam)) {
        Close(window);
        return 0;
    }
    switch (message) {
    case WM_CLOSE:
        Close(window);
        return 0;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    case WM_NCHITTEST:
        return HitTest(window, lParam);
    case WM_CTLCOLORSTATIC: {
        const auto dc = reinterpret_cast<HDC>(wParam);
        ::SetTextColor(dc, StatusTextColour);
        ::SetBkColor(dc, BackgroundColour);
        return reinterpret_cast<LRESULT>(_backgroundBrush);
    }
    case WM_PAINT:
        Paint(window);
        return 0;
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}
