#include "ServedRelease.h"

#include <shlobj.h>

#include <filesystem>

#include "RecordingProgram.h"
#include "shared/UniqueHandle.h"

namespace Korvane::Testing {

std::wstring LauncherDirectory() {
    wchar_t* folder = nullptr;
    const HRESULT found = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
    const Shared::UniqueCoTaskMemory<> owner{folder};
    if (FAILED(found)) {
        ADD_FAILURE() << "no roaming application-data folder: " << found;
        return {};
    }
    return std::wstring(folder) + L"\\Korvane\\launcher";
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void ServedReleaseTest::SetUp() {
    RemoveLauncherDirectory();
    InstallRecordingProgram(release_.Path() + L"\\Korvane.exe");
    InstallRecordingProgram(release_.Path() + L"\\Korvane.Updater.exe");
    WriteFile(release_.Path() + L"\\config\\manifest-public.pem", ReadFile(ToWindowsPath(KORVANE_E2E_PUBLIC_KEY)));
}

void ServedReleaseTest::RemoveLauncherDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(LauncherDirectory(), ignored);
    ASSERT_FALSE(Exists(LauncherDirectory())) << "the launcher directory of an earlier case is still there";
}

UpdateServiceOptions ServedReleaseTest::ServiceOptions() const {
    UpdateServiceOptions options;
    options.releaseDirectory = release_.Path();
    options.signingKey = ToWindowsPath(KORVANE_E2E_SIGNING_KEY);
    return options;
}

}  // namespace Korvane::Testing
