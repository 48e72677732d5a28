// The program is typically run from a downloads folder, beside whatever else
// was downloaded there: a file there named like a DLL the program uses must
// never run inside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProgramWindow.h"
#include "RecordingProgram.h"
#include "RunningProgram.h"
#include "ServedRelease.h"
#include "TestSupport.h"
#include "UpdateService.h"
#include "shared/PlatformMessage.h"
#include "shared/Text.h"
#include "shared/UniqueHandle.h"

namespace Korvane::Testing {
namespace {

using Shared::WideToUtf8;

// The DLLs the program uses that are not known DLLs: a load of one by its
// bare name looks in the program's own folder first.
const std::vector<std::wstring> PlantedNames{L"comctl32", L"winhttp", L"bcrypt", L"crypt32", L"urlmon", L"oleaut32"};

// The name the copies of the program go by: Wine's overrides below are kept
// by a program's file name, and this one is no other test's.
constexpr wchar_t CopyName[] = L"KorvaneSetup.exe";

struct RegistryKeyTraits {
    using Pointer = HKEY;
    static Pointer Invalid() noexcept { return nullptr; }
    static void Close(Pointer key) noexcept { ::RegCloseKey(key); }
};
using UniqueRegistryKey = Shared::UniqueHandle<RegistryKeyTraits>;

// Wine's load order of `dlls` for the program named `programName`, for as
// long as the object lives: "native,builtin" makes Wine search for a DLL as
// Windows does, the program's folder first, where it would otherwise take its
// builtin one; "" makes the DLL missing. WINEDLLOVERRIDES cannot serve here:
// Wine gives a child the value of its Unix environment, never one a Windows
// parent set in its own.
class ProgramDllOverrides {
public:
    ProgramDllOverrides(const std::wstring& programName, const std::vector<std::wstring>& dlls,
                        const std::wstring& order)
        : key_(L"Software\\Wine\\AppDefaults\\" + programName) {
        HKEY created = nullptr;
        LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, (key_ + L"\\DllOverrides").c_str(), 0, nullptr, 0,
                                           KEY_SET_VALUE, nullptr, &created, nullptr);
        const UniqueRegistryKey overrides{created};
        for (const std::wstring& dll : dlls) {
            if (status != ERROR_SUCCESS) break;
            status = ::RegSetValueExW(overrides.Get(), dll.c_str(), 0, REG_SZ,
                                      reinterpret_cast<const BYTE*>(order.c_str()),
                                      static_cast<DWORD>((order.size() + 1) * sizeof(wchar_t)));
        }
        if (status != ERROR_SUCCESS) ADD_FAILURE() << "cannot set Wine's DLL overrides: error " << status;
    }
    ~ProgramDllOverrides() { ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }
    ProgramDllOverrides(const ProgramDllOverrides&) = delete;
    ProgramDllOverrides& operator=(const ProgramDllOverrides&) = delete;

private:
    std::wstring key_;
};

void CopyFile(const std::wstring& from, const std::wstring& to) {
    if (!::CopyFileW(from.c_str(), to.c_str(), TRUE))
        ADD_FAILURE() << "cannot copy " << WideToUtf8(from) << " to " << WideToUtf8(to) << ": error "
                      << ::GetLastError();
}

// A folder like a downloads folder: a copy of a program named `copyName`,
// and beside it, when `planted`, the marker library under every planted name.
class DownloadsFolder {
public:
    DownloadsFolder(const std::wstring& program, const std::wstring& copyName, bool planted)
        : program_(folder_.Path() + L"\\" + copyName) {
        CopyFile(program, program_);
        if (!planted) return;
        for (const std::wstring& name : PlantedNames) CopyFile(ToWindowsPath(KORVANE_E2E_MARKER_DLL), DllPath(name));
    }

    const std::wstring& ProgramPath() const { return program_; }

    // The planted names that some process loaded, by their marks.
    std::vector<std::string> Loaded() const {
        std::vector<std::string> loaded;
        for (const std::wstring& name : PlantedNames) {
            if (Exists(DllPath(name) + L".loaded")) loaded.push_back(WideToUtf8(name));
        }
        return loaded;
    }

private:
    std::wstring DllPath(const std::wstring& name) const { return folder_.Path() + L"\\" + name + L".dll"; }

    TempDirectory folder_;
    std::wstring program_;
};

using SystemDlls = ServedReleaseTest;

TEST_F(SystemDlls, FreshInstallTakesNoDllFromTheProgramsFolder) {
    // First that the planted files are there to be taken: a program that
    // loads the names plainly gets every one of them from its folder.
    {
        DownloadsFolder probe(ToWindowsPath(KORVANE_E2E_LOAD_BY_NAME), L"LoadByName.exe", true);
        const ProgramDllOverrides preferPlanted(L"LoadByName.exe", PlantedNames, L"native,builtin");
        std::wstring names;
        for (const std::wstring& name : PlantedNames) names += name + L".dll ";
        EXPECT_EQ(RunningProgram(probe.ProgramPath(), names).ExitCode(WorkWait), 0);
        std::vector<std::string> all;
        for (const std::wstring& name : PlantedNames) all.push_back(WideToUtf8(name));
        ASSERT_EQ(probe.Loaded(), all) << "this Wine takes no planted DLL: the case would show nothing";
    }

    UpdateService service(ServiceOptions());
    DownloadsFolder downloads(ToWindowsPath(KORVANE_E2E_PROGRAM), CopyName, true);
    const ProgramDllOverrides preferPlanted(CopyName, PlantedNames, L"native,builtin");
    RunningProgram program(downloads.ProgramPath(), L"");
    EXPECT_EQ(program.ExitCode(WorkWait), 0)
        << "status: " << WideToUtf8(program.MainWindow(1000) ? program.Status() : L"(no window)");
    EXPECT_TRUE(WaitForRecord(LauncherDirectory() + L"\\versions\\1.0.0\\Korvane.Updater.exe").has_value())
        << "the updater was not started";
    EXPECT_EQ(downloads.Loaded(), std::vector<std::string>{}) << "planted DLLs ran inside the program";
}

TEST_F(SystemDlls, AnInstallerDllThatCannotBeLoadedIsShownAsTheFailure) {
    const DownloadsFolder downloads(ToWindowsPath(KORVANE_E2E_PROGRAM), CopyName, false);
    const ProgramDllOverrides missing(CopyName, {L"winhttp"}, L"");
    RunningProgram program(downloads.ProgramPath(), L"");
    const HWND window = program.MainWindow(WindowWait);
    ASSERT_NE(window, nullptr) << "no window of the class KorvaneBootstrap with its status line";
    const std::wstring status = program.StatusWhen(
        [](const std::wstring& text) { return text.starts_with(FailurePrefix); }, WorkWait);
    EXPECT_EQ(WideToUtf8(status), WideToUtf8(FailurePrefix + Shared::PlatformMessage(ERROR_MOD_NOT_FOUND)));
    EXPECT_EQ(program.ExitCode(0), -1) << "the program ended by itself";
    ASSERT_TRUE(::PostMessageW(window, WM_CLOSE, 0, 0));
    EXPECT_EQ(program.ExitCode(WindowWait), 0);
}

}  // namespace
}  // namespace Korvane::Testing
