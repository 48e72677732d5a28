#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "installer/Uri.h"

namespace Korvane::NativeBootstrap {

// One file of a release, as its description lists it. Immutable; makes no
// checks of its own, so any field may be absent. Every entry the installer
// builds has all four, and reads them through the plain accessors.
class FileEntry final {
public:
    FileEntry(std::optional<std::wstring> path, std::int64_t size, std::optional<std::wstring> hash,
              std::optional<Uri> url);

    const std::wstring& Path() const noexcept;   // empty when absent
    std::int64_t Size() const noexcept { return size_; }
    const std::wstring& Hash() const noexcept;   // empty when absent
    const Uri& Url() const;                      // the entry must have an address

    bool HasPath() const noexcept { return path_.has_value(); }
    bool HasHash() const noexcept { return hash_.has_value(); }
    bool HasUrl() const noexcept { return url_.has_value(); }

    bool operator==(const FileEntry& other) const noexcept;
    std::int32_t GetHashCode() const noexcept;
    std::wstring ToString() const;

private:
    std::optional<std::wstring> path_;
    std::int64_t size_;
    std::optional<std::wstring> hash_;
    std::optional<Uri> url_;
};

}  // namespace Korvane::NativeBootstrap

template <>
struct std::hash<Korvane::NativeBootstrap::FileEntry> {
    std::size_t operator()(const Korvane::NativeBootstrap::FileEntry& entry) const noexcept {
        return static_cast<std::size_t>(static_cast<std::uint32_t>(entry.GetHashCode()));
    }
};
