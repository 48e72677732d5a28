#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ScriptedHttpClient.h"
#include "TestSigner.h"

namespace Korvane::Testing {

// A release as the update service would offer it: files with their content,
// the description that lists them, and the signed answer.
struct TestRelease {
    struct File {
        std::wstring Path;
        std::string Content;
        std::optional<std::int64_t> DeclaredSize{};  // when the description should claim another size
    };

    std::wstring Version = L"1.2.3";
    std::int64_t Sequence = 5;
    std::wstring Executable = L"bin/Korvane.Client.exe";
    std::string KeyText;  // the key the release carries, as config/manifest-public.pem
    std::vector<File> Files;

    // The three files every release needs, with `keyText` as its key file.
    static TestRelease Minimal(const std::string& keyText);

    static std::wstring UrlOf(const std::wstring& path);
    std::string Description() const;
    std::string SignedAnswer(const TestSigner& signer) const;

    // Scripts the client with the signed answer and every file's content.
    void ServeFrom(ScriptedHttpClient& client, const TestSigner& signer) const;
};

// The address the installer asks for the release description.
std::wstring UpdateUrl();

}  // namespace Korvane::Testing
