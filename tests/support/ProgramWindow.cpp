#include "ProgramWindow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <wincodec.h>

#include "TestSupport.h"
#include "shared/Text.h"

namespace Korvane::Testing {

std::wstring WindowText(HWND window) {
    const int length = ::GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = ::GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(copied));
    return text;
}


namespace {

// A COM interface pointer released once.
template <typename Interface>
class ComPointer {
public:
    ComPointer() = default;
    ComPointer(const ComPointer&) = delete;
    ComPointer& operator=(const ComPointer&) = delete;
    ~ComPointer() {
        if (pointer_) pointer_->Release();
    }
    Interface** Put() { return &pointer_; }
    Interface* Get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }

private:
    Interface* pointer_ = nullptr;
};

}  // namespace

Screenshot Screenshot::OfClientArea(HWND window) {
    RECT client{};
    ::GetClientRect(window, &client);
    POINT origin{0, 0};
    ::ClientToScreen(window, &origin);

    Screenshot shot;
    shot.width_ = client.right;
    shot.height_ = client.bottom;
    shot.pixels_.resize(static_cast<std::size_t>(shot.width_) * static_cast<std::size_t>(shot.height_));

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = shot.width_;
    info.bmiHeader.biHeight = -shot.height_;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HDC screen = ::GetDC(nullptr);
    const HDC memory = ::CreateCompatibleDC(screen);
    const HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ previous = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, shot.width_, shot.height_, screen, origin.x, origin.y, SRCCOPY);
    ::GdiFlush();
    std::memcpy(shot.pixels_.data(), bits, shot.pixels_.size() * sizeof(std::uint32_t));
    ::SelectObject(memory, previous);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return shot;
}

Screenshot Screenshot::OfText(int width, int height, const Text& text) {
    Screenshot shot;
    shot.width_ = width;
    shot.height_ = height;
    shot.pixels_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HDC memory = ::CreateCompatibleDC(nullptr);
    const HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ previousBitmap = ::SelectObject(memory, bitmap);
    const HBRUSH background = ::CreateSolidBrush(BackgroundColour);
    const RECT all{0, 0, width, height};
    ::FillRect(memory, &all, background);
    ::DeleteObject(background);
    const HFONT font = ::CreateFontW(text.fontHeight, 0, 0, 0, text.fontWeight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                                     L"Segoe UI");
    const HGDIOBJ previousFont = ::SelectObject(memory, font);
    ::SetBkMode(memory, TRANSPARENT);
    ::SetTextColor(memory, PaintedTextColour);
    RECT place = text.place;
    ::DrawTextW(memory, text.text.c_str(), -1, &place, text.format);
    ::GdiFlush();
    std::memcpy(shot.pixels_.data(), bits, shot.pixels_.size() * sizeof(std::uint32_t));
    ::SelectObject(memory, previousFont);
    ::DeleteObject(font);
    ::SelectObject(memory, previousBitmap);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    return shot;
}

COLORREF Screenshot::At(int x, int y) const {
    const std::uint32_t pixel = pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                                        static_cast<std::size_t>(x)];
    return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
}

int Screenshot::Count(const RECT& area, COLORREF colour) const {
    int count = 0;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) count += At(x, y) == colour ? 1 : 0;
    }
    return count;
}

int Screenshot::CountNotBetween(const RECT& area, COLORREF a, COLORREF b) const {
    const auto between = [](BYTE value, BYTE one, BYTE other) {
        return value >= std::min(one, other) && value <= std::max(one, other);
    };
    int count = 0;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            const COLORREF pixel = At(x, y);
            const bool mixed = between(GetRValue(pixel), GetRValue(a), GetRValue(b)) &&
                               between(GetGValue(pixel), GetGValue(a), GetGValue(b)) &&
                               between(GetBValue(pixel), GetBValue(a), GetBValue(b));
            count += mixed ? 0 : 1;
        }
    }
    return count;
}

bool Screenshot::SameIn(const Screenshot& other, const RECT& area) const {
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            if (At(x, y) != other.At(x, y)) return false;
        }
    }
    return true;
}

void Screenshot::Save(const std::string& name) const {
    const std::wstring folder = ToWindowsPath(KORVANE_BINARY_DIR "/screenshots");
    std::filesystem::create_directories(folder);
    const std::wstring path = folder + L"\\" + Shared::Utf8ToWide(name) + L".png";

    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ComPointer<IWICImagingFactory> factory;
    ComPointer<IWICStream> stream;
    ComPointer<IWICBitmapEncoder> encoder;
    ComPointer<IWICBitmapFrameEncode> frame;
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGR;
    const auto stride = static_cast<UINT>(width_) * 4;
    const auto size = static_cast<UINT>(pixels_.size() * sizeof(std::uint32_t));
    const bool saved =
        SUCCEEDED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_PPV_ARGS(factory.Put()))) &&
        SUCCEEDED(factory->CreateStream(stream.Put())) &&
        SUCCEEDED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) &&
        SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Put())) &&
        SUCCEEDED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) &&
        SUCCEEDED(encoder->CreateNewFrame(frame.Put(), nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
        SUCCEEDED(frame->SetSize(static_cast<UINT>(width_), static_cast<UINT>(height_))) &&
        SUCCEEDED(frame->SetPixelFormat(&format)) && format == GUID_WICPixelFormat32bppBGR &&
        SUCCEEDED(frame->WritePixels(static_cast<UINT>(height_), stride, size,
                                     reinterpret_cast<BYTE*>(const_cast<std::uint32_t*>(pixels_.data())))) &&
        SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
    EXPECT_TRUE(saved) << "could not save " << Shared::WideToUtf8(path);
}

std::string Describe(COLORREF colour) {
    char text[32];
    std::snprintf(text, sizeof(text), "RGB(%u, %u, %u)", GetRValue(colour), GetGValue(colour), GetBValue(colour));
    return text;
}

}  // namespace Korvane::Testing
