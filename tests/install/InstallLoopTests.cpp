#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "InstallFixture.h"
#include "shared/Error.h"
#include "shared/Text.h"

using namespace Korvane::Testing;
using Korvane::Shared::ErrorKind;
using Korvane::Shared::WideToUtf8;
using namespace std::chrono_literals;

namespace {

std::wstring FileName(int i) { return L"data/file" + std::to_wstring(i) + L".bin"; }

}  // namespace

// The downloads of a run: four at a time, in list order, and the first
// failure or the window's cancellation ends them.
class InstallLoop : public InstallFixture {
protected:
    static constexpr int Extra = 12;

    InstallLoop() {
        std::vector<TestRelease::File> files;
        for (int i = 0; i < Extra; ++i) files.push_back({FileName(i), "content of file " + std::to_string(i)});
        files.insert(files.end(), release_.Files.begin(), release_.Files.end());
        release_.Files = files;
    }

    // Position of a file in the list, from its address.
    int IndexOf(const std::wstring& url) const {
        for (std::size_t i = 0; i < release_.Files.size(); ++i)
            if (url == TestRelease::UrlOf(release_.Files[i].Path)) return static_cast<int>(i);
        return -1;
    }
};

TEST_F(InstallLoop, EveryFileOnceInListOrderNeverMoreThanFourAtOnce) {
    // Each body holds its first read until five responses are open: the
    // description's, which the run keeps to its end, and four downloads.
    client_.HoldReadsUntilOpen(5);
    Serve();
    for (const TestRelease::File& file : release_.Files)
        client_.Script(TestRelease::UrlOf(file.Path), {.Body = file.Content, .Held = true});
    Run();
    ASSERT_TRUE(started_);
    EXPECT_EQ(client_.MostOpenResponses(), 5);

    const auto requests = client_.Requests();
    ASSERT_EQ(requests.size(), release_.Files.size() + 1);
    EXPECT_EQ(requests.front(), UpdateUrl());
    std::vector<int> order;
    for (std::size_t i = 1; i < requests.size(); ++i) order.push_back(IndexOf(requests[i]));
    for (std::size_t position = 0; position < order.size(); ++position) {
        SCOPED_TRACE(position);
        EXPECT_LE(order[position], static_cast<int>(position) + 3);
        EXPECT_GE(order[position] + 3, static_cast<int>(position));
    }
    std::sort(order.begin(), order.end());
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], static_cast<int>(i));

    // One report per file; every file here is far below a mebibyte.
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), release_.Files.size() + 2);
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [](const auto& r) { return r.first == L"Подготовка лаунчера · 0 / 0 МБ"; }),
              static_cast<long>(release_.Files.size()));
}

TEST_F(InstallLoop, FirstFailureWinsAndStopsTheOthers) {
    Serve();
    // Three downloads stall halfway; once they have written their half, the
    // third file of the list fails.
    for (int i : {0, 1, 3}) {
        client_.Script(TestRelease::UrlOf(FileName(i)),
                       {.Body = "half", .StallAfterBody = true, .StallError = Korvane::Shared::Error(ErrorKind::Io, L"later")});
    }
    client_.Script(TestRelease::UrlOf(FileName(2)), {.Status = 404, .Reason = L"Not Found", .BeforeHeaders = [this] {
        EXPECT_TRUE(WaitForPartFiles({FileName(0), FileName(1), FileName(3)}, 4));
    }});
    ExpectErrorCode(ErrorKind::Http, 404, [&] { Run(); });
    EXPECT_FALSE(started_);
    EXPECT_EQ(client_.Requests().size(), 5u);
    for (const std::wstring& url : client_.Requests()) EXPECT_LE(IndexOf(url), 3) << WideToUtf8(url);
    for (int i : {0, 1, 3}) {
        EXPECT_EQ(ReadFile(InRelease(FileName(i)) + L".bootstrap-part"), "half");
        EXPECT_FALSE(Exists(InRelease(FileName(i))));
    }
    for (int i = 4; i < Extra; ++i) EXPECT_FALSE(Exists(InRelease(FileName(i)) + L".bootstrap-part"));
}

TEST_F(InstallLoop, WindowCancellationIsReportedWhateverTheBodiesRaise) {
    Serve();
    for (int i = 0; i < 4; ++i) {
        // Bodies that fail on their own once the token stops them.
        client_.Script(TestRelease::UrlOf(FileName(i)),
                       {.Body = "part",
                        .StallAfterBody = true,
                        .StallError = Korvane::Shared::Error(ErrorKind::Io, L"reset")});
    }
    std::stop_source window;
    std::jthread closer([&] {
        EXPECT_TRUE(WaitForPartFiles({FileName(0), FileName(1), FileName(2), FileName(3)}, 4));
        window.request_stop();
    });
    ExpectErrorKind(ErrorKind::Cancelled, [&] { Run(window.get_token()); });
    EXPECT_FALSE(started_);
    EXPECT_EQ(client_.Requests().size(), 5u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadFile(InRelease(FileName(i)) + L".bootstrap-part"), "part");
    // No report for a file that did not finish; the first status only.
    EXPECT_EQ(Reports().size(), 1u);
}
