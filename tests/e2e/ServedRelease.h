#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "UpdateService.h"

namespace Korvane::Testing {

// Generous limits for a program under Wine; a case that meets one has failed.
inline constexpr DWORD WindowWait = 30000;
inline constexpr DWORD WorkWait = 60000;

// Where the program keeps the launcher: the known folder, looked up here on
// its own so the test does not take the program's word for it.
std::wstring LauncherDirectory();

bool Exists(const std::wstring& path);

// A release served to the program under test from a folder of its own: the
// recording program as client and updater, and the key the program carries.
// Every case starts from a machine without the launcher.
class ServedReleaseTest : public ::testing::Test {
protected:
    void SetUp() override;

    static void RemoveLauncherDirectory();

    // The service's options for this release, signed with the key the
    // program under test trusts.
    UpdateServiceOptions ServiceOptions() const;

    const std::wstring& ServedRelease() const { return release_.Path(); }

private:
    TempDirectory release_;
};

}  // namespace Korvane::Testing
