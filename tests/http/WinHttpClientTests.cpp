#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <iostream>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "NetworkFault.h"
#include "UpdateService.h"
#include "installer/WinHttpClient.h"
#include "shared/PlatformMessage.h"
#include "shared/Text.h"

namespace Korvane::NativeBootstrap {
namespace {

using namespace std::chrono_literals;
using Shared::Error;
using Shared::ErrorKind;
using Testing::ExpectError;
using Testing::ExpectErrorKind;
using Testing::TempDirectory;
using Testing::Fault;
using Testing::NetworkFault;
using Testing::UpdateService;
using Testing::UpdateServiceOptions;
using Clock = std::chrono::steady_clock;

// The same seed gives the same bytes on every call, so expected content can be generated again
// instead of being kept.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Reads until a read returns zero, with the same token for opening and for each read. The status
// is not checked, so this also reads the body of a redirect or an error.
std::string ReadBody(HttpResponse& response, std::stop_token token = {}) {
    auto body = response.OpenBody(token);
    std::vector<std::uint8_t> buffer(131072);
    std::string bytes;
    while (const std::size_t count = body->Read(buffer, token)) {
        bytes.append(reinterpret_cast<const char*>(buffer.data()), count);
    }
    return bytes;
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The fixture sets no version, and its files are then served under 1.0.0. Paths given to
// SetBehaviour must repeat this prefix: small.txt is matched as /files/1.0.0/small.txt.
Uri FileUrl(const std::wstring& path) { return Uri::Parse(UpdateService::Url(L"/files/1.0.0/" + path)); }

// Prints a measured time for the log and asserts nothing; the seconds passed in are shown as
// milliseconds.
void Figure(const std::string& name, double seconds) {
    std::cout << "[ figure   ] " << name << ": " << seconds * 1000 << " ms\n";
}

// A release directory served by a fresh service, and a client with a short
// time limit.
class HttpClientTest : public testing::Test {
protected:
    // The delays in the tests are chosen around this value: a stall of 1 s must pass and one of 8
    // s must fail. Changing it means revisiting those delays and the elapsed times they expect.
    static constexpr std::chrono::milliseconds TimeLimit = 2s;

    // Members are built before this body runs, so the service has already started on an empty
    // directory. The tests rely on it finding files that are added later.
    HttpClientTest() {
        Testing::WriteFile(release_.Path() + L"\\small.txt", "hello from the update service\n");
        Testing::WriteFile(release_.Path() + L"\\large.bin", large_);
        for (int i = 0; i < 4; ++i) {
            Testing::WriteFile(release_.Path() + L"\\part" + std::to_wstring(i) + L".bin", Part(i));
        }
    }

    // Each part has its own seed and its own length, for example 200002 bytes from seed 12 for
    // part 2, so answers swapped between concurrent requests cannot compare equal.
    static std::string Part(int i) { return RandomBytes(200000 + static_cast<std::size_t>(i), 10u + i); }

    // The size is 24 full buffers of 131072 bytes, as used by ReadBody, plus 17, so the body
    // cannot end on a full buffer.
    const std::string large_ = RandomBytes(3 * 1024 * 1024 + 17, 1);
    // Must stay above service_, whose initializer takes this path. Destruction runs in reverse, so
    // the client goes first, then the service, and the directory is removed last.
    TempDirectory release_;
    UpdateService service_{UpdateServiceOptions{.releaseDirectory = release_.Path()}};
    WinHttpClient client_{TimeLimit};
};

TEST_F(HttpClientTest, GetsAFileWithStatusAndBody) {
    Figure("service start", service_.StartSeconds());
    auto response = client_.Get(FileUrl(L"large.bin"), {});
    EXPECT_EQ(response->StatusCode(), 200);
    EXPECT_EQ(Shared::WideToUtf8(response->ReasonPhrase()), "OK");
    response->EnsureSuccessStatusCode();
    const std::string body = ReadBody(*response);
    EXPECT_EQ(body.size(), large_.size());
    // The size is compared first for a readable failure; the contents go through EXPECT_TRUE so
    // that 3 MiB are not printed.
    EXPECT_TRUE(body == large_);
}

TEST_F(HttpClientTest, SendsOnePlainHttp11GetWithoutUserAgent) {
    auto response = client_.Get(FileUrl(L"small.txt"), {});
    EXPECT_EQ(ReadBody(*response), "hello from the update service\n");

    const auto requests = service_.Requests();
    // The checks below index the first request, so the test must stop here if none was recorded.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/files/1.0.0/small.txt");
    EXPECT_EQ(requests[0].version, "HTTP/1.1");
    EXPECT_FALSE(requests[0].HasHeader("User-Agent"));
    // Nothing beyond what WinHTTP sends by itself.
    for (const auto& [name, value] : requests[0].headers) {
        EXPECT_TRUE(name == "Host" || name == "Connection") << name << ": " << value;
    }
}

TEST_F(HttpClientTest, StatusOutsideTwoHundredsIsAnHttpErrorNamingStatusAndReason) {
    struct Case {
        int status;
        const char* reason;
        const wchar_t* message;
    };
    // 199 and 300 lie just outside the two ends of the accepted range. With an empty reason, as
    // for 503, the message must leave out the parentheses as well.
    for (const Case& c : {
             Case{404, "Not Found", L"Response status code does not indicate success: 404 (Not Found)."},
             Case{500, "Internal Server Error",
                  L"Response status code does not indicate success: 500 (Internal Server Error)."},
             Case{503, "", L"Response status code does not indicate success: 503."},
             Case{199, "Odd", L"Response status code does not indicate success: 199 (Odd)."},
             Case{300, "Multiple Choices", L"Response status code does not indicate success: 300 (Multiple Choices)."},
         }) {
        SCOPED_TRACE(c.status);
        // Sets the answer for this path anew on each pass, so one service and one client handle
        // all the cases in turn.
        service_.SetBehaviour("/files/1.0.0/small.txt", "{\"status\": " + std::to_string(c.status) +
                                                            ", \"reason\": \"" + c.reason + "\"}");
        // A failing status does not make Get throw. The response stays readable, and only
        // EnsureSuccessStatusCode turns the status into an error.
        auto response = client_.Get(FileUrl(L"small.txt"), {});
        EXPECT_EQ(response->StatusCode(), c.status);
        EXPECT_EQ(Shared::WideToUtf8(response->ReasonPhrase()), c.reason);
        try {
            response->EnsureSuccessStatusCode();
            ADD_FAILURE() << "no error for status " << c.status;
        } catch (const Error& e) {
            EXPECT_EQ(e.Kind(), ErrorKind::Http);
            EXPECT_EQ(Shared::WideToUtf8(e.Message()), Shared::WideToUtf8(c.message));
            // For an Http error the code is the status itself, unlike the Io errors further down,
            // which carry a WinHTTP code.
            EXPECT_EQ(e.Code(), static_cast<unsigned long>(c.status));
        }
    }
}

TEST_F(HttpClientTest, EveryTwoHundredStatusPassesTheSuccessCheck) {
    // 200 and 299 are the two ends of the range that counts as success.
    for (const int status : {200, 201, 206, 299}) {
        SCOPED_TRACE(status);
        service_.SetBehaviour("/files/1.0.0/small.txt", "{\"status\": " + std::to_string(status) + "}");
        auto response = client_.Get(FileUrl(L"small.txt"), {});
        EXPECT_EQ(response->StatusCode(), status);
        EXPECT_NO_THROW(response->EnsureSuccessStatusCode());
    }
}

TEST_F(HttpClientTest, RedirectsComeBackUnfollowed) {
    for (const int status : {301, 302, 307, 308}) {
        SCOPED_TRACE(status);
        service_.SetBehaviour("/files/1.0.0/small.txt", "{\"status\": " + std::to_string(status) +
                                                            ", \"location\": \"https://localhost/files/1.0.0/large.bin\"}");
        // The service's record grows over the whole loop, so the test counts from here: on the
        // fourth pass three requests are already listed and exactly four are expected afterwards.
        const std::size_t before = service_.Requests().size();
        auto response = client_.Get(FileUrl(L"small.txt"), {});
        EXPECT_EQ(response->StatusCode(), status);
        ExpectErrorKind(ErrorKind::Http, [&] { response->EnsureSuccessStatusCode(); });
        // The location names large.bin, so a body of that size would mean the client had fetched
        // the target.
        EXPECT_NE(ReadBody(*response).size(), large_.size());

        const auto requests = service_.Requests();
        ASSERT_EQ(requests.size(), before + 1) << "the redirect was followed";
        EXPECT_EQ(requests.back().target, "/files/1.0.0/small.txt");
    }
}

TEST_F(HttpClientTest, FourConcurrentRequestsOnOneClient) {
    // Each answer waits a second before its headers: four requests that ran
    // one after another would take four.
    for (int i = 0; i < 4; ++i) {
        service_.SetBehaviour("/files/1.0.0/part" + std::to_string(i) + ".bin",
                              "{\"stallSeconds\": 1, \"chunkBytes\": 16384, \"chunkDelaySeconds\": 0.01}");
    }
    const auto start = Clock::now();
    std::vector<std::future<std::string>> downloads;
    for (int i = 0; i < 4; ++i) {
        // The async policy forces a thread for each download. With the default policy the work
        // could be deferred until get() and run one after another. The client is shared by all
        // four threads.
        downloads.push_back(std::async(std::launch::async, [this, i] {
            auto response = client_.Get(FileUrl(L"part" + std::to_wstring(i) + L".bin"), {});
            response->EnsureSuccessStatusCode();
            return ReadBody(*response);
        }));
    }
    for (int i = 0; i < 4; ++i) {
        // An exception thrown in the download's thread is raised again here and fails the test.
        const std::string body = downloads[i].get();
        EXPECT_TRUE(body == Part(i)) << "file " << i << ": " << body.size() << " bytes";
    }
    const double elapsed = SecondsSince(start);
    Figure("four concurrent downloads, each after a 1 s stall", elapsed);
    // One download takes about 1.1 s: the stall of 1 s and then 13 chunks of up to 16384 bytes at
    // 10 ms each. Four in sequence would need more than 4 s.
    EXPECT_LT(elapsed, 2.5);
    EXPECT_EQ(service_.Requests().size(), 4u);
}

// An expired time limit has the same error kind as a stop by the caller; only the message tells
// them apart, so the test looks for its wording. The upper bound of 3 s lies far below the stall
// of 8 s, which shows that the client gave up by itself.
TEST_F(HttpClientTest, StallBeforeTheHeadersExpiresTheTimeLimit) {
    service_.SetBehaviour("/files/1.0.0/small.txt", R"({"stallSeconds": 8})");
    const auto start = Clock::now();
    try {
        client_.Get(FileUrl(L"small.txt"), {});
        ADD_FAILURE() << "the request outlived its time limit";
    } catch (const Error& e) {
        EXPECT_EQ(e.Kind(), ErrorKind::Cancelled) << e.what();
        EXPECT_NE(e.Message().find(L"time limit"), std::wstring::npos) << e.what();
    }
    const double elapsed = SecondsSince(start);
    Figure("time limit of 2 s expired after", elapsed);
    EXPECT_GE(elapsed, 1.9);
    EXPECT_LT(elapsed, 3.0);
}

// The 200000 bytes of part 0 go out as 10 chunks 0.4 s apart. Passing 3 s without an error shows
// that the limit of 2 s covers the wait for the headers and not the reading of the body.
TEST_F(HttpClientTest, SlowBodyIsReadBeyondTheTimeLimit) {
    // About four seconds of body after headers that arrive at once.
    service_.SetBehaviour("/files/1.0.0/part0.bin", R"({"chunkBytes": 20000, "chunkDelaySeconds": 0.4})");
    const auto start = Clock::now();
    auto response = client_.Get(FileUrl(L"part0.bin"), {});
    const std::string body = ReadBody(*response);
    EXPECT_GT(SecondsSince(start), 3.0);
    EXPECT_TRUE(body == Part(0)) << body.size() << " bytes";
}

// A stop from another thread after `delay`; records when it came.
class DelayedStop {
public:
    explicit DelayedStop(std::chrono::milliseconds delay)
        : thread_([this, delay] {
              std::this_thread::sleep_for(delay);
              // Recorded before the stop is requested, because request_stop runs registered
              // callbacks on this thread before it returns; a later time would leave their work
              // out of the latency. It also means the value is in place before anyone can see the
              // stop.
              stoppedAt_ = Clock::now();
              source_.request_stop();
          }) {}
    // Waits for the thread, which uses this object's members. If the request ends early, this
    // still takes the rest of the delay.
    ~DelayedStop() { thread_.join(); }

    std::stop_token Token() const { return source_.get_token(); }
    // Seconds from the stop until now.
    double Latency() const { return SecondsSince(stoppedAt_); }

private:
    std::stop_source source_;
    Clock::time_point stoppedAt_;
    // Declared last so that the stop source and the time exist before the thread that uses them
    // starts.
    std::thread thread_;
};

TEST_F(HttpClientTest, StopWhileWaitingForTheHeadersCancelsAtOnce) {
    service_.SetBehaviour("/files/1.0.0/small.txt", R"({"stallSeconds": 10})");
    // With 60 s allowed and a stall of 10 s, neither the time limit nor the answer can end the
    // wait before the stop at 300 ms.
    WinHttpClient patient(60s);
    double latency = 0;
    {
        DelayedStop stop(300ms);
        ExpectError(ErrorKind::Cancelled, L"The operation was canceled.", [&] {
            patient.Get(FileUrl(L"small.txt"), stop.Token());
        });
        // Taken inside the block, right after the call has failed, so that joining the thread is
        // not counted.
        latency = stop.Latency();
    }
    Figure("cancellation latency while waiting for headers", latency);
    EXPECT_LT(latency, 0.5);
}

TEST_F(HttpClientTest, StopDuringABodyReadCancelsAtOnce) {
    // The headers arrive at once and the body is held back for 10 s, so Get returns in time and
    // the stop at 500 ms meets a read that is still waiting.
    service_.SetBehaviour("/files/1.0.0/large.bin", R"({"bodyDelaySeconds": 10})");
    double latency = 0;
    {
        DelayedStop stop(500ms);
        auto response = client_.Get(FileUrl(L"large.bin"), stop.Token());
        EXPECT_EQ(response->StatusCode(), 200);
        auto body = response->OpenBody(stop.Token());
        std::vector<std::uint8_t> buffer(131072);
        ExpectError(ErrorKind::Cancelled, L"The operation was canceled.", [&] { body->Read(buffer, stop.Token()); });
        latency = stop.Latency();
        // The abandoned read must not land in a buffer the caller has dropped.
        buffer.assign(buffer.size(), 0);
    }
    Figure("cancellation latency during a body read", latency);
    EXPECT_LT(latency, 0.5);
}

TEST_F(HttpClientTest, StopBeforeTheRequestSendsNothing) {
    std::stop_source stop;
    // The token is already stopped when Get receives it. The empty request list then shows that
    // the check comes before anything reaches the service.
    stop.request_stop();
    ExpectError(ErrorKind::Cancelled, L"The operation was canceled.",
                [&] { client_.Get(FileUrl(L"small.txt"), stop.get_token()); });
    EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(HttpClientTest, ResetInTheMiddleOfTheBodyIsNoCleanSuccess) {
    // The connection is reset after 500000 of 3145745 bytes. Either the read raises an Io error or
    // the body just ends early, so a body that ends without an error is no proof that it is whole;
    // the caller has to compare the size or the hash.
    service_.SetBehaviour("/files/1.0.0/large.bin", R"({"resetAfter": 500000})");
    auto response = client_.Get(FileUrl(L"large.bin"), {});
    std::string body;
    try {
        body = ReadBody(*response);
        std::cout << "[ wine     ] a reset after 500000 bytes read as a clean end after " << body.size() << " bytes\n";
        EXPECT_LT(body.size(), large_.size());
    } catch (const Error& e) {
        std::cout << "[ wine     ] a reset mid-body raised " << Shared::WideToUtf8(Shared::ToString(e.Kind()))
                  << " error " << e.Code() << ": " << e.what() << "\n";
        EXPECT_EQ(e.Kind(), ErrorKind::Io);
    }
}

TEST_F(HttpClientTest, BodiesAsTheServiceShapesThem) {
    struct Case {
        const char* behaviour;
        std::size_t size;
    };
    const std::size_t size = large_.size();
    // The client passes on what the service sends and knows nothing of the file's real size: 1000
    // bytes in the first case, 3145750 in the second. Noticing the difference is left to the
    // caller.
    for (const Case& c : {Case{R"({"truncateTo": 1000})", 1000}, Case{R"({"extraBytes": 5})", size + 5}}) {
        SCOPED_TRACE(c.behaviour);
        service_.SetBehaviour("/files/1.0.0/large.bin", c.behaviour);
        auto response = client_.Get(FileUrl(L"large.bin"), {});
        EXPECT_EQ(ReadBody(*response).size(), c.size);
    }
}

TEST_F(HttpClientTest, BodyShorterThanItsDeclaredLength) {
    // The headers promise 100000 bytes but only the file's 30 follow. If this reads as a normal
    // end, those 30 bytes must still arrive intact.
    service_.SetBehaviour("/files/1.0.0/small.txt", R"({"declaredLength": 100000})");
    auto response = client_.Get(FileUrl(L"small.txt"), {});
    try {
        const std::string body = ReadBody(*response);
        std::cout << "[ wine     ] a short body read as a clean end after " << body.size() << " bytes\n";
        EXPECT_EQ(body, "hello from the update service\n");
    } catch (const Error& e) {
        std::cout << "[ wine     ] a short body raised " << Shared::WideToUtf8(Shared::ToString(e.Kind()))
                  << " error " << e.Code() << ": " << e.what() << "\n";
        EXPECT_EQ(e.Kind(), ErrorKind::Io);
    }
}

// A failure of the network is an I/O error whose message says what failed,
// in the system's words where it has them.
void ExpectNetworkFailure(HttpClient& client, const std::wstring& url, const char* what) {
    try {
        auto response = client.Get(Uri::Parse(url), {});
        ADD_FAILURE() << what << ": answered with status " << response->StatusCode();
    } catch (const Error& e) {
        std::cout << "[ wine     ] " << what << ": error " << e.Code() << " \"" << e.what() << "\"\n";
        EXPECT_EQ(e.Kind(), ErrorKind::Io) << e.what();
        EXPECT_NE(e.Code(), 0u);
        EXPECT_FALSE(e.Message().empty());
        EXPECT_EQ(Shared::WideToUtf8(e.Message()), Shared::WideToUtf8(Shared::PlatformMessage(e.Code())));
    }
}

TEST(HttpClientFailures, RefusedConnectionIsAnIoErrorThatSaysWhy) {
    // Nothing listens on this port, in this run's own network.
    WinHttpClient client(5s);
    ExpectNetworkFailure(client, L"https://localhost:8443/launch/api/updates", "closed port");
}

TEST(HttpClientFailures, BadServerCertificatesAreIoErrorsThatSayWhy) {
    struct Case {
        const char* what;
        UpdateServiceOptions options;
    };
    TempDirectory untrusted;
    for (const Case& c : {
             Case{"certificate from an untrusted CA", {.certificates = untrusted.Path(), .trustCertificates = false}},
             Case{"certificate for another name", {.certificateName = "elsewhere.test"}},
         }) {
        SCOPED_TRACE(c.what);
        UpdateService service(c.options);
        WinHttpClient client(5s);
        ExpectNetworkFailure(client, UpdateService::Url(L"/launch/api/updates"), c.what);
        EXPECT_TRUE(service.Requests().empty()) << "a request reached the service";
    }
}

// A time-out of the network itself (a connect that the network gave up on, a
// connection that went silent) is a failure of the network, not the client's
// expired time limit, which passes in silence: an I/O error, however long
// before the limit it comes.
TEST(HttpClientFailures, NetworkTimeOutsWithinTheTimeLimitAreIoErrors) {
    struct Case {
        const char* what;
        Fault fault;
        unsigned port;
        bool withService;
    };
    for (const Case& c : {Case{"connect timed out", Fault::ConnectTimesOut, 8444, false},
                          Case{"request unanswered", Fault::DataGoesUnanswered, 443, true}}) {
        SCOPED_TRACE(c.what);
        std::optional<UpdateService> service;
        if (c.withService) service.emplace();
        const NetworkFault fault(c.fault, c.port);
        if (!fault.Unavailable().empty()) GTEST_SKIP() << fault.Unavailable();
        WinHttpClient client(60s);
        const auto start = Clock::now();
        ExpectNetworkFailure(client, L"https://localhost:" + std::to_wstring(c.port) + L"/launch/api/updates", c.what);
        const double elapsed = SecondsSince(start);
        Figure(std::string(c.what) + ", given up after", elapsed);
        EXPECT_GE(elapsed, 2.0) << "the network did not hold the request up";
        EXPECT_LT(elapsed, 30.0);
    }
}

}  // namespace
}  // namespace Korvane::NativeBootstrap
