#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "installer/FileEntry.h"
#include "installer/Json.h"
#include "shared/Text.h"

namespace Korvane::NativeBootstrap {

// The update service host the program was built for: the update address, the
// only host of file addresses, the footer and the updater's last argument.
const std::wstring& UpdateServiceHost();

// The updater program that every release carries at its top level, and that
// the installer starts unless the offered release is installed already.
inline constexpr wchar_t UpdaterProgram[] = L"Korvane.Updater.exe";

// A point in time as UTC FILETIME ticks: 100 ns since 1601-01-01.
using UtcTicks = std::int64_t;
UtcTicks UtcNow();

// Parses an ISO 8601 date-time in the forms a release's expiry may take; a text
// without "Z" or an offset is local time. Format error otherwise.
UtcTicks ParseExpiry(std::wstring_view text);

using PathSet = std::unordered_set<std::wstring, Shared::OrdinalIgnoreCaseHash, Shared::OrdinalIgnoreCaseEqual>;

// The verified payload, parsed, with what its header step gives.
struct ReleaseHeader {
    JsonDocument Description;
    std::wstring Version;
    std::int64_t OfferedSequence = 0;
};

struct ReleaseFiles {
    std::vector<FileEntry> Entries;
    PathSet Paths;
};

// The three checks of a release description, run in line by the installation
// run at the places it sets out.
ReleaseHeader ReadReleaseHeader(std::span<const std::uint8_t> payload, UtcTicks now);
ReleaseFiles ReadFileList(const JsonDocument& description);
void CheckCompleteness(const ReleaseFiles& files, const JsonDocument& description);

}  // namespace Korvane::NativeBootstrap
