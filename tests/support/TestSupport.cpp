/*
 * Checks that actions raise the expected project error, manages temporary files, and bridges
 * Windows and Unix paths and programs under Wine. The error checks catch the project's error type
 * alone, so an exception of another type passes through to the test. RunUnixProgram builds on the
 * other helpers: it converts the temporary directory with ToUnixPath, quotes a shell script with
 * QuoteArgument and reads the exit code back with ReadFile.
 */
#include "TestSupport.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "installer/CommandLine.h"
#include "shared/Text.h"
#include "shared/UniqueHandle.h"

namespace Korvane::Testing {

using Shared::Error;
using Shared::ErrorKind;

namespace {

std::string Describe(ErrorKind kind) { return Shared::WideToUtf8(Shared::ToString(kind)); }

}  // namespace

void ExpectError(ErrorKind kind, const std::wstring& message, const std::function<void()>& action) {
    try {
        action();
        ADD_FAILURE() << "expected a " << Describe(kind) << " error, but nothing was raised";
    } catch (const Error& e) {
        // The kinds are compared as text so that a mismatch prints their names.
        EXPECT_EQ(Describe(e.Kind()), Describe(kind)) << "message: " << e.what();
        if (!message.empty()) {
            EXPECT_EQ(Shared::WideToUtf8(e.Message()), Shared::WideToUtf8(message));
        }
    }
}

void ExpectErrorKind(ErrorKind kind, const std::function<void()>& action) { ExpectError(kind, L"", action); }

void ExpectErrorCode(ErrorKind kind, unsigned long code, const std::function<void()>& action) {
    try {
        action();
        ADD_FAILURE() << "expected a " << Describe(kind) << " error " << code << ", but nothing was raised";
    } catch (const Error& e) {
        EXPECT_EQ(Describe(e.Kind()), Describe(kind)) << "message: " << e.what();
        EXPECT_EQ(e.Code(), code) << "message: " << e.what();
        EXPECT_FALSE(e.Message().empty());
    }
}

TempDirectory::TempDirectory() {
    wchar_t base[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
    std::wstring root(base, length);
    while (!root.empty() && root.back() == L'\\') root.pop_back();
    std::random_device random;
    // The process ID keeps test programs running side by side apart, and the random number
    // separates the directories made within one of them.
    path_ = root + L"\\korvane-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(random());
    std::filesystem::create_directories(path_);
}

TempDirectory::~TempDirectory() {
    // With an error code to fill, remove_all reports a failed deletion there instead of throwing
    // out of the destructor. A file still held open can therefore leave the directory behind
    // without failing the test.
    std::error_code ignored;
    // Links made by tests are removed as links, never followed.
    std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::wstring& path, std::string_view content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) ADD_FAILURE() << "could not write " << Shared::WideToUtf8(path);
}

// A file that cannot be opened gives an empty string, just as an empty file does, so a caller that
// must tell them apart has to check for the file first.
std::string ReadFile(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

using UnixPathFunction = char* (*)(const wchar_t*);
using WindowsPathFunction = wchar_t* (*)(const char*);

template <typename Function>
Function WineExport(const char* name) {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    // Wine exports these functions from its own kernel32.dll. Elsewhere the lookup gives null,
    // which is recorded as a failure and returned, so callers must test the pointer before using
    // it.
    void* function = reinterpret_cast<void*>(::GetProcAddress(kernel, name));
    if (!function) ADD_FAILURE() << name << " is missing: these tests run under Wine";
    return reinterpret_cast<Function>(function);
}

}  // namespace

std::string ToUnixPath(const std::wstring& windowsPath) {
    auto function = WineExport<UnixPathFunction>("wine_get_unix_file_name");
    if (!function) return {};
    char* result = function(windowsPath.c_str());
    if (!result) return {};
    // The text is copied first because the buffer came from the process heap and has to be given
    // back to it.
    std::string path(result);
    ::HeapFree(::GetProcessHeap(), 0, result);
    return path;
}

std::wstring ToWindowsPath(const std::string& unixPath) {
    auto function = WineExport<WindowsPathFunction>("wine_get_dos_file_name");
    if (!function) return {};
    wchar_t* result = function(unixPath.c_str());
    if (!result) return {};
    std::wstring path(result);
    ::HeapFree(::GetProcessHeap(), 0, result);
    return path;
}

std::wstring QuoteArgument(const std::wstring& argument) {
    std::wstring quoted;
    NativeBootstrap::AppendArgument(quoted, argument);
    return quoted;
}

// A result of -1 means that no exit code was obtained: the temporary directory has no Unix path,
// the shell did not start, or the wait ran out.
int RunUnixProgram(const std::wstring& commandLine) {
    // Wine starts an ELF program outside its own processes: the handle it
    // gives back is signalled at once and carries no exit code. So a shell
    // runs the program and then leaves its exit code in a file, written under
    // another name and renamed, so the file appears whole; that file is the
    // signal that the program has finished.
    static std::atomic<unsigned> runs{0};
    wchar_t base[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
    const std::wstring name = L"korvane-unix-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++runs);
    const std::wstring marker = std::wstring(base, length) + name;
    const std::string unixDirectory = ToUnixPath(std::wstring(base, length));
    if (unixDirectory.empty()) return -1;
    const std::wstring unixMarker = Shared::Utf8ToWide(unixDirectory) + L"/" + name;
    // The newline ends the command line, so $? holds its exit code. For a program that ends with
    // 3, the shell writes 3 to the .part file, and mv then gives that file the name the loop below
    // waits for.
    const std::wstring script = commandLine + L"\necho $? > '" + unixMarker + L".part' && mv '" + unixMarker +
                                L".part' '" + unixMarker + L"'";
    // CreateProcessW may write into its command line, so it needs a buffer of its own that can be
    // changed.
    std::wstring mutableLine = L"/bin/sh -c " + QuoteArgument(script);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        ADD_FAILURE() << "could not start " << Shared::WideToUtf8(commandLine) << ": error " << ::GetLastError();
        return -1;
    }
    Shared::UniqueKernelHandle processHandle{process.hProcess};
    Shared::UniqueKernelHandle threadHandle{process.hThread};
    for (int waited = 0; ::GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES; waited += 5) {
        // This adds up the requested sleep times, not measured time, so the real limit lies
        // somewhat above a minute. Giving up does not end the program.
        if (waited > 60'000) {
            ADD_FAILURE() << Shared::WideToUtf8(commandLine) << " did not finish within a minute";
            return -1;
        }
        ::Sleep(5);
    }
    const std::string code = ReadFile(marker);
    ::DeleteFileW(marker.c_str());
    // The file holds the number and the newline from echo; atoi stops at the newline, so "3\n"
    // gives 3.
    return std::atoi(code.c_str());
}

}  // namespace Korvane::Testing
