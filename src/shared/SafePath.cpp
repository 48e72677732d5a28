#include "shared/SafePath.h"

#include <windows.h>
#include <winioctl.h>

#include <array>
#include <cstring>
#include <unordered_set>

#include "shared/Error.h"
#include "shared/FileSystem.h"
#include "shared/Text.h"
#include "shared/UniqueHandle.h"

namespace Korvane::Shared::SafePath {

namespace {

// Longest release-relative path, in UTF-16 code units.
constexpr std::size_t MaxRelativeLength = 220;

using NameSet = std::unordered_set<std::wstring, OrdinalIgnoreCaseHash, OrdinalIgnoreCaseEqual>;

// Built on first use; the initialisation of a function-local static is
// thread-safe, and the set is only read afterwards.
const NameSet& ReservedNames() {
    static const NameSet names{
        L"CON",  L"PRN",  L"AUX",  L"NUL",
        L"COM1", L"COM2", L"COM3", L"COM4", L"COM5", L"COM6", L"COM7", L"COM8", L"COM9",
        L"LPT1", L"LPT2", L"LPT3", L"LPT4", L"LPT5", L"LPT6", L"LPT7", L"LPT8", L"LPT9",
    };
    return names;
}

[[noreturn]] void ThrowUnsafePath() { throw Error(ErrorKind::InvalidData, L"Unsafe path"); }
[[noreturn]] void ThrowLinkRejected() { throw Error(ErrorKind::InvalidData, L"Symbolic link or junction rejected"); }

bool IsWhiteSpace(wchar_t c) noexcept {
    switch (c) {
    case L'\x0009': case L'\x000A': case L'\x000B': case L'\x000C': case L'\x000D':
    case L'\x0020': case L'\x0085': case L'\x00A0':
    case L'\x1680': case L'\x2028': case L'\x2029': case L'\x202F': case L'\x205F': case L'\x3000':
        return true;
    default:
        return c >= L'\x2000' && c <= L'\x200A';
    }
}

bool IsBlank(std::wstring_view text) noexcept {
    for (wchar_t c : text)
        if (!IsWhiteSpace(c)) return false;
    return true;
}

bool IsSafeSegment(std::wstring_view segment) {
    if (segment.empty() || segment == L"." || segment == L"..") return false;
    if (segment.back() == L'.' || segment.back() == L' ') return false;
    for (wchar_t c : segment)
        if (IsForbiddenPathChar(c)) return false;
    return !IsReservedName(segment.substr(0, segment.find(L'.')));
}

// "C:\a\b" gives "C:\a", "C:\a" gives "C:\"; "C:\" and "\\server\share" have none.
std::optional<std::wstring> Parent(const std::wstring& fullPath) {
    const std::size_t root = RootLength(fullPath);
    std::size_t end = fullPath.size();
    while (end > root && fullPath[end - 1] == L'\\') --end;
    if (end <= root) return std::nullopt;
    std::size_t cut = fullPath.rfind(L'\\', end - 1);
    if (cut == std::wstring::npos || cut < root) {
        if (root == 0) return std::nullopt;
        cut = root;
    }
    while (cut > root && fullPath[cut - 1] == L'\\') --cut;
    return fullPath.substr(0, cut);
}

// Opens the path itself, not what a reparse point leads to, and reads its
// reparse tag. Anything that fails to open or read simply has no link target.
bool HasLinkTarget(const std::wstring& extendedPath) noexcept {
    UniqueFile file{::CreateFileW(extendedPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr)};
    if (!file) return false;
    alignas(DWORD) std::array<std::byte, MAXIMUM_REPARSE_DATA_BUFFER_SIZE> buffer;
    DWORD returned = 0;
    if (!::DeviceIoControl(file.Get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &returned, nullptr) ||
        returned < sizeof(DWORD))
        return false;
    DWORD tag = 0;
    std::memcpy(&tag, buffer.data(), sizeof(tag));
    return tag == static_cast<DWORD>(IO_REPARSE_TAG_SYMLINK) || tag == static_cast<DWORD>(IO_REPARSE_TAG_MOUNT_POINT);
}

bool Exists(const std::wstring& extendedPath) noexcept {
    return ::GetFileAttributesW(extendedPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool IsReservedName(std::wstring_view stem) {
    return ReservedNames().contains(std::wstring(stem));
}

bool IsForbiddenPathChar(wchar_t c) noexcept {
    return c <= L'\x001F' || c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'?' || c == L'*';
}

const std::wstring& Relative(const std::wstring& path) {
    if (IsBlank(path)) ThrowUnsafePath();
    if (path.size() > MaxRelativeLength) ThrowUnsafePath();
    if (path.find(L'\\') != std::wstring::npos) ThrowUnsafePath();
    if (path.find(L':') != std::wstring::npos) ThrowUnsafePath();
    if (path.front() == L'/') ThrowUnsafePath();
    if (path.find(L'\0') != std::wstring::npos) ThrowUnsafePath();
    // Empty segments count: "a//b" and a trailing "/" are refused through them.
    std::wstring_view rest = path;
    for (;;) {
        const std::size_t slash = rest.find(L'/');
        if (!IsSafeSegment(rest.substr(0, slash))) ThrowUnsafePath();
        if (slash == std::wstring_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return path;
}

const std::wstring& Relative(const std::optional<std::wstring>& path) {
    if (!path) ThrowUnsafePath();
    return Relative(*path);
}

std::wstring Under(const std::wstring& root, const std::wstring& relativePath) {
    Relative(relativePath);
    const std::wstring fullRoot = FullPath(root);
    AssertNoLinks(fullRoot);

    std::wstring joined = fullRoot;
    if (joined.empty() || (joined.back() != L'\\' && joined.back() != L'/')) joined += L'\\';
    for (wchar_t c : relativePath) joined += c == L'/' ? L'\\' : c;
    std::wstring result = FullPath(joined);

    std::wstring prefix = fullRoot;
    while (!prefix.empty() && prefix.back() == L'\\') prefix.pop_back();
    prefix += L'\\';
    // Whatever the resolution made of the joined text, only a result below
    // the root is accepted; the root part may come back in another case.
    if (result.size() < prefix.size() ||
        !EqualsOrdinalIgnoreCase(std::wstring_view(result).substr(0, prefix.size()), prefix))
        throw Error(ErrorKind::InvalidData, L"Path escaped root");

    AssertNoLinks(result);
    return result;
}

void AssertNoLinks(const std::wstring& path) {
    // The whole chain up to the volume root: a link above the caller's root
    // redirects everything below it just as well. Missing parts are skipped,
    // since the installer checks paths before it creates them.
    std::optional<std::wstring> current = FullPath(path);
    while (current) {
        const std::wstring extended = ExtendedPath(*current);
        if (HasLinkTarget(extended)) ThrowLinkRejected();
        // The reparse attribute catches every other kind of reparse point,
        // whatever its tag.
        if (Exists(extended)) {
            WIN32_FILE_ATTRIBUTE_DATA attributes{};
            if (!::GetFileAttributesExW(extended.c_str(), GetFileExInfoStandard, &attributes)) ThrowLastError();
            if (attributes.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ThrowLinkRejected();
        }
        current = Parent(*current);
    }
}

}  // namespace Korvane::Shared::SafePath
