#include "installer/FileEntry.h"


#include <functional>
#include <typeinfo>
#include <utility>

#include "shared/Error.h"
#include "shared/Text.h"

namespace Korvane::NativeBootstrap {

namespace {

constexpr std::int32_t Multiplier = -1521134295;

// Signed 32-bit arithmetic that wraps, done in unsigned to stay defined.
std::int32_t Combine(std::int32_t h, std::int32_t value) noexcept {
    const std::uint32_t product = static_cast<std::uint32_t>(h) * static_cast<std::uint32_t>(Multiplier);
    return static_cast<std::int32_t>(product + static_cast<std::uint32_t>(value));
}

std::int32_t Fold(std::size_t value) noexcept {
    const auto wide = static_cast<std::uint64_t>(value);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(wide ^ (wide >> 32)));
}

std::int32_t TextHash(const std::optional<std::wstring>& text) noexcept {
    return text ? Fold(std::hash<std::wstring>{}(*text)) : 0;
}

const std::wstring& TextOrEmpty(const std::optional<std::wstring>& text) noexcept {
    static const std::wstring empty;
    return text ? *text : empty;
}

}  // namespace

FileEntry::FileEntry(std::optional<std::wstring> path, std::int64_t size, std::optional<std::wstring> hash,
                     std::optional<Uri> url)
    : path_(std::move(path)), size_(size), hash_(std::move(hash)), url_(std::move(url)) {}

const std::wstring& FileEntry::Path() const noexcept { return TextOrEmpty(path_); }

const std::wstring& FileEntry::Hash() const noexcept { return TextOrEmpty(hash_); }

const Uri& FileEntry::Url() const {
    if (!url_) throw Shared::Error(Shared::ErrorKind::InvalidOperation, L"The file entry has no address.");
    return *url_;
}

bool FileEntry::operator==(const FileEntry& other) const noexcept {
    if (this == &other) return true;
    // An absent text equals only another absent one; std::optional compares so.
    if (path_ != other.path_) return false;
    if (size_ != other.size_) return false;
    if (hash_ != other.hash_) return false;
    return url_ == other.url_;
}

std::int32_t FileEntry::GetHashCode() const noexcept {
    static const std::int32_t typeSeed = Fold(typeid(FileEntry).hash_code());
    std::int32_t h = typeSeed;
    h = Combine(h, TextHash(path_));
    const auto size = static_cast<std::uint64_t>(size_);
    h = Combine(h, static_cast<std::int32_t>(static_cast<std::uint32_t>(size ^ (size >> 32))));
    h = Combine(h, TextHash(hash_));
    h = Combine(h, url_ ? Fold(url_->Hash()) : 0);
    return h;
}

std::wstring FileEntry::ToString() const {
    std::wstring text = L"FileEntry { Path = ";
    text += TextOrEmpty(path_);
    text += L", Size = ";
    text += Shared::DecimalText(size_);
    text += L", Hash = ";
    text += TextOrEmpty(hash_);
    text += L", Url = ";
    if (url_) text += url_->ToString();
    text += L" }";
    return text;
}

}  // namespace Korvane::NativeBootstrap
