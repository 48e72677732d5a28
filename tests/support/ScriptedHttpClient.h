#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "installer/HttpClient.h"
#include "shared/Error.h"

namespace Korvane::Testing {

// One answer of the scripted client.
struct ScriptedAnswer {
    int Status = 200;
    std::wstring Reason = L"OK";
    std::string Body{};
    std::size_t ChunkSize = 65536;           // the most one read delivers
    bool Held = false;                       // the first read waits for the client's hold (HoldReadsUntilOpen)
    bool StallBeforeHeaders = false;         // Get waits for the token, then raises the cancellation error
    bool StallAfterBody = false;             // once the body is out, reads wait for the token
    std::optional<Shared::Error> StallError{};  // raised when a stall ends, instead of the cancellation error
    std::optional<Shared::Error> GetError{};   // raised by Get instead of an answer
    std::function<void()> BeforeHeaders{};     // runs in Get before it answers: a test's point of order
    std::optional<Shared::Error> ReadError{};  // raised where the body would end
};

// An HttpClient that answers from a script, for what the real service cannot
// be made to do on demand: exact interleavings, counted concurrency, stalls.
// Addresses without a script get 404. Thread-safe.
class ScriptedHttpClient final : public NativeBootstrap::HttpClient {
public:
    ~ScriptedHttpClient() override;

    void Script(const std::wstring& url, ScriptedAnswer answer);

    // Makes the first read of each held answer wait until `count` responses
    // are open at once (or a few seconds have passed), so a test sees the
    // most the caller lets run together; once reached, nothing waits.
    void HoldReadsUntilOpen(int count) { holdUntilOpen_ = count; }

    // Called, outside the client's lock, with each event as it happens:
    // "get URL", "stream closed URL", "response released URL".
    std::function<void(const std::string& event)> OnEvent;

    std::vector<std::wstring> Requests() const;
    std::vector<std::string> Events() const;
    int MostOpenResponses() const { return mostOpen_; }
    int OpenResponses() const { return open_; }

    std::unique_ptr<NativeBootstrap::HttpResponse> Get(const NativeBootstrap::Uri& url, std::stop_token token) override;

private:
    class Response;
    class Stream;
    void Record(const std::string& event);
    void Opened();
    void Released();
    void WaitForHold();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::wstring, ScriptedAnswer> script_;
    std::vector<std::wstring> requests_;
    std::vector<std::string> events_;
    std::atomic<int> open_{0};
    std::atomic<int> mostOpen_{0};
    std::atomic<int> holdUntilOpen_{0};
    bool holdReached_ = false;
};

}  // namespace Korvane::Testing
