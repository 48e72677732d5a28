#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ScriptedHttpClient.h"
#include "TestRelease.h"
#include "TestSigner.h"
#include "TestSupport.h"
#include "installer/Installer.h"
#include "shared/Text.h"

namespace Korvane::Testing {

// One installation run against the scripted client, in a launcher directory
// of its own, recording every report and the start it asks for.
class InstallFixture : public ::testing::Test {
protected:
    InstallFixture() : release_(TestRelease::Minimal(signer_.PublicKeyPem())) {}

    std::wstring Launcher() const { return temp_.Path() + L"\\Korvane\\launcher"; }
    std::wstring ReleaseDirectory() const { return Launcher() + L"\\versions\\" + release_.Version; }
    std::wstring InRelease(const std::wstring& relative) const;
    bool Exists(const std::wstring& path) const;
    // Waits until the part files of these release paths hold `size` bytes each
    // (they cannot be read while a download holds them); false after a few seconds.
    bool WaitForPartFiles(const std::vector<std::wstring>& paths, std::uint64_t size) const;

    // Serves the release and runs the installer on it.
    void Serve() { release_.ServeFrom(client_, signer_); }
    void Run(std::stop_token token = {});
    void ServeAndRun() {
        Serve();
        Run();
    }

    std::vector<std::pair<std::wstring, int>> Reports() const;

    TempDirectory temp_;
    TestSigner signer_;
    ScriptedHttpClient client_;
    TestRelease release_;
    std::wstring builtInKey_ = signer_.PublicKeyText();
    std::optional<NativeBootstrap::ProcessStartInfo> started_;
    std::function<void(const std::wstring&, int)> onReport_;
    std::function<void()> onStart_;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::wstring, int>> reports_;
};

}  // namespace Korvane::Testing
