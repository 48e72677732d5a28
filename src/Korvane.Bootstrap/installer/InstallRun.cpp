#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "installer/FileOperations.h"
#include "installer/Installer.h"
#include "installer/Json.h"
#include "installer/ParallelForEach.h"
#include "installer/ReleaseDescription.h"
#include "shared/Error.h"
#include "shared/FileSystem.h"
#include "shared/SafePath.h"
#include "shared/Text.h"
#include "shared/UniqueHandle.h"

namespace Korvane::NativeBootstrap {

using Shared::Error;
using Shared::ErrorKind;
namespace SafePath = Shared::SafePath;

namespace {

constexpr std::int32_t AnswerLimit = 2097152;
constexpr std::int64_t FreeSpaceMargin = 268435456;
constexpr std::size_t DegreeOfParallelism = 4;
constexpr wchar_t LockFileName[] = L".bootstrap.lock";
constexpr wchar_t InstalledReleaseFileName[] = L"current.json";
constexpr wchar_t ReleaseDirectoryPrefix[] = L"versions/";
constexpr wchar_t ReleaseKeyFile[] = L"config/manifest-public.pem";
constexpr wchar_t UpdaterChannelArgument[] = L"2147483646";

std::wstring UpdateServiceUrl() { return L"https://" + UpdateServiceHost() + L"/launch/api/updates"; }

// Held from the moment it is opened to the end of the run; between processes
// it is what makes runs on one launcher directory exclusive.
Shared::UniqueFile OpenLockFile(const std::wstring& launcherDirectory) {
    const std::wstring path = SafePath::Under(launcherDirectory, LockFileName);
    Shared::UniqueFile lock{::CreateFileW(Shared::ExtendedPath(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!lock) Shared::ThrowLastError();
    return lock;
}

// The sequence of the installed release; 0 when nothing is installed yet.
std::int64_t ReadInstalledSequence(const std::wstring& launcherDirectory, std::stop_token token) {
    const std::wstring path = SafePath::Under(launcherDirectory, InstalledReleaseFileName);
    if (!FileExists(path)) return 0;
    const JsonDocument installed = JsonDocument::Parse(Shared::DecodeText(ReadAllBytes(path, token)));
    return installed.Root().Member("sequence").GetInt64();
}

// "C:\" for a path on drive C; a share or a relative path has no drive.
std::wstring DriveRoot(const std::wstring& path) {
    std::wstring_view rest(path);
    if (rest.starts_with(L"\\\\?\\")) rest.remove_prefix(4);
    const bool hasDrive = rest.size() >= 2 && rest[1] == L':' &&
                          ((rest[0] >= L'A' && rest[0] <= L'Z') || (rest[0] >= L'a' && rest[0] <= L'z'));
    if (!hasDrive) Shared::ThrowWin32(ERROR_INVALID_DRIVE, ErrorKind::Argument);
    return std::wstring(1, rest[0]) + L":\\";
}

// Every file counts with its full size, present or not, plus a fixed margin.
void CheckFreeSpace(const std::wstring& launcherDirectory, std::int64_t totalBytes) {
    ULARGE_INTEGER freeToCaller{};
    if (!::GetDiskFreeSpaceExW(DriveRoot(launcherDirectory).c_str(), &freeToCaller, nullptr, nullptr))
        Shared::ThrowLastError();
    if (freeToCaller.QuadPart < static_cast<std::uint64_t>(totalBytes + FreeSpaceMargin))
        throw Error(ErrorKind::Io, L"Недостаточно свободного места");
}

ProcessStartInfo MakeStartInfo(const ReleaseHeader& header, const std::wstring& releaseDirectory,
                               const std::wstring& launcherDirectory, std::int64_t installedSequence) {
    const std::optional<std::wstring> executable = header.Description.Root().Member("executable").GetString();
    const std::wstring& client = SafePath::Relative(executable);
    const bool sameRelease = installedSequence == header.OfferedSequence;

    ProcessStartInfo info;
    info.FileName = SafePath::Under(releaseDirectory, sameRelease ? client : std::wstring(UpdaterProgram));
    info.WorkingDirectory = releaseDirectory;
    if (!sameRelease) {
        info.Arguments = {UpdateServiceUrl(),
                          SafePath::Under(releaseDirectory, ReleaseKeyFile),
                          launcherDirectory,
                          Shared::DecimalText(installedSequence),
                          UpdaterChannelArgument,
                          UpdateServiceHost()};
    }
    return info;
}

}  // namespace

void Installer::InstallAsync(HttpClient& client, const std::wstring& builtInKeyText,
                             const std::wstring& launcherDirectory, const ProgressCallback& progress,
                             std::stop_token token, const StartFunction& start) {
    RunState state{client, progress, {}, {0}, 0};
    progress(L"Проверяем доступный выпуск…", 0);

    // The locals below are declared in the order they are taken, so that any
    // way out releases them in reverse: the lock, the description, the answer
    // stream, the response.
    const std::unique_ptr<HttpResponse> response = client.Get(Uri::Parse(UpdateServiceUrl()), token);
    response->EnsureSuccessStatusCode();
    const std::unique_ptr<ByteStream> answerStream = response->OpenBody(token);
    const std::vector<std::uint8_t> body = ReadBounded(*answerStream, AnswerLimit, token);

    const std::vector<std::uint8_t> payload = VerifyMetadata(body, builtInKeyText);
    const ReleaseHeader header = ReadReleaseHeader(payload, UtcNow());

    SafePath::AssertNoLinks(launcherDirectory);
    CreateDirectories(launcherDirectory);
    const Shared::UniqueFile lock = OpenLockFile(launcherDirectory);

    // Checked under the lock, before anything of the offered release is made.
    const std::int64_t installedSequence = ReadInstalledSequence(launcherDirectory, token);
    if (installedSequence > header.OfferedSequence)
        throw Error(ErrorKind::InvalidData, L"Сервер предложил устаревший выпуск");

    state.ReleaseDirectory = SafePath::Under(launcherDirectory, ReleaseDirectoryPrefix + header.Version);
    CreateDirectories(state.ReleaseDirectory);

    const ReleaseFiles files = ReadFileList(header.Description);
    CheckCompleteness(files, header.Description);

    for (const FileEntry& entry : files.Entries) state.TotalBytes += entry.Size();
    CheckFreeSpace(launcherDirectory, state.TotalBytes);

    ParallelForEach(files.Entries.size(), DegreeOfParallelism, token,
                    [&](std::size_t index, std::stop_token loopToken) {
                        InstallFileAsync(state, files.Entries[index], loopToken);
                    });

    // Nothing may have changed a file between its download and the start.
    for (const FileEntry& entry : files.Entries) {
        if (!Matches(SafePath::Under(state.ReleaseDirectory, entry.Path()), entry, token))
            throw Error(ErrorKind::InvalidData, L"Файл изменён во время установки");
    }

    const std::wstring releaseKeyText =
        Shared::DecodeText(ReadAllBytes(SafePath::Under(state.ReleaseDirectory, ReleaseKeyFile), token));
    if (releaseKeyText != builtInKeyText)
        throw Error(ErrorKind::InvalidData, L"Ключ установленного клиента отличается");

    const ProcessStartInfo info = MakeStartInfo(header, state.ReleaseDirectory, launcherDirectory, installedSequence);
    progress(L"Запускаем KORVANE…", 100);
    start(info);
}

}  // namespace Korvane::NativeBootstrap
