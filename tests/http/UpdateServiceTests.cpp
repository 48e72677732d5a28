/*
 * Checks a running UpdateService over real HTTPS through WinHttpClient, the client under test
 * elsewhere. A test sets up files or options, starts a service, fetches the envelope from its
 * update address and passes it with the service's public key to Installer::VerifyMetadata, so the
 * signature is judged by the installer's own verifier. The payload that comes back is then
 * compared with what went in. Since UpdateService::Url is static and takes no instance, successive
 * services answer at the same address, and the tests scope them so that one is gone before the
 * next starts.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "TestStreams.h"
#include "TestSupport.h"
#include "UpdateService.h"
#include "installer/Installer.h"
#include "installer/WinHttpClient.h"
#include "shared/Text.h"

// The service's own contract, which the installer tests build on: the
// envelope it signs, the description inside it and the files behind its
// addresses.
namespace Korvane::NativeBootstrap {
namespace {

using namespace std::chrono_literals;
using Testing::TempDirectory;
using Testing::UpdateService;
using Testing::UpdateServiceOptions;

// Downloads one address into memory. A status outside 200 to 299 throws before the body is opened,
// so the text of an error answer is never compared as if it were content.
std::string Fetch(HttpClient& client, const std::wstring& url) {
    auto response = client.Get(Uri::Parse(url), {});
    response->EnsureSuccessStatusCode();
    auto body = response->OpenBody({});
    std::vector<std::uint8_t> buffer(8192);
    std::string bytes;
    while (const std::size_t count = body->Read(buffer, {})) {
        // Only the first count bytes are new; the rest of the buffer still holds data from an
        // earlier read. A count of zero is the end of the body and stops the loop.
        bytes.append(reinterpret_cast<const char*>(buffer.data()), count);
    }
    return bytes;
}

// The digest helper returns wide text, while the description's JSON holds UTF-8, so this converts
// before the two are compared.
std::string Sha256Hex(const std::string& bytes) {
    return Shared::WideToUtf8(Testing::LowerHexSha256(bytes));
}

// The exact length catches any added or lost character, and the search for a carriage return rules
// out Windows line ends.
TEST(UpdateService, PublicKeyIsA178CharacterPemWithLineFeeds) {
    UpdateService service;
    const std::string key = service.PublicKey();
    EXPECT_EQ(key.size(), 178u);
    EXPECT_EQ(key.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    EXPECT_EQ(key.find('\r'), std::string::npos);
    EXPECT_EQ(key.back(), '\n');
}

TEST(UpdateService, SignsTheReleaseDirectoryAndServesItsFiles) {
    TempDirectory release;
    // The order matters: entry i is compared with entry i of the signed list. The contents cover a
    // body longer than Fetch's buffer (70000 bytes need at least nine reads of 8192), a name with
    // a space, a name outside ASCII and a file of zero bytes.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Korvane.Updater.exe", "updater"},
        {"bin/app data.dll", std::string(70000, 'x')},
        {"config/manifest-public.pem", "key"},
        {"empty.txt", ""},
        {"\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5.bin", "non-ASCII name"},
    };
    for (const auto& [path, content] : files) {
        // Nothing here creates the bin and config folders, so WriteFile has to make the parents of
        // the path it is given.
        Testing::WriteFile(release.Path() + L"\\" + Shared::Utf8ToWide(path), content);
    }
    UpdateService service(UpdateServiceOptions{.releaseDirectory = release.Path(),
                                               .version = "2.3.40",
                                               .sequence = 17,
                                               .expiresAt = "2031-05-06T07:08:09Z",
                                               .executable = "bin/app data.dll"});
    WinHttpClient client(10s);

    const std::string envelope = Fetch(client, UpdateService::Url(L"/launch/api/updates"));
    // The JSON is parsed from the bytes the verifier returns, not from the envelope itself.
    const auto payload = Installer::VerifyMetadata(Testing::ToBytes(envelope), Shared::Utf8ToWide(service.PublicKey()));
    const auto description = nlohmann::json::parse(payload);
    EXPECT_EQ(description.at("version"), "2.3.40");
    EXPECT_EQ(description.at("sequence"), 17);
    EXPECT_EQ(description.at("expiresAt"), "2031-05-06T07:08:09Z");
    EXPECT_EQ(description.at("executable"), "bin/app data.dll");

    const auto& listed = description.at("files");
    // Stops the test on a mismatch, because the loop below indexes the list without a bounds
    // check.
    ASSERT_EQ(listed.size(), files.size());
    // Parallel to the files above. Slashes stay as separators, a space becomes %20, and a letter
    // outside ASCII is escaped byte by byte from its UTF-8 form: the first Cyrillic letter is D0
    // B4 and gives %D0%B4.
    const std::vector<std::string> urls = {
        "https://localhost/files/2.3.40/Korvane.Updater.exe",
        "https://localhost/files/2.3.40/bin/app%20data.dll",
        "https://localhost/files/2.3.40/config/manifest-public.pem",
        "https://localhost/files/2.3.40/empty.txt",
        "https://localhost/files/2.3.40/%D0%B4%D0%B0%D0%BD%D0%BD%D1%8B%D0%B5.bin",
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& [path, content] = files[i];
        SCOPED_TRACE(path);
        EXPECT_EQ(listed[i].at("path"), path);
        EXPECT_EQ(listed[i].at("size"), content.size());
        EXPECT_EQ(listed[i].at("sha256"), Sha256Hex(content));
        EXPECT_EQ(listed[i].at("url"), urls[i]);
        // Compared inside EXPECT_TRUE so that a failure does not print 70000 characters.
        EXPECT_TRUE(Fetch(client, Shared::Utf8ToWide(urls[i])) == content);
    }
}

TEST(UpdateService, SignsAGivenDescriptionAndServesAGivenEnvelopeVerbatim) {
    TempDirectory work;
    // The leading spaces and the closing CR LF would vanish if the service parsed the JSON and
    // wrote it out again, so equality proves that the file's bytes were signed as they are.
    const std::string description = "  {\"not\": \"a release\"}\r\n";
    const std::string envelope = "{\"payload\": \"broken\"}";
    Testing::WriteFile(work.Path() + L"\\description.json", description);
    Testing::WriteFile(work.Path() + L"\\envelope.json", envelope);
    WinHttpClient client(10s);
    {
        UpdateService service(UpdateServiceOptions{.descriptionFile = work.Path() + L"\\description.json"});
        const std::string body = Fetch(client, UpdateService::Url(L"/launch/api/updates"));
        const auto payload = Installer::VerifyMetadata(Testing::ToBytes(body), Shared::Utf8ToWide(service.PublicKey()));
        EXPECT_EQ(std::string(payload.begin(), payload.end()), description);
    }
    {
        // This envelope has no signature and could not be verified; it only has to arrive
        // unchanged.
        UpdateService service(UpdateServiceOptions{.envelopeFile = work.Path() + L"\\envelope.json"});
        EXPECT_EQ(Fetch(client, UpdateService::Url(L"/launch/api/updates")), envelope);
    }
}

TEST(UpdateService, GivenSigningKeyOutlivesTheService) {
    TempDirectory work;
    // No file exists here at first: the first service has to create the key, and the second has to
    // load it rather than make another.
    const std::wstring key = work.Path() + L"\\keys\\signing.pem";
    std::string first;
    {
        UpdateService service(UpdateServiceOptions{.signingKey = key});
        first = service.PublicKey();
    }
    {
        UpdateService again(UpdateServiceOptions{.signingKey = key});
        EXPECT_EQ(again.PublicKey(), first);
    }
    // Without a key path a service makes its own key, which shows that the match above came from
    // the file.
    UpdateService fresh;
    EXPECT_NE(fresh.PublicKey(), first);
}

}  // namespace
}  // namespace Korvane::NativeBootstrap
