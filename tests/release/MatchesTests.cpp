#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "TestStreams.h"
#include "TestSupport.h"
#include "installer/Installer.h"
#include "shared/FileSystem.h"
#include "shared/PlatformMessage.h"
#include "shared/Text.h"
#include "shared/UniqueHandle.h"

using namespace Korvane::NativeBootstrap;
using Korvane::Shared::Error;
using Korvane::Shared::ErrorKind;
using Korvane::Shared::UniqueFile;
using Korvane::Testing::LowerHexSha256;
using Korvane::Testing::TempDirectory;

namespace {


// The path inside the entry plays no part in the result: the same a.bin entry is used below for
// files of other names, and the file to check is passed separately.
FileEntry EntryFor(std::string_view content) {
    return FileEntry(L"a.bin", static_cast<std::int64_t>(content.size()), LowerHexSha256(content),
                     Uri::Parse(L"https://localhost/a.bin"));
}

// Keeps the digest of the real content, so a false answer can be put down to the length alone.
FileEntry WithSize(const FileEntry& entry, std::int64_t size) {
    return FileEntry(entry.Path(), size, entry.Hash(), entry.Url());
}

// Another handle on the file, as another process would hold it.
UniqueFile OpenElsewhere(const std::wstring& path, DWORD access, DWORD share) {
    UniqueFile file{::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
    // stand in a function that returns a handle.
    EXPECT_TRUE(file) << "could not open " << Korvane::Shared::WideToUtf8(path) << ": error " << ::GetLastError();
    return file;
}

// The file has no open handle left when it can be opened for writing with no sharing at all.
bool IsClosedEverywhere(const std::wstring& path) {
    // Sharing mode 0 conflicts with a handle that someone else still holds for reading or writing.
    // A missing file gives false as well, so callers use this on files they know to exist. The
    // probe's own handle closes on return.
    UniqueFile file{::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)};
    return static_cast<bool>(file);
}

// A Unix symbolic link, made and removed by the Unix tools: Wine's own delete
// would follow the link and remove its target.
class UnixLink {
public:
    UnixLink(const std::wstring& target, const std::wstring& link) : link_(link) {
        // Made() needs both halves: ln must exit with 0, and the link must then be visible through
        // the Windows call that the tests and the check rely on. The quotes keep a path with
        // spaces in one argument.
        made_ = Run("/bin/ln -s \"" + Korvane::Testing::ToUnixPath(target) + "\" \"" +
                    Korvane::Testing::ToUnixPath(link) + "\"") == 0 &&
                ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    // The link is a local of the test body, so it is gone before the fixture's directory is
    // cleaned up. With -f, a link that was not created is no error.
    ~UnixLink() { Run("/bin/rm -f \"" + Korvane::Testing::ToUnixPath(link_) + "\""); }
    // A copy would remove the link when it goes out of scope, while the first object still needs
    // it.
    UnixLink(const UnixLink&) = delete;
    UnixLink& operator=(const UnixLink&) = delete;

    bool Made() const { return made_; }

private:
    static int Run(const std::string& command) {
        return Korvane::Testing::RunUnixProgram(Korvane::Shared::Utf8ToWide(command));
    }

    std::wstring link_;
    bool made_ = false;
};

// GoogleTest builds a new fixture for each test, so a stop requested in one test, which cannot be
// taken back, does not reach the next.
class Matches : public testing::Test {
protected:
    std::wstring Make(const std::wstring& name, std::string_view content) {
        const std::wstring path = directory_.Path() + L"\\" + name;
        Korvane::Testing::WriteFile(path, content);
        return path;
    }

