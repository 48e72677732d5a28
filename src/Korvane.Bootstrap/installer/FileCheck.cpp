#include <windows.h>

#include <vector>

#include "installer/Installer.h"
#include "installer/Sha256.h"
#include "shared/Error.h"
#include "shared/FileSystem.h"
#include "shared/SafePath.h"
#include "shared/UniqueHandle.h"

namespace Korvane::NativeBootstrap {

namespace {

// Large enough that the read calls cost little beside the hash, small enough
// that four checks at once stay within a few mebibytes, and the stop token is
// seen every few milliseconds.
constexpr DWORD ChunkSize = 256 * 1024;

// The lower-hex SHA-256 of everything from the file's current position to its end.
std::wstring HashToEnd(HANDLE file, std::stop_token token) {
    std::vector<std::uint8_t> buffer(ChunkSize);
    Sha256 hash;
    for (;;) {
        Shared::ThrowIfCancelled(token);
        DWORD read = 0;
        if (!::ReadFile(file, buffer.data(), ChunkSize, &read, nullptr)) Shared::ThrowLastError();
        if (read == 0) break;
        hash.Update(std::span(buffer.data(), read));
    }
    const Sha256::Digest digest = hash.Finish();
    return ToLowerHex(digest);
}

}  // namespace

bool Installer::Matches(const std::wstring& fullPath, const FileEntry& entry, std::stop_token token) {
    Shared::SafePath::AssertNoLinks(fullPath);

    const std::wstring path = Shared::ExtendedPath(fullPath);
    // Existence and length come from the attribute data, so a missing or
    // wrong-sized file is never opened.
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) return false;
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    const auto length = static_cast<std::int64_t>((static_cast<std::uint64_t>(attributes.nFileSizeHigh) << 32) |
                                                  attributes.nFileSizeLow);
    if (length != entry.Size()) return false;

    // Read sharing only: nobody may write or delete the file while it is hashed.
    Shared::UniqueFile file{::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
    if (!file) Shared::ThrowLastError();
    // The file closes when `file` leaves scope, before the result or the error
    // reaches the caller, who may then move or replace it.
    return HashToEnd(file.Get(), token) == entry.Hash();
}

}  // namespace Korvane::NativeBootstrap
