#include <windows.h>

#include <chrono>
#include <string>

#include "installer/BuiltInInputs.h"
#include "installer/CommandLine.h"
#include "installer/Installer.h"
#include "installer/SystemLibraries.h"
#include "installer/WinHttpClient.h"
#include "shared/Error.h"
#include "shared/UniqueHandle.h"

namespace Korvane::NativeBootstrap {

using Shared::Error;
using Shared::ErrorKind;

namespace {

constexpr std::chrono::seconds HeaderTimeLimit{180};

}  // namespace

void Installer::RunAsync(const ProgressCallback& progress, std::stop_token token) {
    // The key comes first: a build without it fails before any request, any
    // report and any change on disk.
    const std::wstring builtInKeyText = ReadBuiltInKeyText(::GetModuleHandleW(nullptr), token);
    // Then the installer's DLLs, before the first call into any of them: a
    // missing one fails here, as an error the window shows.
    LoadSystemLibraries();
    WinHttpClient client(HeaderTimeLimit);
    const std::wstring launcherDirectory = LauncherDirectoryIn(RoamingAppDataFolder());
    InstallAsync(client, builtInKeyText, launcherDirectory, progress, token, StartProcess);
}

void Installer::StartProcess(const ProcessStartInfo& info) {
    std::wstring commandLine = BuildCommandLine(info.FileName, info.Arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(info.FileName.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          info.WorkingDirectory.empty() ? nullptr : info.WorkingDirectory.c_str(), &startup,
                          &process))
        Shared::ThrowLastError();
    // The child runs on its own; nothing here waits for it or keeps its handles.
    const Shared::UniqueKernelHandle processHandle{process.hProcess};
    const Shared::UniqueKernelHandle threadHandle{process.hThread};
    if (!processHandle) throw Error(ErrorKind::Io, L"Не удалось запустить лаунчер");
}

}  // namespace Korvane::NativeBootstrap
