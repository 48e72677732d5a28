/*
 * Downloads one release file through Installer::InstallFileAsync, with scripted HTTP answers and a
 * temporary directory. The body goes into a ".bootstrap-part" file beside the target, which is
 * moved into place once size and hash agree with the entry. Each test compares what is left on
 * disk, the count of finished bytes and the progress reports. The run state is built from the
 * other fixture members, so they have to be declared before it.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "TestStreams.h"
#include "ScriptedHttpClient.h"
#include "TestRelease.h"
#include "TestSupport.h"
#include "installer/Installer.h"
#include "shared/Error.h"
#include "shared/Text.h"

using namespace Korvane::Testing;
using namespace Korvane::NativeBootstrap;
using Korvane::Shared::Error;
using Korvane::Shared::ErrorKind;
using namespace std::chrono_literals;

namespace {


// One per-file body against the scripted client, with the run state a run
// would hand it.
class FileDownload : public ::testing::Test {
protected:
    // Release paths use forward slashes; the loop turns them into the backslashes of a Windows
    // path, so bin/app.dll ends in \bin\app.dll.
    std::wstring Target(const std::wstring& path = L"bin/app.dll") const {
        std::wstring full = releaseDirectory_ + L"\\" + path;
        for (wchar_t& c : full) c = c == L'/' ? L'\\' : c;
        return full;
    }
    std::wstring Part(const std::wstring& path = L"bin/app.dll") const { return Target(path) + L".bootstrap-part"; }
    bool Exists(const std::wstring& path) const { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

    // Size and hash come from the content given here, not from what the client is scripted to
    // serve. The failure cases use that gap to declare one thing and deliver another.
    static FileEntry Entry(const std::string& content, const std::wstring& path = L"bin/app.dll") {
        return FileEntry(path, static_cast<std::int64_t>(content.size()), LowerHexSha256(content),
                         Uri::Parse(TestRelease::UrlOf(path)));
    }

    void Install(const FileEntry& entry, std::stop_token token = {}) {
        Installer::InstallFileAsync(state_, entry, token);
    }

    // Returns a copy taken under the mutex that the progress callback also locks.
    std::vector<std::pair<std::wstring, int>> Reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }

    // Members are initialised in declaration order: the release directory needs the temporary
    // path, and the run state at the end needs the client, the callback and the directory.
    TempDirectory temp_;
    std::wstring releaseDirectory_ = temp_.Path() + L"\\versions\\1.0.0";
    ScriptedHttpClient client_;
    std::mutex mutex_;
    std::vector<std::pair<std::wstring, int>> reports_;
    ProgressCallback progress_ = [this](const std::wstring& status, int percent) {
        std::lock_guard lock(mutex_);
        reports_.emplace_back(status, percent);
    };
    // The last value is the total of the run, three mebibytes, which is where the "/ 3 МБ" in the
    // expected reports comes from.
    RunState state_{client_, progress_, releaseDirectory_, {0}, 3 * 1048576};
};

}  // namespace

TEST_F(FileDownload, DownloadsIntoThePartFileAndMovesItIntoPlace) {
    const std::string content(300000, 'k');  // several reads and writes
    // 300000 bytes in chunks of 100000 need three reads that return data.
    client_.Script(TestRelease::UrlOf(L"bin/app.dll"), {.Body = content, .ChunkSize = 100000});
    WriteFile(Part(), std::string(500000, 'x'));  // a leftover, longer than the new file
    // Starts the counter 300000 bytes short of one mebibyte, so this file brings it to exactly
    // 1048576. That is 1 of 3 MB, and a third of the total is reported as 33 percent.
    state_.DoneBytes = 1048576 - 300000;
    Install(Entry(content));
    // The leftover was 200000 bytes longer, so equality also proves that the part file was
    // truncated and not merely overwritten from its start.
    EXPECT_EQ(ReadFile(Target()), content);
    EXPECT_FALSE(Exists(Part()));
    EXPECT_EQ(state_.DoneBytes.load(), 1048576);
    EXPECT_EQ(Reports(), (std::vector<std::pair<std::wstring, int>>{{L"Подготовка лаунчера · 1 / 3 МБ", 33}}));
    const auto events = client_.Events();
    EXPECT_EQ(events.back(), "response released " + Korvane::Shared::WideToUtf8(TestRelease::UrlOf(L"bin/app.dll")));
}

// A target that already matches size and hash costs no request, yet its 8 bytes are added to the 5
// already counted. The sum of 13 is far below one mebibyte and one percent, so both figures in the
// report are 0.
TEST_F(FileDownload, FileInPlaceIsLeftAloneButCounted) {
    WriteFile(Target(), "in place");
    state_.DoneBytes = 5;
    Install(Entry("in place"));
    EXPECT_TRUE(client_.Requests().empty());
    EXPECT_FALSE(Exists(Part()));
    EXPECT_EQ(state_.DoneBytes.load(), 13);
    EXPECT_EQ(Reports(), (std::vector<std::pair<std::wstring, int>>{{L"Подготовка лаунчера · 0 / 3 МБ", 0}}));
}

// A length of zero does not stand in for a file that is missing: the request is still made, and
// the folders a and b are created on the way.
TEST_F(FileDownload, EmptyFileIsFetchedOnceAndPlaced) {
    client_.Script(TestRelease::UrlOf(L"a/b/empty"), {.Body = ""});
    Install(Entry("", L"a/b/empty"));
    EXPECT_EQ(client_.Requests().size(), 1u);
    EXPECT_TRUE(Exists(Target(L"a/b/empty")));
    EXPECT_EQ(ReadFile(Target(L"a/b/empty")), "");
    EXPECT_EQ(Reports().size(), 1u);
}

// Each row gives the declared content, the scripted answer, the expected error and what remains in
// the part file. With chunks of 6, the 11 byte body leaves "012345", because the second chunk
// would exceed the declared 10 and is not written. Delivered in one read, the same body leaves the
// part file empty.
TEST_F(FileDownload, FailuresLeaveTheTargetAndReportNothing) {
    const std::string declared = "0123456789";
    struct Case {
        const char* name;
        std::string declared;
        ScriptedAnswer answer;
        ErrorKind kind;
        std::wstring message;                // empty: the platform's
        std::optional<std::string> partAfter;  // none: no part file
    } cases[] = {
        {"one byte more", declared, {.Body = declared + "X", .ChunkSize = 6}, ErrorKind::InvalidData,
         L"Размер загрузки отличается", "012345"},
        {"one byte more in one read", declared, {.Body = declared + "X"}, ErrorKind::InvalidData,
         L"Размер загрузки отличается", ""},
        {"empty file, one byte", "", {.Body = "x"}, ErrorKind::InvalidData, L"Размер загрузки отличается", ""},
        {"one byte fewer", declared, {.Body = "012345678", .ChunkSize = 4}, ErrorKind::InvalidData,
         L"Файл загружен не полностью", "012345678"},
        {"other content", declared, {.Body = "0123456780"}, ErrorKind::InvalidData, L"Проверка файла не пройдена",
         "0123456780"},
        {"read error", declared,
         {.Body = "01234", .ReadError = Error(ErrorKind::Io, L"connection reset")}, ErrorKind::Io,
         L"connection reset", "01234"},
        {"204", declared, {.Status = 204, .Reason = L"No Content"}, ErrorKind::InvalidData,
         L"Ответ загрузки недействителен", std::nullopt},
        {"206", declared, {.Status = 206, .Reason = L"Partial Content", .Body = declared}, ErrorKind::InvalidData,
         L"Ответ загрузки недействителен", std::nullopt},
        {"404", declared, {.Status = 404, .Reason = L"Not Found"}, ErrorKind::Http, L"", std::nullopt},
        {"302", declared, {.Status = 302, .Reason = L"Found"}, ErrorKind::Http, L"", std::nullopt},
        {"time limit", declared, {.GetError = Error(ErrorKind::Cancelled, L"timed out")}, ErrorKind::Cancelled,
         L"timed out", std::nullopt},
    };
    // Directory, client and run state are new for each row, but the callback is the fixture's, so
    // the check for no reports after the loop covers all rows together.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory temp;
        ScriptedHttpClient client;
        RunState state{client, progress_, temp.Path(), {0}, 100};
        const std::wstring target = temp.Path() + L"\\bin\\app.dll";
        const std::wstring part = target + L".bootstrap-part";
        // Differs from the declared content in every row, so the target is not taken for a file
        // already in place.
        WriteFile(target, "previous");
        // A leftover that only a 200 answer with its body may truncate.
        if (!c.partAfter) WriteFile(part, "leftover");
        client.Script(TestRelease::UrlOf(L"bin/app.dll"), c.answer);
        ExpectError(c.kind, c.message, [&] { Installer::InstallFileAsync(state, Entry(c.declared), {}); });
        EXPECT_EQ(ReadFile(target), "previous");
        // A row without an expected part file wants the leftover untouched, which shows that the
        // answer was rejected before the file was opened for writing.
        EXPECT_EQ(ReadFile(part), c.partAfter.value_or("leftover"));
        EXPECT_EQ(state.DoneBytes.load(), 0);
        EXPECT_EQ(client.OpenResponses(), 0);
    }
    EXPECT_TRUE(Reports().empty());
}

// The download itself succeeds and passes its checks; the final move is what fails. The complete
// part file stays, and no report is made because the file never reached its place.
TEST_F(FileDownload, TargetThatIsADirectoryKeepsTheMatchingPartFile) {
    std::filesystem::create_directories(Target());
    client_.Script(TestRelease::UrlOf(L"bin/app.dll"), {.Body = "content"});
    ExpectErrorKind(ErrorKind::Io, [&] { Install(Entry("content")); });
    EXPECT_EQ(ReadFile(Part()), "content");
    EXPECT_TRUE(Reports().empty());
}

TEST_F(FileDownload, PartFileThatIsADirectoryFailsBeforeTruncatingAnything) {
    // Has to come before the next step: it also brings the bin folder into being, and
    // CreateDirectoryW makes just the last level of a path.
    WriteFile(Target(), "previous");
    ASSERT_TRUE(::CreateDirectoryW(Part().c_str(), nullptr));
    client_.Script(TestRelease::UrlOf(L"bin/app.dll"), {.Body = "content"});
    ExpectErrorKind(ErrorKind::Io, [&] { Install(Entry("content")); });
    EXPECT_EQ(ReadFile(Target()), "previous");
    EXPECT_EQ(client_.OpenResponses(), 0);
}

TEST_F(FileDownload, CancellationDuringTheCopyKeepsThePartFile) {
    // Delivers half of the ten declared bytes and then stalls, so the copy is waiting for data
    // when the stop arrives.
    client_.Script(TestRelease::UrlOf(L"bin/app.dll"), {.Body = "01234", .StallAfterBody = true});
    std::stop_source source;
    std::jthread closer([&] {
        // The part file is shared with nobody while it is open; its size shows.
        WIN32_FILE_ATTRIBUTE_DATA data{};
        // Polls for about five seconds at most, 500 rounds of 10 ms. The stop is requested even if
        // the size never shows, so a failing test ends instead of hanging in the stalled read.
        for (int i = 0; i < 500; ++i) {
            if (::GetFileAttributesExW(Part().c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow == 5) break;
            std::this_thread::sleep_for(10ms);
        }
        source.request_stop();
    });
    ExpectErrorKind(ErrorKind::Cancelled, [&] { Install(Entry("0123456789"), source.get_token()); });
    EXPECT_EQ(ReadFile(Part()), "01234");
    EXPECT_FALSE(Exists(Target()));
    EXPECT_EQ(state_.DoneBytes.load(), 0);
    EXPECT_TRUE(Reports().empty());
    // The part file is closed before the stream, the stream before the response.
    const auto events = client_.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_TRUE(events[events.size() - 2].starts_with("stream closed"));
    EXPECT_TRUE(events.back().starts_with("response released"));
}
