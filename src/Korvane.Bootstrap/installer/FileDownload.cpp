#include <windows.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "installer/FileOperations.h"
#include "installer/Installer.h"
#include "installer/ProgressText.h"
#include "installer/StopPoll.h"
#include "shared/Error.h"
#include "shared/FileSystem.h"
#include "shared/SafePath.h"
#include "shared/UniqueHandle.h"

namespace Korvane::NativeBootstrap {

using Shared::Error;
using Shared::ErrorKind;

namespace {

constexpr std::size_t CopyBufferSize = 131072;
constexpr wchar_t PartSuffix[] = L".bootstrap-part";

// A part file opened for overlapped writes, written strictly in order: each
// write has finished before the caller reads the next piece of the body.
class PartFile final {
public:
    explicit PartFile(const std::wstring& fullPath)
        : file_(::CreateFileW(Shared::ExtendedPath(fullPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr)) {
        if (!file_) Shared::ThrowLastError();
        completed_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!completed_) Shared::ThrowLastError();
    }

    void Write(std::span<const std::uint8_t> bytes, const std::stop_token& token) {
        Shared::ThrowIfCancelled(token);
        OVERLAPPED overlapped{};
        overlapped.Offset = static_cast<DWORD>(offset_);
        overlapped.OffsetHigh = static_cast<DWORD>(offset_ >> 32);
        overlapped.hEvent = completed_.Get();
        DWORD written = 0;
        if (!::WriteFile(file_.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped) &&
            ::GetLastError() != ERROR_IO_PENDING)
            Shared::ThrowLastError();
        // A stop cuts a pending write short; the final wait still sees it end.
        while (::WaitForSingleObject(completed_.Get(), StopPollMilliseconds) == WAIT_TIMEOUT) {
            if (token.stop_requested()) {
                ::CancelIoEx(file_.Get(), &overlapped);
                break;
            }
        }
        if (!::GetOverlappedResult(file_.Get(), &overlapped, &written, TRUE)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_OPERATION_ABORTED && token.stop_requested()) Shared::ThrowCancelled();
            Shared::ThrowWin32(error);
        }
        if (written != bytes.size()) Shared::ThrowWin32(ERROR_WRITE_FAULT);
        offset_ += written;
    }

    void Close() noexcept { file_.Reset(); }

private:
    Shared::UniqueFile file_;
    Shared::UniqueKernelHandle completed_;
    std::uint64_t offset_ = 0;
};

// Downloads the entry into the part file and moves it over the target. The
// part file is closed before the body stream, both before the check; the
// response goes last, after the move. On failure the locals unwind in the same
// order, and the part file stays on disk.
void Download(RunState& state, const FileEntry& entry, const std::wstring& targetPath, std::stop_token token) {
    const std::wstring partPath = targetPath + PartSuffix;
    Shared::SafePath::AssertNoLinks(partPath);

    std::unique_ptr<HttpResponse> response = state.Client.Get(entry.Url(), token);
    response->EnsureSuccessStatusCode();
    if (response->StatusCode() != 200) throw Error(ErrorKind::InvalidData, L"Ответ загрузки недействителен");

    std::unique_ptr<ByteStream> body = response->OpenBody(token);
    {
        // Only now, with a 200 answer and its body at hand, is a leftover
        // part file truncated.
        PartFile partFile(partPath);
        std::vector<std::uint8_t> buffer(CopyBufferSize);
        std::int64_t received = 0;
        for (;;) {
            const std::size_t read = body->Read(buffer, token);
            if (read == 0) break;
            received += static_cast<std::int64_t>(read);
            // Bytes beyond the declared size never reach the disk.
            if (received > entry.Size()) throw Error(ErrorKind::InvalidData, L"Размер загрузки отличается");
            partFile.Write(std::span(buffer).first(read), token);
        }
        if (received != entry.Size()) throw Error(ErrorKind::InvalidData, L"Файл загружен не полностью");
        partFile.Close();
    }
    body.reset();

    if (!Installer::Matches(partPath, entry, token))
        throw Error(ErrorKind::InvalidData, L"Проверка файла не пройдена");
    if (!::MoveFileExW(Shared::ExtendedPath(partPath).c_str(), Shared::ExtendedPath(targetPath).c_str(),
                       MOVEFILE_REPLACE_EXISTING))
        Shared::ThrowLastError();
    response.reset();
}

}  // namespace

void Installer::InstallFileAsync(RunState& state, const FileEntry& entry, std::stop_token token) {
    const std::wstring targetPath = Shared::SafePath::Under(state.ReleaseDirectory, entry.Path());
    const std::size_t separator = targetPath.find_last_of(L'\\');
    CreateDirectories(std::wstring_view(targetPath).substr(0, separator));

    if (!Matches(targetPath, entry, token)) Download(state, entry, targetPath, token);

    const std::int64_t done = state.DoneBytes.fetch_add(entry.Size()) + entry.Size();
    state.Progress(PreparationStatus(done, state.TotalBytes), PreparationPercent(done, state.TotalBytes));
}

}  // namespace Korvane::NativeBootstrap
