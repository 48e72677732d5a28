#include "shared/FileSystem.h"

#include <windows.h>

#include "shared/Error.h"
#include "shared/Text.h"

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

std::size_t RootLength(std::wstring_view path) {
    std::size_t start = 0;
    bool share = false;
    if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) {
        start = 4;
        if (path.size() >= 8 && EqualsOrdinalIgnoreCase(path.substr(4, 4), L"UNC\\")) {
            start = 8;
            share = true;
        }
    } else if (path.starts_with(L"\\\\")) {
        start = 2;
        share = true;
    }
    const std::wstring_view rest = path.substr(start);
    if (share) {
        // The server name and the share name.
        const std::size_t server = rest.find(L'\\');
        if (server == std::wstring_view::npos) return path.size();
        const std::size_t name = rest.find(L'\\', server + 1);
        return name == std::wstring_view::npos ? path.size() : start + name;
    }
    if (rest.size() >= 2 && rest[1] == L':') return start + (rest.size() >= 3 && rest[2] == L'\\' ? 3 : 2);
    if (start == 0) return 0;
    // A volume GUID or a device behind the prefix.
    const std::size_t end = rest.find(L'\\');
    return end == std::wstring_view::npos ? path.size() : start + end + 1;
}

}  // namespace Korvane::Shared
