#pragma once

#include <string>
#include <string_view>

namespace Korvane::Shared {

// The absolute, normalised Windows form of a path (GetFullPathNameW): made
// absolute against the current directory, separators turned into "\", "." and
// ".." resolved. Platform errors pass through.
std::wstring FullPath(std::wstring_view path);

// The form of a full path to hand to the file functions, so that paths longer
// than MAX_PATH work: "C:\x" becomes "\\?\C:\x" and "\\server\share\x"
// becomes "\\?\UNC\server\share\x". Paths already in that form, and relative
// ones, are returned unchanged.
std::wstring ExtendedPath(std::wstring_view fullPath);

// How much of a full path names its volume or share, the part that has no
// parent and that no directory creation can make: "C:\", "\\server\share",
// and the same behind a "\\?\" or "\\.\" prefix; 0 for a relative path.
std::size_t RootLength(std::wstring_view path);

}  // namespace Korvane::Shared
