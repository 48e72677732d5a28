#include "installer/PublicKey.h"

#include <wincrypt.h>

#include <algorithm>
#include <cwchar>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "installer/Sha256.h"
#include "shared/PlatformMessage.h"
#include "shared/Text.h"
#include "shared/UniqueHandle.h"

namespace Korvane::NativeBootstrap {

using Shared::Error;
using Shared::ErrorKind;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Wine has no text for most crypt32 codes; the code itself then stands in.
[[noreturn]] void ThrowKeyImport(unsigned long code) {
    std::wstring message = Shared::SystemMessage(code);
    if (message.empty()) {
        wchar_t text[64];
        std::swprintf(text, std::size(text), L"The public key could not be imported (error 0x%08lX).", code);
        message = text;
    }
    throw Error(ErrorKind::KeyImport, std::move(message), code);
}

[[noreturn]] void ThrowLastKeyImport() { ThrowKeyImport(::GetLastError()); }

// A CRYPT_UINT_BLOB holds its number little-endian; this gives it big-endian
// without leading zero bytes.
Bytes Magnitude(const CRYPT_UINT_BLOB& blob) {
    Bytes number(blob.pbData, blob.pbData + blob.cbData);
    std::reverse(number.begin(), number.end());
    const auto first = std::find_if(number.begin(), number.end(), [](std::uint8_t b) { return b != 0; });
    number.erase(number.begin(), first);
    return number;
}

void AppendLength(Bytes& out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    Bytes digits;
    for (; length != 0; length >>= 8) digits.insert(digits.begin(), static_cast<std::uint8_t>(length));
    out.push_back(static_cast<std::uint8_t>(0x80 | digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
}

void AppendInteger(Bytes& out, const Bytes& magnitude) {
    Bytes content;
    if (magnitude.empty() || (magnitude.front() & 0x80) != 0) content.push_back(0);
    content.insert(content.end(), magnitude.begin(), magnitude.end());
    out.push_back(0x02);
    AppendLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
}

Bytes EncodeDer(const Bytes& r, const Bytes& s) {
    Bytes integers;
    AppendInteger(integers, r);
    AppendInteger(integers, s);
    Bytes sequence{0x30};
    AppendLength(sequence, integers.size());
    sequence.insert(sequence.end(), integers.begin(), integers.end());
    return sequence;
}

// The fixed-width r || s that CNG verifies, or nothing when the signature is
// no DER SEQUENCE of two integers that fit the curve.
std::optional<Bytes> FixedWidthSignature(std::span<const std::uint8_t> der, std::size_t coordinateBytes) {
    if (der.empty() || der.size() > std::numeric_limits<DWORD>::max()) return std::nullopt;
    CERT_ECC_SIGNATURE* decoded = nullptr;
    DWORD decodedSize = 0;
    if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ECC_SIGNATURE, der.data(), static_cast<DWORD>(der.size()),
                               CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &decodedSize))
        return std::nullopt;
    const Shared::UniqueLocalMemory<CERT_ECC_SIGNATURE> signature{decoded};
    const Bytes r = Magnitude(signature.Get()->r);
    const Bytes s = Magnitude(signature.Get()->s);

    // The decoder is lenient (Wine's takes BER lengths, padded or negative
    // integers and bytes after the sequence): only the one DER form of (r, s)
    // is a signature.
    if (!std::ranges::equal(EncodeDer(r, s), der)) return std::nullopt;
    if (r.size() > coordinateBytes || s.size() > coordinateBytes) return std::nullopt;

    Bytes fixed(2 * coordinateBytes, 0);
    std::copy(r.begin(), r.end(), fixed.begin() + static_cast<std::ptrdiff_t>(coordinateBytes - r.size()));
    std::copy(s.begin(), s.end(), fixed.end() - static_cast<std::ptrdiff_t>(s.size()));
    return fixed;
}

}  // namespace

PublicKey::PublicKey(UniqueKey key, std::size_t coordinateBytes)
    : key_(std::move(key)), coordinateBytes_(coordinateBytes) {}

PublicKey PublicKey::FromPem(const std::wstring& pemText) {
    const std::string pem = Shared::WideToUtf8(pemText);
    if (pem.size() > std::numeric_limits<DWORD>::max()) ThrowKeyImport(ERROR_INVALID_DATA);
    // crypt32 reads a length of 0 as "up to the terminating zero", which c_str() gives an empty text.
    const auto pemLength = static_cast<DWORD>(pem.size());

    DWORD derSize = 0;
    if (!::CryptStringToBinaryA(pem.c_str(), pemLength, CRYPT_STRING_BASE64HEADER, nullptr, &derSize, nullptr,
                                nullptr))
        ThrowLastKeyImport();
    Bytes der(derSize);
    if (!::CryptStringToBinaryA(pem.c_str(), pemLength, CRYPT_STRING_BASE64HEADER, der.data(), &derSize, nullptr,
                                nullptr))
        ThrowLastKeyImport();

    CERT_PUBLIC_KEY_INFO* decoded = nullptr;
    DWORD decodedSize = 0;
    if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der.data(), derSize, CRYPT_DECODE_ALLOC_FLAG,
                               nullptr, &decoded, &decodedSize))
        ThrowLastKeyImport();
    const Shared::UniqueLocalMemory<CERT_PUBLIC_KEY_INFO> info{decoded};
    // crypt32 imports an RSA key just as readily; only an EC key verifies releases.
    const char* algorithm = info.Get()->Algorithm.pszObjId;
    if (!algorithm || std::string_view(algorithm) != szOID_ECC_PUBLIC_KEY) ThrowKeyImport(NTE_BAD_ALGID);

    BCRYPT_KEY_HANDLE handle = nullptr;
    if (!::CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, info.Get(), 0, nullptr, &handle)) ThrowLastKeyImport();
    UniqueKey key{handle};

    // The curve's coordinate width, from the key itself (Wine answers no
    // BCRYPT_KEY_LENGTH query on an imported key).
    ULONG blobSize = 0;
    ThrowIfFailed(::BCryptExportKey(key.Get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, nullptr, 0, &blobSize, 0),
                  ErrorKind::KeyImport);
    Bytes blob(blobSize);
    ThrowIfFailed(::BCryptExportKey(key.Get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, blob.data(), blobSize, &blobSize, 0),
                  ErrorKind::KeyImport);
    if (blobSize < sizeof(BCRYPT_ECCKEY_BLOB)) ThrowKeyImport(NTE_BAD_KEY);
    const auto* header = reinterpret_cast<const BCRYPT_ECCKEY_BLOB*>(blob.data());
    return PublicKey(std::move(key), header->cbKey);
}

bool PublicKey::Verify(std::span<const std::uint8_t> data, std::span<const std::uint8_t> derSignature) const {
    std::optional<Bytes> signature = FixedWidthSignature(derSignature, coordinateBytes_);
    if (!signature) return false;
    Sha256::Digest digest = Sha256::Of(data);
    const NTSTATUS status = ::BCryptVerifySignature(key_.Get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                                    signature->data(), static_cast<ULONG>(signature->size()), 0);
    return BCRYPT_SUCCESS(status);
}

}  // namespace Korvane::NativeBootstrap
