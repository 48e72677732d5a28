#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Korvane::Shared {

// The guard between release data and the file system. Release-relative paths
// use "/" separators; lengths and characters count UTF-16 code units.
namespace SafePath {

// The reserved device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9), compared
// ordinally without regard to case.
bool IsReservedName(std::wstring_view stem);

// True for U+0000 to U+001F and for < > " | ? *.
bool IsForbiddenPathChar(wchar_t c) noexcept;

// Accepts a release-relative path and returns the very same text, or raises the
// invalid-data error "Unsafe path". An absent path is refused too.
const std::wstring& Relative(const std::wstring& path);
const std::wstring& Relative(const std::optional<std::wstring>& path);

// The full path of `relativePath` below `root`, with "\" separators; raises
// "Unsafe path", "Path escaped root" or "Symbolic link or junction rejected".
std::wstring Under(const std::wstring& root, const std::wstring& relativePath);

// Raises "Symbolic link or junction rejected" when the path or any directory
// above it, up to the volume or share root, is a link or other reparse point.
void AssertNoLinks(const std::wstring& path);

}  // namespace SafePath
}  // namespace Korvane::Shared
