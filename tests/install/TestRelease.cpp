/*
 * Turns a release held in memory into what the installer would download. Description lists the
 * files as JSON, SignedAnswer has the signer wrap that text, and ServeFrom scripts the answer and
 * the file contents under their addresses.
 */
#include "TestStreams.h"
#include "TestRelease.h"

#include <nlohmann/json.hpp>

#include "installer/ReleaseDescription.h"
#include "shared/Text.h"

namespace Korvane::Testing {

TestRelease TestRelease::Minimal(const std::string& keyText) {
    TestRelease release;
    release.KeyText = keyText;
    release.Files = {
        {L"Korvane.Updater.exe", "updater program"},
        {L"bin/Korvane.Client.exe", "client program"},
        {L"config/manifest-public.pem", keyText},
    };
    return release;
}

std::wstring TestRelease::UrlOf(const std::wstring& path) {
    return L"https://" + NativeBootstrap::UpdateServiceHost() + L"/files/" + path;
}

std::string TestRelease::Description() const {
    nlohmann::json files = nlohmann::json::array();
    for (const File& file : Files) {
        // Size and hash come from the content, so an edited file stays consistent: "client
        // program" is listed with 14 bytes. A DeclaredSize replaces the size alone; the hash still
        // fits the real content.
        files.push_back({
            {"path", Shared::WideToUtf8(file.Path)},
            {"size", file.DeclaredSize.value_or(static_cast<std::int64_t>(file.Content.size()))},
            {"sha256", Shared::WideToUtf8(LowerHexSha256(file.Content))},
            {"url", Shared::WideToUtf8(UrlOf(file.Path))},
        });
    }
    return nlohmann::json{
        {"version", Shared::WideToUtf8(Version)},
        {"sequence", Sequence},
        {"expiresAt", "2999-01-01T00:00:00Z"},
        {"executable", Shared::WideToUtf8(Executable)},
        {"files", files},
    }.dump();
}

std::string TestRelease::SignedAnswer(const TestSigner& signer) const { return signer.Envelope(Description()); }

// Call this after the last change to the release, since the answer is built and signed here from
// the fields as they stand.
void TestRelease::ServeFrom(ScriptedHttpClient& client, const TestSigner& signer) const {
    client.Script(UpdateUrl(), {.Body = SignedAnswer(signer)});
    for (const File& file : Files) client.Script(UrlOf(file.Path), {.Body = file.Content});
}

std::wstring UpdateUrl() { return L"https://" + NativeBootstrap::UpdateServiceHost() + L"/launch/api/updates"; }

}  // namespace Korvane::Testing
