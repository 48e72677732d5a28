#include "shared/FileSystem.h"

#include <windows.h>

#include "shared/Error.h"

namespace Korvane::Shared {

std::wstring FullPath(std::wstring_view path) {
    // The platform takes a NUL-terminated text: one with a NUL inside would be
    // resolved only up to it, so it is refused as the platform refuses a bad name.
    if (path.find(L'\0') != std::wstring_view::npos) ThrowWin32(ERROR_INVALID_NAME, ErrorKind::Argument);
    const std::wstring input(path);
    std::wstring result(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFullPathNameW(input.c_str(), static_cast<DWORD>(result.size()), result.data(), nullptr);
        if (length == 0) ThrowLastError(ErrorKind::Argument);
        if (length < result.size()) {
            result.resize(length);
            return result;
        }
        result.resize(length);
    }
}

std::wstring ExtendedPath(std::wstring_view fullPath) {
    if (fullPath.starts_with(L"\\\\?\\") || fullPath.starts_with(L"\\\\.\\")) return std::wstring(fullPath);
    if (fullPath.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + std::wstring(fullPath.substr(2));
    if (fullPath.size() >= 3 && fullPath[1] == L':' && fullPath[2] == L'\\') return L"\\\\?\\" + std::wstring(fullPath);
    return std::wstring(fullPath);
}

}  // namespace Korvane::Shared