    TempDirectory directory_;
    std::stop_source stop_;
};

}  // namespace

TEST_F(Matches, TrueForTheRightContentAndTheFileIsClosedAfterwards) {
    const std::string content = "release file content\n";
    const std::wstring path = Make(L"a.bin", content);
    EXPECT_TRUE(Installer::Matches(path, EntryFor(content), stop_.get_token()));
    EXPECT_TRUE(IsClosedEverywhere(path));

    const std::wstring empty = Make(L"empty.bin", "");
    const FileEntry emptyEntry = EntryFor("");
    ASSERT_EQ(emptyEntry.Hash(), L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_TRUE(Installer::Matches(empty, emptyEntry, stop_.get_token()));
}

TEST_F(Matches, FalseForAMissingFileOrADirectoryEvenWhenCancelled) {
    // The stop comes before the calls, so false instead of a Cancelled error shows that a file
    // that is not there is answered before cancellation is looked at.
    stop_.request_stop();
    const FileEntry entry = EntryFor("x");
    EXPECT_FALSE(Installer::Matches(directory_.Path() + L"\\missing.bin", entry, stop_.get_token()));
    // With the parent folder missing too, Windows reports a path not found instead of a file not
    // found; both must mean false.
    EXPECT_FALSE(Installer::Matches(directory_.Path() + L"\\missing\\below.bin", entry, stop_.get_token()));
    ASSERT_TRUE(::CreateDirectoryW((directory_.Path() + L"\\folder").c_str(), nullptr));
    // Size 0 keeps the answer from resting on the entry's length of one byte.
    EXPECT_FALSE(Installer::Matches(directory_.Path() + L"\\folder", WithSize(entry, 0), stop_.get_token()));
}

TEST_F(Matches, AWrongLengthIsFalseWithoutOpeningTheFile) {
    const std::string content = "0123456789";
    const std::wstring path = Make(L"a.bin", content);
    // Held with no sharing at all: any open by the check would fail with a sharing violation.
    const UniqueFile held = OpenElsewhere(path, GENERIC_READ | GENERIC_WRITE, 0);
    // The file has 10 bytes: 9 and 11 sit on either side, and -1 can equal no length. An attempt
    // to open would throw out of the EXPECT_FALSE and fail the test.
    for (std::int64_t size : {std::int64_t{9}, std::int64_t{11}, std::int64_t{0}, std::int64_t{-1}}) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(Installer::Matches(path, WithSize(EntryFor(content), size), stop_.get_token()));
    }
    // The right length does open it, and meets the holder's refusal.
    Korvane::Testing::ExpectErrorKind(ErrorKind::Io, [&] { Installer::Matches(path, EntryFor(content), stop_.get_token()); });
}

TEST_F(Matches, FalseForOtherContentOfTheRightLength) {
    const std::string content = "0123456789";
    // Ten bytes again with only the last digit changed, so the length passes and the digest has to
    // decide.
    const std::wstring path = Make(L"a.bin", "0123456780");
    EXPECT_FALSE(Installer::Matches(path, EntryFor(content), stop_.get_token()));
    EXPECT_TRUE(IsClosedEverywhere(path));

    // The digest text is compared with case.
    const std::wstring same = Make(L"b.bin", content);
    const FileEntry upper(L"b.bin", 10, Korvane::Shared::UpperOrdinal(LowerHexSha256(content)), std::nullopt);
    EXPECT_FALSE(Installer::Matches(same, upper, stop_.get_token()));
    // The same file passes with the lower-case digest, so its content was not the reason for the
    // refusal above.
    EXPECT_TRUE(Installer::Matches(same, EntryFor(content), stop_.get_token()));
}

TEST_F(Matches, AFileHeldOpenForWritingIsASharingViolation) {
    const std::string content = "0123456789";
    const std::wstring path = Make(L"a.bin", content);
    // The writer shares everything, so the refusal comes from the check's own open, which does not
    // admit a handle with write access.
    const UniqueFile writer = OpenElsewhere(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    try {
        Installer::Matches(path, EntryFor(content), stop_.get_token());
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.Kind(), ErrorKind::Io);
        EXPECT_EQ(e.Code(), static_cast<unsigned long>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(Korvane::Shared::WideToUtf8(e.Message()),
                  Korvane::Shared::WideToUtf8(Korvane::Shared::SystemMessage(ERROR_SHARING_VIOLATION)));
    }
}

TEST_F(Matches, PathsLongerThanMaxPathWork) {
    // Made and removed through the extended form, which the fixture's cleanup does not use.
    std::vector<std::wstring> folders;
    struct RemoveFolders {
        std::vector<std::wstring>& folders;
        ~RemoveFolders() {
            // RemoveDirectoryW takes empty folders only, so the deepest goes first. The file's
            // guard is declared later and therefore runs earlier, which empties the last folder.
            for (auto at = folders.rbegin(); at != folders.rend(); ++at) ::RemoveDirectoryW(at->c_str());
        }
    } removeFolders{folders};
    std::wstring folder = directory_.Path();
    // MAX_PATH is 260, so the loop ends at 280 characters or more, and each round adds 41. From a
    // start of 60 it takes six rounds: 101, 142, 183, 224, 265, 306.
    while (folder.size() < MAX_PATH + 20) {
        folder += L"\\" + std::wstring(40, L'd');
        // Recorded before it is created, so the guard sees the list even when the assertion leaves
        // the test early; removing a folder that does not exist merely fails.
        folders.push_back(Korvane::Shared::ExtendedPath(folder));
        ASSERT_TRUE(::CreateDirectoryW(folders.back().c_str(), nullptr)) << ::GetLastError();
    }
    const std::wstring path = folder + L"\\a.bin";
    struct RemoveFile {
        std::wstring path;
        ~RemoveFile() { ::DeleteFileW(path.c_str()); }
    } removeFile{Korvane::Shared::ExtendedPath(path)};
    const std::string content = "far below";
    {
        // The inner block closes this write handle before the check runs; left open, it would
        // cause a sharing violation.
        UniqueFile file{::CreateFileW(Korvane::Shared::ExtendedPath(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)};
        ASSERT_TRUE(file) << ::GetLastError();
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(file.Get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
    }
    // The plain path is passed here, so the check itself has to cope with the length.
    EXPECT_TRUE(Installer::Matches(path, EntryFor(content), stop_.get_token()));
    EXPECT_FALSE(Installer::Matches(path, WithSize(EntryFor(content), 1), stop_.get_token()));
}

TEST_F(Matches, ALinkedDirectoryAboveTheFileIsRejected) {
    const std::string content = "linked";
    Make(L"real\\a.bin", content);
    const UnixLink link(directory_.Path() + L"\\real", directory_.Path() + L"\\link");
    ASSERT_TRUE(link.Made());
    const std::wstring viaLink = directory_.Path() + L"\\link\\a.bin";
    // Reading through the link proves that it leads to the file, so the rejection below cannot
    // come from a broken link.
    ASSERT_EQ(Korvane::Testing::ReadFile(viaLink), content);
    Korvane::Testing::ExpectInvalidData(L"Symbolic link or junction rejected",
                                        [&] { Installer::Matches(viaLink, EntryFor(content), stop_.get_token()); });
}

TEST_F(Matches, ALinkAsTheFileItselfIsRejected) {
    const std::string content = "linked";
    const std::wstring real = Make(L"real.bin", content);
    const std::wstring viaLink = directory_.Path() + L"\\link.bin";
    const UnixLink link(real, viaLink);
    ASSERT_TRUE(link.Made());
    // Made() has already ruled out INVALID_FILE_ATTRIBUTES, whose bits would all pass this test.
    if (!(::GetFileAttributesW(viaLink.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "Wine shows a Unix symlink to a file as a plain file, with no reparse point";
    Korvane::Testing::ExpectInvalidData(L"Symbolic link or junction rejected",
                                        [&] { Installer::Matches(viaLink, EntryFor(content), stop_.get_token()); });
}

TEST_F(Matches, ACancelDuringTheHashEndsItAndClosesTheFile) {
    const std::wstring path = directory_.Path() + L"\\large.bin";
    const std::int64_t size = std::int64_t{256} << 20;
    {
        UniqueFile file{::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)};
        ASSERT_TRUE(file);
        LARGE_INTEGER end{};
        end.QuadPart = size;
        // Moving the end of the file gives it 268435456 bytes without writing them, enough for the
        // hashing to be still under way when the stop arrives.
        ASSERT_TRUE(::SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN));
        ASSERT_TRUE(::SetEndOfFile(file.Get()));
    }
    const FileEntry entry(L"large.bin", size, std::wstring(64, L'0'), std::nullopt);

    // The worker alone writes error and finished, and the test reads them after the join, so they
    // need no lock.
    std::optional<Error> error;
    bool finished = false;
    std::thread worker([&] {
        try {
            Installer::Matches(path, entry, stop_.get_token());
            finished = true;
        } catch (const Error& e) {
            error = e;
        }
    });
    // The check holds the file while it hashes, and then refuses a writer. The
    // probe starts late enough not to meet the check's own open, which its
    // write access would refuse.
    bool hashing = false;
    for (int attempt = 0; attempt < 50 && !hashing; ++attempt) {
        // One wait of 150 ms and up to 49 of 10 ms give the check about 640 ms to be seen with the
        // file open.
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt == 0 ? 150 : 10));
        UniqueFile probe{::CreateFileW(path.c_str(), FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
        // A probe that does open closes again at the end of the round. Other errors do not count
        // as a sign of hashing.
        hashing = !probe && ::GetLastError() == ERROR_SHARING_VIOLATION;
    }
    stop_.request_stop();
    // Joined before the assertions, because an ASSERT that returned with the thread still joinable
    // would end the whole process.
    worker.join();

    ASSERT_TRUE(hashing) << "the check never opened the file";
    EXPECT_FALSE(finished) << "the whole file was hashed before the stop";
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->Kind(), ErrorKind::Cancelled);
    // The error must release the handle on its way out, just as a normal return does.
    EXPECT_TRUE(IsClosedEverywhere(path));
}
