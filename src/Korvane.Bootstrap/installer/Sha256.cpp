#include "installer/Sha256.h"

#include <limits>

namespace Korvane::NativeBootstrap {

namespace {

// The provider is opened once and kept for the life of the process; every
// hash object of every thread is made from it.
BCRYPT_ALG_HANDLE Sha256Provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        ThrowIfFailed(::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
        return handle;
    }();
    return provider;
}

}  // namespace

Sha256::Sha256() {
    BCRYPT_HASH_HANDLE handle = nullptr;
    ThrowIfFailed(::BCryptCreateHash(Sha256Provider(), &handle, nullptr, 0, nullptr, 0, 0));
    hash_.Reset(handle);
}

void Sha256::Update(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const std::size_t piece = std::min<std::size_t>(bytes.size(), std::numeric_limits<ULONG>::max());
        ThrowIfFailed(::BCryptHashData(hash_.Get(), const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(piece), 0));
        bytes = bytes.subspan(piece);
    }
}

Sha256::Digest Sha256::Finish() {
    Digest digest{};
    ThrowIfFailed(::BCryptFinishHash(hash_.Get(), digest.data(), static_cast<ULONG>(digest.size()), 0));
    return digest;
}

Sha256::Digest Sha256::Of(std::span<const std::uint8_t> bytes) {
    Sha256 hash;
    hash.Update(bytes);
    return hash.Finish();
}

std::wstring ToLowerHex(std::span<const std::uint8_t> bytes) {
    static constexpr wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0xF]);
    }
    return text;
}

}  // namespace Korvane::NativeBootstrap
