#pragma once

#include <windows.h>

#include "shared/UniqueHandle.h"

namespace Korvane::Bootstrap {

// Fonts and brushes that a paint creates and deletes.
template <typename Handle>
struct GdiObjectTraits {
    using Pointer = Handle;
    static Pointer Invalid() noexcept { return nullptr; }
    static void Close(Pointer h) noexcept { ::DeleteObject(h); }
};
using UniqueFont = Shared::UniqueHandle<GdiObjectTraits<HFONT>>;
using UniqueBrush = Shared::UniqueHandle<GdiObjectTraits<HBRUSH>>;

// An object selected into a device context for one scope; the object selected
// before comes back when the scope ends, so the owner can delete its object
// afterwards. Declare it after that owner.
class SelectedObject {
public:
    SelectedObject(HDC dc, HGDIOBJ object) noexcept : dc_(dc), previous_(::SelectObject(dc, object)) {}
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;
    ~SelectedObject() { ::SelectObject(dc_, previous_); }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// One BeginPaint and its EndPaint.
class PaintScope {
public:
    explicit PaintScope(HWND window) noexcept : window_(window), dc_(::BeginPaint(window, &paint_)) {}
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;
    ~PaintScope() { ::EndPaint(window_, &paint_); }

    HDC Dc() const noexcept { return dc_; }

private:
    HWND window_;
    PAINTSTRUCT paint_{};
    HDC dc_;
};

}  // namespace Korvane::Bootstrap
