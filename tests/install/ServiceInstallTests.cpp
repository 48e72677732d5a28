/*
 * Runs the installer end to end over HTTP and checks what it leaves on disk, which requests it
 * made and which program it started. The fixture fills a served directory, a run installs from it
 * into versions\1.0.0 below the launcher directory, and the started program leaves a record there
 * that the test waits for. A test steers the outcome before its run by writing current.json, by
 * giving a path of the service a special behaviour or by changing a served file.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <future>
#include <iostream>

#include "RecordingProgram.h"
#include "TestSupport.h"
#include "UpdateService.h"
#include "installer/Installer.h"
#include "installer/WinHttpClient.h"
#include "shared/Error.h"
#include "shared/Text.h"
#include "shared/UniqueHandle.h"

using namespace Korvane::Testing;
using namespace Korvane::NativeBootstrap;
using Korvane::Shared::Error;
using Korvane::Shared::ErrorKind;
using Korvane::Shared::Utf8ToWide;
using namespace std::chrono_literals;

namespace {

// Long enough that the cuts at 1000 and 100000 bytes in the broken-body cases fall inside the
// file.
const std::string Data(300000, 'd');

}  // namespace

// Whole runs with the real WinHTTP client against the local update service,
// which starts the real recording program as client or updater.
class ServiceInstall : public ::testing::Test {
protected:
    // The members are ready before this body runs, so the service can already give its public key.
    // The served key file has to match that key byte for byte, or the installer refuses the
    // release.
    ServiceInstall() {
        InstallRecordingProgram(Served(L"Korvane.Updater.exe"));
        InstallRecordingProgram(Served(L"Korvane.exe"));
        WriteFile(Served(L"data\\a.bin"), Data);
        WriteFile(Served(L"config\\manifest-public.pem"), service_->PublicKey());
    }

    std::wstring Served(const std::wstring& path) const { return served_.Path() + L"\\" + path; }
    std::wstring ReleaseDirectory() const { return launcher_ + L"\\versions\\1.0.0"; }
    bool Exists(const std::wstring& path) const {
        return ::GetFileAttributesW((L"\\\\?\\" + path).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    // Passes the real StartProcess, so a run that succeeds launches the downloaded program. Errors
    // reach the caller as exceptions, which the tests below catch.
    void Run(HttpClient& client, const std::wstring& launcher) {
        Installer::InstallAsync(client, Utf8ToWide(service_->PublicKey()), launcher,
                                [](const std::wstring&, int) {}, {}, Installer::StartProcess);
    }
    void Run() {
        WinHttpClient client(10s);
        Run(client, launcher_);
    }

    // The order matters: launcher_ and service_ are initialised from the directories declared
    // above them, and destruction in reverse ends the service before the directory it serves.
    TempDirectory served_;
    TempDirectory temp_;
    std::wstring launcher_ = temp_.Path() + L"\\Korvane\\launcher";
    std::unique_ptr<UpdateService> service_ =
        std::make_unique<UpdateService>(UpdateServiceOptions{.releaseDirectory = served_.Path(), .sequence = 7});
};

TEST_F(ServiceInstall, FreshInstallStartsTheUpdaterWithItsSixArgumentsInTheReleaseDirectory) {
    Run();
    const auto record = WaitForRecord(ReleaseDirectory() + L"\\Korvane.Updater.exe");
    ASSERT_TRUE(record) << "the updater never started";
    EXPECT_EQ(record->WorkingDirectory, ReleaseDirectory());
    EXPECT_EQ(record->Arguments,
              (std::vector<std::wstring>{L"https://localhost/launch/api/updates",
                                         ReleaseDirectory() + L"\\config\\manifest-public.pem", launcher_, L"0",
                                         L"2147483646", L"localhost"}));
    EXPECT_EQ(ReadFile(ReleaseDirectory() + L"\\data\\a.bin"), Data);
    // Looked at after the updater's record has arrived, when the run has already made its choice
    // between the two programs.
    EXPECT_FALSE(Exists(ReleaseDirectory() + L"\\Korvane.exe.started"));
}

TEST_F(ServiceInstall, EqualSequencesStartTheClientWithoutArguments) {
    // The service offers sequence 7. An equal number here means there is nothing to update, so the
    // client is started directly.
    WriteFile(launcher_ + L"\\current.json", R"({"sequence": 7})");
    Run();
    const auto record = WaitForRecord(ReleaseDirectory() + L"\\Korvane.exe");
    ASSERT_TRUE(record) << "the client never started";
    EXPECT_EQ(record->WorkingDirectory, ReleaseDirectory());
    EXPECT_TRUE(record->Arguments.empty());
    EXPECT_FALSE(Exists(ReleaseDirectory() + L"\\Korvane.Updater.exe.started"));
}

TEST_F(ServiceInstall, RollbackIsRefusedBeforeAnyReleaseDirectory) {
    // 8 is above the offered 7, so the offer would be a step back.
    WriteFile(launcher_ + L"\\current.json", R"({"sequence": 8})");
    ExpectInvalidData(L"Сервер предложил устаревший выпуск", [&] { Run(); });
    EXPECT_FALSE(Exists(launcher_ + L"\\versions"));
    // The one request is for the description; no file was asked for.
    EXPECT_EQ(service_->Requests().size(), 1u);
}

TEST_F(ServiceInstall, SecondRunFailsOnTheLockAfterCheckingTheDescription) {
    // The first run holds the lock while one of its downloads crawls.
    service_->SetBehaviour("/files/1.0.0/data/a.bin", R"({"bodyDelaySeconds": 3})");
    // A future from std::async waits in its destructor, so even if the assertion below leaves the
    // test early, the run ends before the fixture is torn down.
    auto first = std::async(std::launch::async, [&] { Run(); });
    const std::wstring lock = launcher_ + L"\\.bootstrap.lock";
    bool held = false;
    // The lock counts as held when the file exists but cannot be opened without sharing. Existence
    // is tested first because opening a missing file fails as well. The loop gives up after about
    // five seconds.
    for (int i = 0; i < 500 && !held; ++i) {
        held = Exists(lock) && !Korvane::Shared::UniqueFile{::CreateFileW(lock.c_str(), GENERIC_WRITE, 0, nullptr,
                                                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (!held) ::Sleep(10);
    }
    ASSERT_TRUE(held);
    const std::size_t requestsBefore = service_->Requests().size();
    ExpectErrorCode(ErrorKind::Io, ERROR_SHARING_VIOLATION, [&] { Run(); });
    // The second run's own request for the description, and nothing more.
    const auto requests = service_->Requests();
    std::size_t descriptionRequests = 0;
    // The first run may still add download requests to this range, so entries are counted by their
    // target and not by the growth of the list.
    for (std::size_t i = requestsBefore; i < requests.size(); ++i)
        descriptionRequests += requests[i].target == "/launch/api/updates";
    EXPECT_EQ(descriptionRequests, 1u);
    // get() rethrows what the first run threw, so a run disturbed by the second one fails the test
    // here.
    first.get();  // the first run goes on undisturbed
    EXPECT_TRUE(WaitForRecord(ReleaseDirectory() + L"\\Korvane.Updater.exe"));
}

TEST_F(ServiceInstall, RedirectIsNotFollowed) {
    service_->SetBehaviour("/launch/api/updates", R"({"status": 302, "reason": "Found", "location": "/elsewhere"})");
    ExpectErrorCode(ErrorKind::Http, 302, [&] { Run(); });
    // A followed redirect would have added a second request, for /elsewhere.
    EXPECT_EQ(service_->Requests().size(), 1u);
    EXPECT_FALSE(Exists(launcher_));
}

TEST_F(ServiceInstall, StallBeforeTheHeadersEndsWithCancellation) {
    service_->SetBehaviour("/launch/api/updates", R"({"stallSeconds": 6})");
    // The one-second limit is far below the six-second stall. Ending in under five seconds shows
    // that the client gave up by itself and did not wait for the service.
    WinHttpClient client(1s);
    const auto started = std::chrono::steady_clock::now();
    ExpectErrorKind(ErrorKind::Cancelled, [&] { Run(client, launcher_); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(Exists(launcher_));
}

TEST_F(ServiceInstall, BrokenBodiesFailAndLeaveThePartFile) {
    // A body of 1000 bytes that ends normally is found short by the installer, which has its own
    // message. With 300000 bytes declared, or after a reset, the connection itself fails, so no
    // fixed text is expected.
    struct Case {
        const char* behaviour;
        std::wstring message;  // empty: a platform error
    } cases[] = {
        {R"({"truncateTo": 1000})", L"Файл загружен не полностью"},
        {R"({"truncateTo": 1000, "declaredLength": 300000})", L""},
        {R"({"extraBytes": 1})", L"Размер загрузки отличается"},
        {R"({"resetAfter": 100000})", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // A fresh launcher directory for each case keeps the part file of one from passing the
        // checks of the next.
        TempDirectory temp;
        const std::wstring launcher = temp.Path() + L"\\launcher";
        service_->SetBehaviour("/files/1.0.0/data/a.bin", c.behaviour);
        WinHttpClient client(10s);
        try {
            Run(client, launcher);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            if (!c.message.empty()) {
                EXPECT_EQ(e.Message(), c.message) << e.what();
            } else {
                // Wine reads some broken connections as a clean, early end.
                std::cout << "[ wine     ] " << c.behaviour << ": " << Korvane::Shared::WideToUtf8(ToString(e.Kind()))
                          << " error: " << e.what() << "\n";
                EXPECT_TRUE(e.Kind() == ErrorKind::Io || e.Message() == L"Файл загружен не полностью") << e.what();
            }
        }
        const std::wstring part = launcher + L"\\versions\\1.0.0\\data\\a.bin.bootstrap-part";
        EXPECT_TRUE(Exists(part));
        // Holds for the extra byte too: 300001 bytes are sent, but no more than the 300000
        // expected may reach the disk.
        EXPECT_LE(ReadFile(part).size(), Data.size());
        // The final name must not appear for a download that failed.
        EXPECT_FALSE(Exists(launcher + L"\\versions\\1.0.0\\data\\a.bin"));
    }
}

TEST_F(ServiceInstall, ReleaseKeyDifferingByLineEndsIsRefused) {
    const std::string key = service_->PublicKey();
    std::string crlf;
    // Both variants carry the same key text and differ in line ends alone, so a comparison that
    // ignored line ends would let them through.
    for (const char c : key) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& releaseKey : {key + "\n", crlf}) {
        TempDirectory temp;
        WriteFile(Served(L"config\\manifest-public.pem"), releaseKey);
        WinHttpClient client(10s);
        ExpectInvalidData(L"Ключ установленного клиента отличается", [&] { Run(client, temp.Path() + L"\\launcher"); });
        // The refusal has to come before the program start, or an updater would run from a release
        // with another key.
        EXPECT_FALSE(Exists(temp.Path() + L"\\launcher\\versions\\1.0.0\\Korvane.Updater.exe.started"));
    }
}

TEST_F(ServiceInstall, LongReleasePathUnderALongLauncherDirectory) {
    // 220 code units, the most a release path may have, below a launcher
    // directory long enough that the full path passes MAX_PATH.
    const std::wstring longPath = std::wstring(100, L'a') + L"/" + std::wstring(119, L'b');
    ASSERT_EQ(longPath.size(), 220u);
    std::wstring windowsPath = longPath;
    windowsPath[100] = L'\\';
    WriteFile(Served(windowsPath), "far down");
    // The 60-letter directory and the 220 units of the release path make 280 by themselves, above
    // MAX_PATH (260) wherever the temporary directory lies.
    const std::wstring launcher = temp_.Path() + L"\\" + std::wstring(60, L'L') + L"\\launcher";
    WinHttpClient client(10s);
    Run(client, launcher);
    const std::wstring installed = launcher + L"\\versions\\1.0.0\\" + windowsPath;
    EXPECT_GT(installed.size(), static_cast<std::size_t>(MAX_PATH));
    EXPECT_EQ(ReadFile(L"\\\\?\\" + installed), "far down");
    EXPECT_TRUE(WaitForRecord(launcher + L"\\versions\\1.0.0\\Korvane.Updater.exe"));
}
