/*
 * Runs the complete installer against scripted answers and checks the outcome of each stage. A run
 * reports its first status, fetches the signed description, takes the lock file, reads the
 * installed sequence from current.json, downloads the files, checks them again together with the
 * release key, and asks for a process start. Most failure tests prove where a run stopped by what
 * exists afterwards: the launcher directory, the lock file, the "versions" folder and the list of
 * requests. The lock is given up before the description's stream and response are.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "InstallFixture.h"
#include "shared/Error.h"
#include "shared/Text.h"
#include "shared/UniqueHandle.h"

using namespace Korvane::Testing;
using Korvane::NativeBootstrap::ProcessStartInfo;
using Korvane::Shared::ErrorKind;
using Korvane::Shared::Utf8ToWide;
using Korvane::Shared::WideToUtf8;
using namespace std::chrono_literals;

namespace {

const std::wstring FirstStatus = L"Проверяем доступный выпуск…";
const std::wstring LastStatus = L"Запускаем KORVANE…";

// Whether another opener could take the lock file right now.
bool LockIsFree(const std::wstring& launcher) {
    // Share mode 0 makes the open fail while any other handle to the file is open for access. The
    // probe closes on return, so asking does not keep the lock; a missing file also gives false.
    Korvane::Shared::UniqueFile probe{::CreateFileW((launcher + L"\\.bootstrap.lock").c_str(), GENERIC_WRITE, 0,
                                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    return static_cast<bool>(probe);
}

// Writes the FF FE mark and then each 16-bit unit with its low byte first, so "{" becomes 7B 00.
std::string Utf16WithMark(const std::wstring& text) {
    std::string bytes = "\xFF\xFE";
    for (const wchar_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

}  // namespace

class InstallRun : public InstallFixture {};

TEST_F(InstallRun, FreshInstallStartsTheUpdaterWithItsSixArguments) {
    ServeAndRun();

    ASSERT_TRUE(started_);
    EXPECT_EQ(started_->FileName, InRelease(L"Korvane.Updater.exe"));
    EXPECT_EQ(started_->WorkingDirectory, ReleaseDirectory());
    // The fourth argument is the installed sequence, "0" here because there is no current.json
    // yet.
    EXPECT_EQ(started_->Arguments, (std::vector<std::wstring>{UpdateUrl(), InRelease(L"config\\manifest-public.pem"),
                                                             Launcher(), L"0", L"2147483646", L"localhost"}));
    for (const TestRelease::File& file : release_.Files) {
        EXPECT_EQ(ReadFile(InRelease(file.Path)), file.Content);
        EXPECT_FALSE(Exists(InRelease(file.Path) + L".bootstrap-part"));
    }
    // The lock file outlives the run and stays empty; what locks is the open handle, not the
    // presence of the file.
    EXPECT_TRUE(Exists(Launcher() + L"\\.bootstrap.lock"));
    EXPECT_EQ(ReadFile(Launcher() + L"\\.bootstrap.lock"), "");

    const auto reports = Reports();
    // One report for each file, plus the first and the last status.
    ASSERT_EQ(reports.size(), release_.Files.size() + 2);
    EXPECT_EQ(reports.front(), std::make_pair(FirstStatus, 0));
    EXPECT_EQ(reports.back(), std::make_pair(LastStatus, 100));
    // The percentage is worked out from bytes and not from the rounded megabytes: the finished
    // release is under one mebibyte, so the text says 0 / 0 while the figure is 100.
    EXPECT_NE(std::find(reports.begin(), reports.end(), std::make_pair(std::wstring(L"Подготовка лаунчера · 0 / 0 МБ"), 100)),
              reports.end());
}

// Sequence 5 equals the one the release carries, so the client is started instead of the updater.
// With matching files in place the description is the sole request, though each file still gets
// its report. The old text in the lock file survives, which shows that it is opened without
// truncation.
TEST_F(InstallRun, EqualSequencesStartTheClientWithoutArgumentsAndFetchNothingInPlace) {
    WriteFile(Launcher() + L"\\current.json", R"({"sequence": 5, "other": true})");
    WriteFile(Launcher() + L"\\.bootstrap.lock", "left by an earlier run");
    for (const TestRelease::File& file : release_.Files) WriteFile(InRelease(file.Path), file.Content);
    ServeAndRun();

    ASSERT_TRUE(started_);
    EXPECT_EQ(started_->FileName, InRelease(L"bin\\Korvane.Client.exe"));
    EXPECT_EQ(started_->WorkingDirectory, ReleaseDirectory());
    EXPECT_TRUE(started_->Arguments.empty());
    EXPECT_EQ(client_.Requests(), std::vector<std::wstring>{UpdateUrl()});
    EXPECT_EQ(Reports().size(), release_.Files.size() + 2);
    EXPECT_EQ(ReadFile(Launcher() + L"\\.bootstrap.lock"), "left by an earlier run");
}

TEST_F(InstallRun, LockHeldElsewhereFailsAfterTheDescriptionIsChecked) {
    WriteFile(Launcher() + L"\\.bootstrap.lock", "");
    // Holds the file with share mode 0 for the whole test, so the run's own open ends in a sharing
    // violation. The single request shows that the description was fetched first, and the absent
    // "versions" folder that nothing was prepared without the lock.
    const Korvane::Shared::UniqueFile other{::CreateFileW((Launcher() + L"\\.bootstrap.lock").c_str(), GENERIC_WRITE, 0,
                                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    ASSERT_TRUE(other);
    Serve();
    ExpectErrorCode(ErrorKind::Io, ERROR_SHARING_VIOLATION, [&] { Run(); });
    EXPECT_EQ(client_.Requests(), std::vector<std::wstring>{UpdateUrl()});
    EXPECT_FALSE(Exists(Launcher() + L"\\versions"));
}

// The sequence found in current.json is handed to the updater as its fourth argument. No file, or
// a directory of that name, counts as 0; a negative number is passed on as it is, and of repeated
// keys the last one wins, so 9 followed by 3 gives 3. Every value is below the release's 5, so
// each row leads to an update.
TEST_F(InstallRun, InstalledSequenceFromCurrentJson) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: a directory named current.json
        std::wstring fourthArgument;
    } cases[] = {
        {"missing", "", L"0"},  // replaced below by no file at all
        {"directory", std::nullopt, L"0"},
        {"smaller", R"({"sequence": 4})", L"4"},
        {"negative", R"({"sequence": -2})", L"-2"},
        {"last of repeated", R"({"sequence": 9, "sequence": 3})", L"3"},
        {"UTF-16 with its mark", Utf16WithMark(LR"({"sequence": 3})"), L"3"},
        {"UTF-8 with its mark", "\xEF\xBB\xBF{\"sequence\": 2}", L"2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory temp;
        const std::wstring launcher = temp.Path() + L"\\launcher";
        const std::wstring current = launcher + L"\\current.json";
        // The row is picked by its name, and its empty content is never written. An empty file
        // would be a different case: it is a JSON syntax error, as the next test shows.
        if (std::string(c.name) != "missing") {
            if (c.content) {
                WriteFile(current, *c.content);
            } else {
                // CreateDirectoryW makes one level at a time, so the launcher folder has to come
                // first.
                CreateDirectoryW(launcher.c_str(), nullptr);
                CreateDirectoryW(current.c_str(), nullptr);
            }
        }
        ScriptedHttpClient client;
        release_.ServeFrom(client, signer_);
        std::optional<ProcessStartInfo> started;
        Korvane::NativeBootstrap::Installer::InstallAsync(
            client, builtInKey_, launcher, [](const std::wstring&, int) {}, {},
            [&](const ProcessStartInfo& info) { started = info; });
        ASSERT_TRUE(started);
        // Ends the test before the index below could reach past a shorter list.
        ASSERT_EQ(started->Arguments.size(), 6u);
        EXPECT_EQ(started->Arguments[3], c.fourthArgument);
    }
}

// A current.json that exists but gives no whole 64-bit number is an error and not treated as 0.
// 1e3 is refused although its value is whole, and 9223372036854775808 is one more than the largest
// signed 64-bit value. One UTF-8 mark is skipped, but a second one is a syntax error.
TEST_F(InstallRun, UnreadableInstalledSequenceEndsTheRunUnderTheLock) {
    struct Case {
        std::string content;
        ErrorKind kind;
    } cases[] = {
        {R"({"version": "1.0.0"})", ErrorKind::KeyNotFound},
        {R"({"sequence": "5"})", ErrorKind::InvalidOperation},
        {R"([5])", ErrorKind::InvalidOperation},
        {R"({"sequence": 1.5})", ErrorKind::Format},
        {R"({"sequence": 1e3})", ErrorKind::Format},
        {R"({"sequence": 9223372036854775808})", ErrorKind::Format},
        {"", ErrorKind::JsonSyntax},
        {R"({"sequence": 1,})", ErrorKind::JsonSyntax},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{\"sequence\": 1}", ErrorKind::JsonSyntax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        TempDirectory temp;
        const std::wstring launcher = temp.Path() + L"\\launcher";
        WriteFile(launcher + L"\\current.json", c.content);
        ScriptedHttpClient client;
        release_.ServeFrom(client, signer_);
        ExpectErrorKind(c.kind, [&] {
            Korvane::NativeBootstrap::Installer::InstallAsync(
                client, builtInKey_, launcher, [](const std::wstring&, int) {}, {},
                [](const ProcessStartInfo&) { ADD_FAILURE() << "started"; });
        });
        // The lock file shows that the run got as far as locking; without a "versions" folder and
        // with a single request, it ended before preparing any release.
        EXPECT_TRUE(Exists(launcher + L"\\.bootstrap.lock"));
        EXPECT_FALSE(Exists(launcher + L"\\versions"));
        EXPECT_EQ(client.Requests().size(), 1u);
    }
}

// The installed sequence 6 is higher than the offered 5. The refusal comes after the lock is taken
// but before any folder or download, and the first status remains the only report.
TEST_F(InstallRun, RollbackIsRefusedBeforeAnyReleaseDirectory) {
    WriteFile(Launcher() + L"\\current.json", R"({"sequence": 6})");
    Serve();
    ExpectInvalidData(L"Сервер предложил устаревший выпуск", [&] { Run(); });
    EXPECT_FALSE(started_);
    EXPECT_TRUE(Exists(Launcher() + L"\\.bootstrap.lock"));
    EXPECT_FALSE(Exists(Launcher() + L"\\versions"));
    EXPECT_EQ(client_.Requests(), std::vector<std::wstring>{UpdateUrl()});
    EXPECT_EQ(Reports().size(), 1u);
}

// The release's key file is compared as text with the built-in key, so differing line ends or a
// newline too many or too few are enough for a refusal. Only a UTF-8 mark in front is dropped
// first. Each release is signed by the same signer, so a refusal comes from the key file and not
// from the signature.
TEST_F(InstallRun, ReleaseKeyMustEqualTheBuiltInKeyExactly) {
    const std::string key = signer_.PublicKeyPem();
    std::string crlf;
    for (const char c : key) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    struct Case {
        const char* name;
        std::string releaseKey;
        bool accepted;
    } cases[] = {
        {"same", key, true},
        {"UTF-8 mark in front", "\xEF\xBB\xBF" + key, true},
        {"trailing newline", key + "\n", false},
        {"CRLF line ends", crlf, false},
        {"no final newline", key.substr(0, key.size() - 1), false},
        {"other case", [&] { std::string k = key; k[40] = 'A'; return k; }(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory temp;
        TestRelease release = TestRelease::Minimal(c.releaseKey);
        ScriptedHttpClient client;
        release.ServeFrom(client, signer_);
        bool started = false;
        // Wrapped in a lambda so that the accepted rows can call it directly and the refused ones
        // inside the error check.
        const auto run = [&] {
            Korvane::NativeBootstrap::Installer::InstallAsync(
                client, builtInKey_, temp.Path() + L"\\launcher", [](const std::wstring&, int) {}, {},
                [&](const ProcessStartInfo&) { started = true; });
        };
        if (c.accepted) {
            run();
        } else {
            ExpectInvalidData(L"Ключ установленного клиента отличается", run);
        }
        EXPECT_EQ(started, c.accepted);
    }
}

TEST_F(InstallRun, MissingReleaseKeyFileIsThePlatformsNotFoundError) {
    // The key file is the last entry of the minimal release. The updater found in place afterwards
    // shows that the downloads were complete before the key was missed.
    release_.Files.pop_back();
    Serve();
    // No file of the release lies in "config", so the folder is missing too.
    ExpectErrorCode(ErrorKind::Io, ERROR_PATH_NOT_FOUND, [&] { Run(); });
    EXPECT_TRUE(Exists(InRelease(L"Korvane.Updater.exe")));
}

TEST_F(InstallRun, FileChangedAfterItsDownloadIsRefused) {
    // The report of the last file to finish comes after every move; changing
    // a file then is the window between the downloads and the second pass.
    onReport_ = [this](const std::wstring& status, int percent) {
        // The closing status carries 100 percent as well, so the text is compared too and the
        // change happens on a file's report.
        if (percent == 100 && status != LastStatus) WriteFile(InRelease(L"Korvane.Updater.exe"), "changed program");
    };
    Serve();
    ExpectInvalidData(L"Файл изменён во время установки", [&] { Run(); });
    EXPECT_FALSE(started_);
}

TEST_F(InstallRun, ReleasesTheLockThenTheAnswerStreamThenTheResponse) {
    // Whatever the outcome, the answer's stream closes after the lock and
    // before its response; the start runs with the lock still held.
    bool lockFreeAtStreamClose = false;
    // Tests the lock at the very moment the description's stream closes. The flag starts as false,
    // so the test also fails if that event never comes.
    client_.OnEvent = [&](const std::string& event) {
        if (event == "stream closed " + WideToUtf8(UpdateUrl())) lockFreeAtStreamClose = LockIsFree(Launcher());
    };
    bool lockHeldAtStart = false;
    // The start callback runs inside the installer, so a probe that cannot open the file here
    // shows the lock is still held.
    onStart_ = [&] { lockHeldAtStart = !LockIsFree(Launcher()); };
    ServeAndRun();
    EXPECT_TRUE(lockHeldAtStart);
    EXPECT_TRUE(lockFreeAtStreamClose);
    const auto events = client_.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "stream closed " + WideToUtf8(UpdateUrl()));
    EXPECT_EQ(events.back(), "response released " + WideToUtf8(UpdateUrl()));
}

// A 500 for one file makes the run leave by an error during the downloads, and the lock, stream
// and response must still be given up in the same order as after success.
TEST_F(InstallRun, ReleaseOrderHoldsOnFailureToo) {
    bool lockFreeAtStreamClose = false;
    client_.OnEvent = [&](const std::string& event) {
        if (event == "stream closed " + WideToUtf8(UpdateUrl())) lockFreeAtStreamClose = LockIsFree(Launcher());
    };
    Serve();
    client_.Script(TestRelease::UrlOf(L"Korvane.Updater.exe"), {.Status = 500, .Reason = L"Internal Server Error"});
    ExpectErrorKind(ErrorKind::Http, [&] { Run(); });
    EXPECT_TRUE(lockFreeAtStreamClose);
    const auto events = client_.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "stream closed " + WideToUtf8(UpdateUrl()));
    EXPECT_EQ(events.back(), "response released " + WideToUtf8(UpdateUrl()));
}

// The body is a properly signed answer, so the status alone can cause the error. Redirects count
// as failures like 404 and 500. No stream was closed, so the body was never opened, and no
// launcher directory was created.
TEST_F(InstallRun, UpdateServiceStatusIsCheckedBeforeTheBody) {
    for (const int status : {301, 302, 404, 500}) {
        SCOPED_TRACE(status);
        TempDirectory temp;
        ScriptedHttpClient client;
        client.Script(UpdateUrl(), {.Status = status, .Reason = L"Nope", .Body = release_.SignedAnswer(signer_)});
        ExpectErrorKind(ErrorKind::Http, [&] {
            Korvane::NativeBootstrap::Installer::InstallAsync(
                client, builtInKey_, temp.Path() + L"\\launcher", [](const std::wstring&, int) {}, {},
                [](const ProcessStartInfo&) {});
        });
        EXPECT_FALSE(Exists(temp.Path() + L"\\launcher"));
        const auto events = client.Events();
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const std::string& e) { return e.starts_with("stream closed"); }),
                  0);
    }
}

// The first status is reported before the token is looked at. The missing launcher directory shows
// that the stop took effect before anything was written.
TEST_F(InstallRun, AlreadyCancelledTokenStillReportsTheFirstStatus) {
    Serve();
    std::stop_source source;
    source.request_stop();
    ExpectErrorKind(ErrorKind::Cancelled, [&] { Run(source.get_token()); });
    EXPECT_EQ(Reports(), (std::vector<std::pair<std::wstring, int>>{{FirstStatus, 0}}));
    EXPECT_FALSE(Exists(Launcher()));
}

TEST_F(InstallRun, RelativeLauncherDirectoryHasNoDriveForTheFreeSpaceTest) {
    // Resolved against the current directory for the lock and the release
    // directory; the free-space test needs a drive-letter root.
    wchar_t previous[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, previous);
    // From here on the relative path used below resolves to the same place as Launcher(), which
    // the absolute checks at the end depend on.
    ASSERT_TRUE(::SetCurrentDirectoryW(temp_.Path().c_str()));
    Serve();
    // Caught by hand so that control reaches the line that restores the current directory. That
    // setting belongs to the whole process, and Windows does not remove a directory that is still
    // current.
    try {
        Korvane::NativeBootstrap::Installer::InstallAsync(
            client_, builtInKey_, L"Korvane\\launcher", [](const std::wstring&, int) {}, {},
            [](const ProcessStartInfo&) { ADD_FAILURE() << "started"; });
        ADD_FAILURE() << "no error";
    } catch (const Korvane::Shared::Error& e) {
        EXPECT_EQ(e.Kind(), ErrorKind::Argument);
        EXPECT_FALSE(e.Message().empty());
    }
    ::SetCurrentDirectoryW(previous);
    // The lock file and the release directory exist while no file was requested, which places the
    // free-space test after both of them and before the downloads.
    EXPECT_TRUE(Exists(Launcher() + L"\\.bootstrap.lock"));
    EXPECT_TRUE(Exists(ReleaseDirectory()));
    EXPECT_EQ(client_.Requests(), std::vector<std::wstring>{UpdateUrl()});
}

// 204 is a success status, so the run goes on to parse the body; it is empty and therefore not
// valid JSON. This happens before the launcher directory is made.
TEST_F(InstallRun, NoContentAnswerPassesTheStatusAndFailsAsAnEnvelope) {
    client_.Script(UpdateUrl(), {.Status = 204, .Reason = L"No Content"});
    ExpectErrorKind(ErrorKind::JsonSyntax, [&] { Run(); });
    EXPECT_FALSE(Exists(Launcher()));
}
