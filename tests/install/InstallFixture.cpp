/*
 * Drives one whole installation for the tests and records what it does. Run passes the installer a
 * progress callback that stores each report under a mutex and then calls the test's hook, and a
 * start callback that keeps the process description instead of launching anything. The path
 * helpers let tests look at the release directory while downloads are still running.
 */
#include "InstallFixture.h"

#include <windows.h>

#include "shared/Text.h"

namespace Korvane::Testing {

std::wstring InstallFixture::InRelease(const std::wstring& relative) const {
    std::wstring path = ReleaseDirectory() + L"\\" + relative;
    for (wchar_t& c : path) c = c == L'/' ? L'\\' : c;
    return path;
}

bool InstallFixture::Exists(const std::wstring& path) const {
    return ::GetFileAttributesW((L"\\\\?\\" + path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// All files must have the size within the same pass, as the count restarts each round. The limit
// is 500 rounds of 10 ms, about five seconds; an empty list succeeds at once.
bool InstallFixture::WaitForPartFiles(const std::vector<std::wstring>& paths, std::uint64_t size) const {
    for (int tries = 0; tries < 500; ++tries) {
        std::size_t written = 0;
        for (const std::wstring& path : paths) {
            WIN32_FILE_ATTRIBUTE_DATA data{};
            const std::wstring part = InRelease(path) + L".bootstrap-part";
            if (::GetFileAttributesExW(part.c_str(), GetFileExInfoStandard, &data) &&
                (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow) == size)
                ++written;
        }
        if (written == paths.size()) return true;
        ::Sleep(10);
    }
    return false;
}

void InstallFixture::Run(std::stop_token token) {
    const NativeBootstrap::ProgressCallback progress = [this](const std::wstring& status, int percent) {
        {
            std::lock_guard lock(mutex_);
            reports_.emplace_back(status, percent);
        }
        // Called after the lock is released, so a hook may call Reports() without deadlocking.
        if (onReport_) onReport_(status, percent);
    };
    NativeBootstrap::Installer::InstallAsync(client_, builtInKey_, Launcher(), progress, token,
                                             [this](const NativeBootstrap::ProcessStartInfo& info) {
                                                 EXPECT_FALSE(started_) << "started twice";
                                                 started_ = info;
                                                 if (onStart_) onStart_();
                                             });
}

std::vector<std::pair<std::wstring, int>> InstallFixture::Reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
}

}  // namespace Korvane::Testing
