#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "installer/CngHandles.h"

namespace Korvane::NativeBootstrap {

// An EC public key for ECDSA with SHA-256. Its curve is whatever the key text
// names; signatures are sized by it.
class PublicKey final {
public:
    // Imports the SubjectPublicKeyInfo block of a PEM text: the key-import
    // error, with the platform's text, when it holds no importable EC key.
    static PublicKey FromPem(const std::wstring& pemText);

    // Whether `derSignature` (an RFC 3279 SEQUENCE of r and s, in DER) is this
    // key's signature over the SHA-256 of `data`. Every fault of the signature
    // (malformed, not DER, empty, out of range, another key or other bytes)
    // gives false.
    bool Verify(std::span<const std::uint8_t> data, std::span<const std::uint8_t> derSignature) const;

private:
    PublicKey(UniqueKey key, std::size_t coordinateBytes);

    UniqueKey key_;
    std::size_t coordinateBytes_;  // the width of r and of s for the key's curve
};

}  // namespace Korvane::NativeBootstrap
