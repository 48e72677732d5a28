#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Korvane::Shared {

// UTF-8 crosses at the edges; inside, texts are UTF-16. Ill-formed input
// becomes U+FFFD rather than an error.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// A text file read whole: UTF-8 unless a leading byte-order mark names UTF-16
// or UTF-32 (either byte order); the mark is not part of the text.
std::wstring DecodeText(std::span<const std::uint8_t> bytes);

// Decimal digits without grouping, as the user's number format writes an
// integer: a negative value takes the user's negative sign, or "-" where the
// user's settings give an empty one (no sign would read as a positive value).
std::wstring DecimalText(std::int64_t value);

// The culture-independent simple upper-case mapping, code unit by code unit;
// the length never changes. Ordinal case-insensitive comparison compares these.
std::wstring UpperOrdinal(std::wstring_view text);
bool EqualsOrdinalIgnoreCase(std::wstring_view a, std::wstring_view b);

// Keys of a set of texts that ignores letter case.
struct OrdinalIgnoreCaseHash {
    std::size_t operator()(std::wstring_view text) const;
};
struct OrdinalIgnoreCaseEqual {
    bool operator()(std::wstring_view a, std::wstring_view b) const { return EqualsOrdinalIgnoreCase(a, b); }
};

}  // namespace Korvane::Shared
