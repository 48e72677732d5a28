#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include "NetworkFault.h"
#include "ProgramWindow.h"
#include "RunningProgram.h"
#include "ServedRelease.h"
#include "TestSupport.h"
#include "UpdateService.h"
#include "installer/WinHttpClient.h"
#include "shared/Text.h"

namespace Korvane::Testing {
namespace {

using namespace std::chrono_literals;
using Shared::WideToUtf8;

// What the program's own HTTPS client says of the update request, made here
// in the same network at the same moment.
std::wstring ClientFailure() {
    NativeBootstrap::WinHttpClient client(60s);
    try {
        client.Get(NativeBootstrap::Uri::Parse(UpdateService::Url(L"/launch/api/updates")), {});
    } catch (const Shared::Error& e) {
        EXPECT_EQ(e.Kind(), Shared::ErrorKind::Io) << e.what();
        return e.Message();
    }
    ADD_FAILURE() << "the update request went through";
    return {};
}

TEST(NetworkFailure, TheWindowShowsWhyTheUpdateRequestFailed) {
    // The update service's port as each case leaves it: a service with a bad
    // certificate, nothing at all, or a network that drops the connect.
    struct Case {
        const char* what;
        std::optional<UpdateServiceOptions> service;
        std::optional<Fault> fault;
    };
    TempDirectory untrusted;
    const Case cases[] = {
        {"certificate from an untrusted CA",
         UpdateServiceOptions{.certificates = untrusted.Path(), .trustCertificates = false},
         {}},
        {"certificate for another name", UpdateServiceOptions{.certificateName = "elsewhere.test"}, {}},
        {"refused connection", {}, {}},
        {"connect timed out", {}, Fault::ConnectTimesOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<UpdateService> service;
        std::optional<ServicePortLock> port;
        if (c.service) service.emplace(*c.service);
        else port.emplace();
        std::optional<NetworkFault> fault;
        if (c.fault) {
            fault.emplace(*c.fault, 443);
            if (!fault->Unavailable().empty()) {
                std::cout << "[ skipped  ] " << c.what << ": " << fault->Unavailable() << "\n";
                continue;
            }
        }
        const std::wstring reason = ClientFailure();
        EXPECT_FALSE(reason.empty());

        RunningProgram program(ToWindowsPath(KORVANE_E2E_PROGRAM), L"");
        const HWND window = program.MainWindow(WindowWait);
        ASSERT_NE(window, nullptr) << "no window of the class KorvaneBootstrap with its status line";
        const std::wstring status = program.StatusWhen(
            [](const std::wstring& text) { return text.starts_with(FailurePrefix); }, WorkWait);
        std::cout << "[ window   ] " << c.what << ": " << WideToUtf8(status.substr(std::min(status.size(), FailurePrefix.size()))) << "\n";
        EXPECT_EQ(WideToUtf8(status), WideToUtf8(FailurePrefix + reason));
        Screenshot::OfClientArea(window).Save("e2e-network-failure-" + std::to_string(&c - cases));
        ASSERT_TRUE(::PostMessageW(window, WM_CLOSE, 0, 0));
        EXPECT_EQ(program.ExitCode(WindowWait), 0);
    }
}

}  // namespace
}  // namespace Korvane::Testing
