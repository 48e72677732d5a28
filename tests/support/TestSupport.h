#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "shared/Error.h"

namespace Korvane::Testing {

// Runs `action` and checks that it raises the project error of `kind`, and,
// when `message` is given, exactly that message.
void ExpectError(Shared::ErrorKind kind, const std::wstring& message, const std::function<void()>& action);
void ExpectErrorKind(Shared::ErrorKind kind, const std::function<void()>& action);
// The same for an error that carries the platform's (or the HTTP) code
// `code` and a message of some text.
void ExpectErrorCode(Shared::ErrorKind kind, unsigned long code, const std::function<void()>& action);
inline void ExpectInvalidData(const std::wstring& message, const std::function<void()>& action) {
    ExpectError(Shared::ErrorKind::InvalidData, message, action);
}

// A fresh directory under the system's temporary folder, removed with
// everything in it when the fixture goes. Path() is a full Windows path
// without a trailing separator.
class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
};

// Writes `content` to a file, making its directory first.
void WriteFile(const std::wstring& path, std::string_view content);
std::string ReadFile(const std::wstring& path);

// The Unix path Wine maps a Windows path to, and back.
std::string ToUnixPath(const std::wstring& windowsPath);
std::wstring ToWindowsPath(const std::string& unixPath);

// One argument by the Windows command-line convention, which Wine also uses
// to split the command line of a Unix program into its arguments.
std::wstring QuoteArgument(const std::wstring& argument);

// Runs a Linux command line through /bin/sh (Wine starts ELF files through
// CreateProcessW), waits until it has finished and returns its exit code.
int RunUnixProgram(const std::wstring& commandLine);

}  // namespace Korvane::Testing
