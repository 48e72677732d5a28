/*
 * Checks the inputs the installer takes from its own program and from Windows: the public key text
 * stored as a module resource, and the launcher directory below the roaming profile folder. The
 * key tests load small modules as data files and compare their text with a PEM file on disk. The
 * last test runs Installer::RunAsync in a program without that resource and expects it to fail
 * before it reports progress or creates the directory.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "TestSupport.h"
#include "installer/BuiltInInputs.h"
#include "installer/Installer.h"
#include "shared/Error.h"
#include "shared/Text.h"

using namespace Korvane::NativeBootstrap;
using Korvane::Shared::ErrorKind;
using Korvane::Testing::ToWindowsPath;

namespace {

// A module loaded only for its resources, freed with the fixture.
class ResourceModule {
public:
    // Loading as a data file maps the module for resource access without running its code or
    // resolving its imports. On failure the handle is null, so a test must check Get() before
    // using it.
    explicit ResourceModule(const char* unixPath)
        : module_(::LoadLibraryExW(ToWindowsPath(unixPath).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
    ~ResourceModule() {
        if (module_) ::FreeLibrary(module_);
    }
    HMODULE Get() const { return module_; }

private:
    HMODULE module_;
};

}  // namespace

TEST(BuiltInKey, ReadsTheResourceWholeAndDropsAByteOrderMark) {
    const std::wstring expected =
        Korvane::Shared::Utf8ToWide(Korvane::Testing::ReadFile(ToWindowsPath(KORVANE_KEY_PLAIN_PEM)));
    // Without this, an empty file and an empty result would compare equal and prove nothing.
    ASSERT_FALSE(expected.empty());
    for (const char* path : {KORVANE_KEY_PLAIN_MODULE, KORVANE_KEY_BOM_MODULE}) {
        SCOPED_TRACE(path);
        const ResourceModule module(path);
        // A null handle would make Windows search the running program instead of the module, so
        // the test must stop here.
        ASSERT_TRUE(module.Get()) << "error " << ::GetLastError();
        EXPECT_EQ(ReadBuiltInKeyText(module.Get(), {}), expected);
    }
}

TEST(BuiltInKey, MissingResourceIsAnArgumentErrorWithThePlatformsText) {
    try {
        // kernel32.dll is loaded in every Windows process and does not carry the key.
        ReadBuiltInKeyText(::GetModuleHandleW(L"kernel32.dll"), {});
        ADD_FAILURE() << "no error";
    } catch (const Korvane::Shared::Error& e) {
        EXPECT_EQ(e.Kind(), ErrorKind::Argument);
        // Which code comes back depends on whether the module lacks the whole resource type or
        // just this name.
        EXPECT_TRUE(e.Code() == ERROR_RESOURCE_TYPE_NOT_FOUND || e.Code() == ERROR_RESOURCE_NAME_NOT_FOUND) << e.Code();
        EXPECT_FALSE(e.Message().empty());
    }
}

TEST(BuiltInKey, StoppedTokenIsCancellation) {
    // This module does contain the key, so only the stopped token can make the call fail.
    const ResourceModule module(KORVANE_KEY_PLAIN_MODULE);
    std::stop_source source;
    source.request_stop();
    Korvane::Testing::ExpectErrorKind(ErrorKind::Cancelled, [&] { ReadBuiltInKeyText(module.Get(), source.get_token()); });
}

// A folder that already ends in a backslash, such as D:\, gets no second one, and an empty folder
// gives a relative path without a leading backslash.
TEST(LauncherDirectory, JoinsWithOneSeparator) {
    struct Case {
        const wchar_t* folder;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\Users\\u\\AppData\\Roaming", L"C:\\Users\\u\\AppData\\Roaming\\Korvane\\launcher"},
        {L"C:\\Users\\u\\AppData\\Roaming\\", L"C:\\Users\\u\\AppData\\Roaming\\Korvane\\launcher"},
        {L"D:\\", L"D:\\Korvane\\launcher"},
        {L"\\\\server\\profiles\\u", L"\\\\server\\profiles\\u\\Korvane\\launcher"},
        {L"", L"Korvane\\launcher"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Korvane::Shared::WideToUtf8(c.folder));
        EXPECT_EQ(LauncherDirectoryIn(c.folder), c.expected);
    }
}

TEST(LauncherDirectory, RoamingFolderIsTheUsersProfileFolder) {
    // Wine fills APPDATA from the same profile the known folder comes from.
    const std::wstring folder = RoamingAppDataFolder();
    wchar_t variable[MAX_PATH] = {};
    ASSERT_GT(::GetEnvironmentVariableW(L"APPDATA", variable, MAX_PATH), 0u);
    // Windows paths ignore case, and the two sources may spell the same folder differently.
    EXPECT_TRUE(Korvane::Shared::EqualsOrdinalIgnoreCase(folder, variable))
        << Korvane::Shared::WideToUtf8(folder) << " vs " << Korvane::Shared::WideToUtf8(variable);
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    // Needed besides the next check: the invalid value has all bits set, so a folder that does not
    // exist would also seem to have the directory bit.
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(RunAsync, BuildWithoutTheKeyFailsBeforeAnyReportOrChange) {
    // This test program carries no "public.pem" of its own.
    const std::wstring launcher = LauncherDirectoryIn(RoamingAppDataFolder());
    // The user running the tests may already have this directory, so the test compares its
    // presence before and after instead of demanding that it be absent.
    const bool existed = ::GetFileAttributesW(launcher.c_str()) != INVALID_FILE_ATTRIBUTES;
    bool reported = false;
    Korvane::Testing::ExpectErrorKind(ErrorKind::Argument, [&] {
        Installer::RunAsync([&](const std::wstring&, int) { reported = true; }, {});
    });
    EXPECT_FALSE(reported);
    EXPECT_EQ(::GetFileAttributesW(launcher.c_str()) != INVALID_FILE_ATTRIBUTES, existed);
}
