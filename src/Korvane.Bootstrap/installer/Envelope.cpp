#include "installer/Base64.h"
#include "installer/Installer.h"
#include "installer/Json.h"
#include "installer/PublicKey.h"
#include "shared/Error.h"

namespace Korvane::NativeBootstrap {

using Shared::Error;
using Shared::ErrorKind;

namespace {

// Made new for each answer, and offered whole to every read.
constexpr std::size_t ReadBufferBytes = 8192;

}  // namespace

std::vector<std::uint8_t> Installer::ReadBounded(ByteStream& stream, std::int32_t limit, std::stop_token token) {
    std::vector<std::uint8_t> held;
    std::vector<std::uint8_t> buffer(ReadBufferBytes);
    for (;;) {
        const std::size_t count = stream.Read(buffer, token);
        if (count == 0) break;
        // Tested before the chunk is kept, so an answer of exactly `limit`
        // bytes passes and nothing past the crossing chunk is ever read.
        if (static_cast<std::int64_t>(held.size()) + static_cast<std::int64_t>(count) > limit)
            throw Error(ErrorKind::InvalidData, L"Ответ сервера слишком велик");
        Shared::ThrowIfCancelled(token);
        held.insert(held.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
    }
    return held;
}

std::vector<std::uint8_t> Installer::VerifyMetadata(std::span<const std::uint8_t> body,
                                                    const std::wstring& publicKeyText) {
    // The steps run in this order so that an envelope with several faults is
    // refused for the first of them. Declared after the document, the key is
    // released before it.
    const JsonDocument document = JsonDocument::Parse(body);
    const JsonValue envelope = document.Root();
    std::vector<std::uint8_t> payload = Base64::Decode(envelope.Member("payload").GetString());
    const PublicKey key = PublicKey::FromPem(publicKeyText);
    const std::vector<std::uint8_t> signature = Base64::Decode(envelope.Member("signature").GetString());
    if (!key.Verify(payload, signature)) throw Error(ErrorKind::InvalidData, L"Подпись выпуска недействительна");
    return payload;
}

}  // namespace Korvane::NativeBootstrap
