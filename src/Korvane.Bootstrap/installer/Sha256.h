#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "installer/CngHandles.h"

namespace Korvane::NativeBootstrap {

// SHA-256 through CNG, fed in pieces.
class Sha256 final {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    void Update(std::span<const std::uint8_t> bytes);
    Digest Finish();  // once

    static Digest Of(std::span<const std::uint8_t> bytes);

private:
    UniqueHash hash_;
};

// Lowercase hexadecimal text, two digits a byte, high half first.
std::wstring ToLowerHex(std::span<const std::uint8_t> bytes);

}  // namespace Korvane::NativeBootstrap
