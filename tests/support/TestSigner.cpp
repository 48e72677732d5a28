#include "TestStreams.h"
#include "TestSigner.h"

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>

#include "installer/Sha256.h"
#include "shared/Text.h"

namespace Korvane::Testing {

using NativeBootstrap::ThrowIfFailed;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Opened once per curve, for the life of the test process.
BCRYPT_ALG_HANDLE Provider(Curve curve) {
    static const auto open = [](const wchar_t* algorithm) {
        BCRYPT_ALG_HANDLE handle = nullptr;
        ThrowIfFailed(::BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0));
        return handle;
    };
    if (curve == Curve::P384) {
        static const BCRYPT_ALG_HANDLE p384 = open(BCRYPT_ECDSA_P384_ALGORITHM);
        return p384;
    }
    static const BCRYPT_ALG_HANDLE p256 = open(BCRYPT_ECDSA_P256_ALGORITHM);
    return p256;
}

// The SubjectPublicKeyInfo up to the uncompressed point: id-ecPublicKey with
// the curve's name, then the BIT STRING header.
Bytes SpkiPrefix(Curve curve) {
    if (curve == Curve::P384)
        return {0x30, 0x76, 0x30, 0x10, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
                0x05, 0x2b, 0x81, 0x04, 0x00, 0x22, 0x03, 0x62, 0x00, 0x04};
    return {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
            0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
}

// Short and one-byte long forms: lengths up to 255, all a test signature needs.
void AppendLength(Bytes& out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
    } else {
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(length));
    }
}

}  // namespace

TestSigner::TestSigner(Curve curve) {
    BCRYPT_KEY_HANDLE handle = nullptr;
    const ULONG bits = curve == Curve::P384 ? 384 : 256;
    ThrowIfFailed(::BCryptGenerateKeyPair(Provider(curve), &handle, bits, 0));
    key_.Reset(handle);
    ThrowIfFailed(::BCryptFinalizeKeyPair(key_.Get(), 0));

    ULONG size = 0;
    ThrowIfFailed(::BCryptExportKey(key_.Get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, nullptr, 0, &size, 0));
    Bytes blob(size);
    ThrowIfFailed(::BCryptExportKey(key_.Get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, blob.data(), size, &size, 0));
    coordinateBytes_ = reinterpret_cast<const BCRYPT_ECCKEY_BLOB*>(blob.data())->cbKey;

    Bytes spki = SpkiPrefix(curve);
    spki.insert(spki.end(), blob.begin() + sizeof(BCRYPT_ECCKEY_BLOB), blob.end());
    const std::string base64 = Base64Encode(spki);
    publicKeyPem_ = "-----BEGIN PUBLIC KEY-----\n";
    for (std::size_t at = 0; at < base64.size(); at += 64) publicKeyPem_ += base64.substr(at, 64) + "\n";
    publicKeyPem_ += "-----END PUBLIC KEY-----\n";
}

std::wstring TestSigner::PublicKeyText() const { return Shared::Utf8ToWide(publicKeyPem_); }

Bytes TestSigner::SignP1363(std::span<const std::uint8_t> bytes) const {
    NativeBootstrap::Sha256::Digest digest = NativeBootstrap::Sha256::Of(bytes);
    Bytes signature(2 * coordinateBytes_);
    ULONG size = 0;
    ThrowIfFailed(::BCryptSignHash(key_.Get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                   signature.data(), static_cast<ULONG>(signature.size()), &size, 0));
    signature.resize(size);
    return signature;
}

Bytes TestSigner::SignDer(std::span<const std::uint8_t> bytes) const { return DerFromP1363(SignP1363(bytes)); }

std::string TestSigner::Envelope(std::span<const std::uint8_t> payload) const {
    return R"({"payload":")" + Base64Encode(payload) + R"(","signature":")" + Base64Encode(SignDer(payload)) + R"("})";
}

std::string TestSigner::Envelope(std::string_view payload) const {
    return Envelope(AsBytes(payload));
}

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD length = 0;
    if (!::CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), flags, nullptr, &length))
        Shared::ThrowLastError();
    std::string text(length, '\0');
    if (!::CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), flags, text.data(), &length))
        Shared::ThrowLastError();
    text.resize(length);
    return text;
}

std::string Base64Encode(std::string_view text) {
    return Base64Encode(AsBytes(text));
}

Bytes DerSequenceOfIntegers(const std::vector<Bytes>& contents) {
    Bytes integers;
    for (const Bytes& content : contents) {
        integers.push_back(0x02);
        AppendLength(integers, content.size());
        integers.insert(integers.end(), content.begin(), content.end());
    }
    Bytes sequence{0x30};
    AppendLength(sequence, integers.size());
    sequence.insert(sequence.end(), integers.begin(), integers.end());
    return sequence;
}

Bytes DerIntegerContent(std::span<const std::uint8_t> number) {
    const auto first = std::find_if(number.begin(), number.end(), [](std::uint8_t b) { return b != 0; });
    Bytes content(first, number.end());
    if (content.empty() || (content.front() & 0x80) != 0) content.insert(content.begin(), 0);
    return content;
}

Bytes DerFromP1363(std::span<const std::uint8_t> p1363) {
    const std::size_t half = p1363.size() / 2;
    return DerSequenceOfIntegers({DerIntegerContent(p1363.first(half)), DerIntegerContent(p1363.subspan(half))});
}

}  // namespace Korvane::Testing
