/*
 * Tests the file helpers CreateDirectories, FileExists and ReadAllBytes on real files in temporary
 * directories. Besides the plain results they pin the error kinds that callers rely on: Io for
 * what the file system refuses and Cancelled for a stopped token.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "TestSupport.h"
#include "installer/FileOperations.h"
#include "shared/Error.h"

using namespace Korvane::NativeBootstrap;
using Korvane::Shared::ErrorKind;

namespace {

bool IsDirectory(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW((L"\\\\?\\" + path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

TEST(CreateDirectories, MakesMissingParentsAndAcceptsWhatExists) {
    Korvane::Testing::TempDirectory temp;
    const std::wstring deep = temp.Path() + L"\\a\\b\\c";
    CreateDirectories(deep);
    EXPECT_TRUE(IsDirectory(deep));
    // Repeating the call, also with a trailing backslash, must succeed without an error.
    CreateDirectories(deep);
    CreateDirectories(deep + L"\\");
    EXPECT_TRUE(IsDirectory(deep));
}

TEST(CreateDirectories, PathsLongerThanMaxPath) {
    Korvane::Testing::TempDirectory temp;
    std::wstring deep = temp.Path();
    while (deep.size() < 400) deep += L"\\" + std::wstring(40, L'd');
    // Each round added 41 characters until the path reached at least 400, well over the 260 of
    // MAX_PATH, while every added name stays within the 255 a single component may have.
    CreateDirectories(deep);
    EXPECT_TRUE(IsDirectory(deep));
}

TEST(CreateDirectories, FileInTheWayIsAnIoError) {
    Korvane::Testing::TempDirectory temp;
    Korvane::Testing::WriteFile(temp.Path() + L"\\file", "x");
    Korvane::Testing::ExpectErrorKind(ErrorKind::Io, [&] { CreateDirectories(temp.Path() + L"\\file\\below"); });
    // A file that bears the very name asked for is an error too; only an existing directory counts
    // as already done.
    Korvane::Testing::ExpectErrorKind(ErrorKind::Io, [&] { CreateDirectories(temp.Path() + L"\\file"); });
}

TEST(FileExists, OnlyFilesCount) {
    Korvane::Testing::TempDirectory temp;
    Korvane::Testing::WriteFile(temp.Path() + L"\\file", "");
    EXPECT_TRUE(FileExists(temp.Path() + L"\\file"));
    EXPECT_FALSE(FileExists(temp.Path()));
    EXPECT_FALSE(FileExists(temp.Path() + L"\\missing"));
}

TEST(ReadAllBytes, WholeContentAcrossReads) {
    Korvane::Testing::TempDirectory temp;
    std::string content(200000, '\0');
    // Steps of 7 run through all 256 byte values before repeating, zero and line ends included, so
    // any text translation or stop at a zero byte would show.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    Korvane::Testing::WriteFile(temp.Path() + L"\\big", content);
    const std::vector<std::uint8_t> bytes = ReadAllBytes(temp.Path() + L"\\big", {});
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
    Korvane::Testing::WriteFile(temp.Path() + L"\\empty", "");
    EXPECT_TRUE(ReadAllBytes(temp.Path() + L"\\empty", {}).empty());
}

TEST(ReadAllBytes, MissingFileAndStoppedToken) {
    Korvane::Testing::TempDirectory temp;
    Korvane::Testing::ExpectErrorCode(ErrorKind::Io, ERROR_FILE_NOT_FOUND,
                                      [&] { ReadAllBytes(temp.Path() + L"\\missing", {}); });
    Korvane::Testing::WriteFile(temp.Path() + L"\\file", "x");
    std::stop_source source;
    // Stopped before the call, and the file exists, so even a one byte read has to look at the
    // token and Cancelled cannot be mistaken for a missing file.
    source.request_stop();
    Korvane::Testing::ExpectErrorKind(ErrorKind::Cancelled,
                                      [&] { ReadAllBytes(temp.Path() + L"\\file", source.get_token()); });
}
