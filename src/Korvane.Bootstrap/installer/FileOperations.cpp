#include "installer/FileOperations.h"

#include <windows.h>

#include "shared/Error.h"
#include "shared/FileSystem.h"
#include "shared/UniqueHandle.h"

namespace Korvane::NativeBootstrap {

using Shared::ErrorKind;

namespace {

constexpr DWORD ReadChunk = 65536;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDirectory(const std::wstring& extendedPath) {
    const DWORD attributes = ::GetFileAttributesW(extendedPath.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

void CreateDirectories(std::wstring_view path) {
    std::wstring fullPath = Shared::FullPath(path);
    while (fullPath.size() > Shared::RootLength(fullPath) && IsSeparator(fullPath.back())) fullPath.pop_back();
    const std::size_t rootLength = Shared::RootLength(fullPath);

    // Walk up to the deepest directory that exists, then make the rest top down.
    std::vector<std::wstring> missing;
    std::wstring current = fullPath;
    while (current.size() > rootLength && !IsDirectory(Shared::ExtendedPath(current))) {
        missing.push_back(current);
        const std::size_t separator = current.find_last_of(L"\\/");
        if (separator == std::wstring::npos || separator < rootLength) break;
        current.resize(separator);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const std::wstring extended = Shared::ExtendedPath(*it);
        if (::CreateDirectoryW(extended.c_str(), nullptr)) continue;
        const DWORD error = ::GetLastError();
        // Another worker may have made the same parent a moment ago.
        if (error == ERROR_ALREADY_EXISTS && IsDirectory(extended)) continue;
        Shared::ThrowWin32(error);
    }
}

bool FileExists(std::wstring_view fullPath) {
    const DWORD attributes = ::GetFileAttributesW(Shared::ExtendedPath(fullPath).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::vector<std::uint8_t> ReadAllBytes(std::wstring_view fullPath, std::stop_token token) {
    Shared::UniqueFile file{::CreateFileW(Shared::ExtendedPath(fullPath).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file) Shared::ThrowLastError();
    std::vector<std::uint8_t> content;
    for (;;) {
        Shared::ThrowIfCancelled(token);
        const std::size_t held = content.size();
        content.resize(held + ReadChunk);
        DWORD read = 0;
        if (!::ReadFile(file.Get(), content.data() + held, ReadChunk, &read, nullptr)) Shared::ThrowLastError();
        content.resize(held + read);
        if (read == 0) return content;
    }
}

}  // namespace Korvane::NativeBootstrap
