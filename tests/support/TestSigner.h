#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "installer/CngHandles.h"

namespace Korvane::Testing {

enum class Curve { P256, P384 };

// A key pair made fresh for each signer, in memory only: the private half
// never leaves the process.
class TestSigner {
public:
    explicit TestSigner(Curve curve = Curve::P256);

    // The public half as PEM: a SubjectPublicKeyInfo block in lines of 64
    // Base64 characters, LF endings, a final LF (178 characters for P-256).
    const std::string& PublicKeyPem() const { return publicKeyPem_; }
    std::wstring PublicKeyText() const;

    // ECDSA with SHA-256 over `bytes`: fixed-width r || s, or DER.
    std::vector<std::uint8_t> SignP1363(std::span<const std::uint8_t> bytes) const;
    std::vector<std::uint8_t> SignDer(std::span<const std::uint8_t> bytes) const;

    // A signed envelope: {"payload":"…","signature":"…"} over `payload`.
    std::string Envelope(std::span<const std::uint8_t> payload) const;
    std::string Envelope(std::string_view payload) const;

private:
    NativeBootstrap::UniqueKey key_;
    std::size_t coordinateBytes_;
    std::string publicKeyPem_;
};

// Standard Base64 with pads, on one line.
std::string Base64Encode(std::span<const std::uint8_t> bytes);
std::string Base64Encode(std::string_view text);

// A DER SEQUENCE of INTEGERs whose content bytes are taken exactly as given,
// so a test can build malformed forms as well as the proper one.
std::vector<std::uint8_t> DerSequenceOfIntegers(const std::vector<std::vector<std::uint8_t>>& contents);

// The minimal content bytes of an unsigned big-endian number as a DER INTEGER.
std::vector<std::uint8_t> DerIntegerContent(std::span<const std::uint8_t> number);

// The DER form of a fixed-width r || s signature.
std::vector<std::uint8_t> DerFromP1363(std::span<const std::uint8_t> p1363);

}  // namespace Korvane::Testing
