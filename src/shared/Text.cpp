#include "shared/Text.h"

#include <windows.h>

#include <functional>

namespace Korvane::Shared {

std::wstring Utf8ToWide(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, result.data(), length);
    return result;
}

std::string WideToUtf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, result.data(), length, nullptr, nullptr);
    return result;
}

namespace {

bool StartsWith(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> mark) {
    if (bytes.size() < mark.size()) return false;
    std::size_t i = 0;
    for (std::uint8_t b : mark)
        if (bytes[i++] != b) return false;
    return true;
}

// UTF-16 or UTF-32 code units of either byte order, joined into UTF-16.
std::wstring DecodeUnits(std::span<const std::uint8_t> bytes, std::size_t width, bool bigEndian) {
    std::wstring result;
    result.reserve(bytes.size() / width * (width == 4 ? 2 : 1));
    for (std::size_t i = 0; i + width <= bytes.size(); i += width) {
        std::uint32_t unit = 0;
        for (std::size_t k = 0; k < width; ++k) {
            const std::uint32_t b = bytes[i + k];
            unit |= bigEndian ? b << (8 * (width - 1 - k)) : b << (8 * k);
        }
        if (width == 2) {
            result.push_back(static_cast<wchar_t>(unit));
        } else if (unit >= 0x10000 && unit <= 0x10FFFF) {
            unit -= 0x10000;
            result.push_back(static_cast<wchar_t>(0xD800 + (unit >> 10)));
            result.push_back(static_cast<wchar_t>(0xDC00 + (unit & 0x3FF)));
        } else if (unit > 0x10FFFF || (unit >= 0xD800 && unit <= 0xDFFF)) {
            result.push_back(L'\xFFFD');
        } else {
            result.push_back(static_cast<wchar_t>(unit));
        }
    }
    if (bytes.size() % width != 0) result.push_back(L'\xFFFD');
    return result;
}

}  // namespace

std::wstring DecodeText(std::span<const std::uint8_t> bytes) {
    // The four-byte marks first: FF FE 00 00 would otherwise read as UTF-16.
    if (StartsWith(bytes, {0xFF, 0xFE, 0x00, 0x00})) return DecodeUnits(bytes.subspan(4), 4, false);
    if (StartsWith(bytes, {0x00, 0x00, 0xFE, 0xFF})) return DecodeUnits(bytes.subspan(4), 4, true);
    if (StartsWith(bytes, {0xEF, 0xBB, 0xBF})) bytes = bytes.subspan(3);
    else if (StartsWith(bytes, {0xFF, 0xFE})) return DecodeUnits(bytes.subspan(2), 2, false);
    else if (StartsWith(bytes, {0xFE, 0xFF})) return DecodeUnits(bytes.subspan(2), 2, true);
    return Utf8ToWide({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::wstring DecimalText(std::int64_t value) {
    if (value >= 0) return std::to_wstring(value);
    // The system keeps a sign of a few code units; one that does not fit here
    // counts as none.
    wchar_t sign[8] = {};
    const bool known = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SNEGATIVESIGN, sign, 8) > 1;
    const std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(value);
    return (known ? std::wstring(sign) : std::wstring(L"-")) + std::to_wstring(magnitude);
}

std::wstring UpperOrdinal(std::wstring_view text) {
    std::wstring result(text);
    if (result.empty()) return result;
    // The invariant locale's simple mapping keeps every code unit in place
    // (a lone surrogate stays as it is), so lengths never change.
    ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), static_cast<int>(text.size()),
                    result.data(), static_cast<int>(result.size()), nullptr, nullptr, 0);
    return result;
}

bool EqualsOrdinalIgnoreCase(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && UpperOrdinal(a) == UpperOrdinal(b);
}

std::size_t OrdinalIgnoreCaseHash::operator()(std::wstring_view text) const {
    return std::hash<std::wstring>{}(UpperOrdinal(text));
}

}  // namespace Korvane::Shared
