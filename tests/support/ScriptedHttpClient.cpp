#include "ScriptedHttpClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "shared/Text.h"

namespace Korvane::Testing {

using NativeBootstrap::ByteStream;
using NativeBootstrap::HttpResponse;
using NativeBootstrap::Uri;
using namespace std::chrono_literals;

namespace {

void WaitForStop(const std::stop_token& token, const std::optional<Shared::Error>& error = std::nullopt) {
    while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
    if (error) throw *error;
    Shared::ThrowCancelled();
}

}  // namespace

class ScriptedHttpClient::Stream final : public ByteStream {
public:
    Stream(ScriptedHttpClient& client, const ScriptedAnswer& answer, std::string url)
        : client_(client), answer_(answer), url_(std::move(url)) {}
    ~Stream() override { client_.Record("stream closed " + url_); }

    std::size_t Read(std::span<std::uint8_t> buffer, std::stop_token token) override {
        if (first_) {
            first_ = false;
            if (answer_.Held) client_.WaitForHold();
        }
        Shared::ThrowIfCancelled(token);
        if (position_ < answer_.Body.size()) {
            const std::size_t count = std::min({buffer.size(), answer_.ChunkSize, answer_.Body.size() - position_});
            std::memcpy(buffer.data(), answer_.Body.data() + position_, count);
            position_ += count;
            return count;
        }
        if (answer_.ReadError) throw *answer_.ReadError;
        if (answer_.StallAfterBody) WaitForStop(token, answer_.StallError);
        return 0;
    }

private:
    ScriptedHttpClient& client_;
    const ScriptedAnswer& answer_;
    std::string url_;
    std::size_t position_ = 0;
    bool first_ = true;
};

class ScriptedHttpClient::Response final : public HttpResponse {
public:
    Response(ScriptedHttpClient& client, ScriptedAnswer answer, std::string url)
        : client_(client), answer_(std::move(answer)), url_(std::move(url)) {
        client_.Opened();
    }
    ~Response() override {
        client_.Released();
        client_.Record("response released " + url_);
    }

    int StatusCode() const override { return answer_.Status; }
    const std::wstring& ReasonPhrase() const override { return answer_.Reason; }
    std::unique_ptr<ByteStream> OpenBody(std::stop_token token) override {
        Shared::ThrowIfCancelled(token);
        return std::make_unique<Stream>(client_, answer_, url_);
    }

private:
    ScriptedHttpClient& client_;
    ScriptedAnswer answer_;
    std::string url_;
};

ScriptedHttpClient::~ScriptedHttpClient() {
    EXPECT_EQ(open_.load(), 0) << "a response outlived the run";
}

void ScriptedHttpClient::Script(const std::wstring& url, ScriptedAnswer answer) {
    std::lock_guard lock(mutex_);
    script_.insert_or_assign(Uri::Parse(url).ToString(), std::move(answer));
}

std::vector<std::wstring> ScriptedHttpClient::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> ScriptedHttpClient::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void ScriptedHttpClient::Record(const std::string& event) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    if (OnEvent) OnEvent(event);
}

void ScriptedHttpClient::Opened() {
    const int now = ++open_;
    int seen = mostOpen_.load();
    while (now > seen && !mostOpen_.compare_exchange_weak(seen, now)) {}
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

void ScriptedHttpClient::Released() { --open_; }

void ScriptedHttpClient::WaitForHold() {
    const int count = holdUntilOpen_;
    if (count == 0) return;
    std::unique_lock lock(mutex_);
    if (holdReached_) return;
    changed_.wait_for(lock, 5s, [&] { return open_ >= count; });
    holdReached_ = true;
}

std::unique_ptr<HttpResponse> ScriptedHttpClient::Get(const Uri& url, std::stop_token token) {
    const std::string name = Shared::WideToUtf8(url.ToString());
    ScriptedAnswer answer;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(url.ToString());
        const auto found = script_.find(url.ToString());
        if (found != script_.end()) {
            answer = found->second;
        } else {
            answer.Status = 404;
            answer.Reason = L"Not Found";
        }
    }
    Record("get " + name);
    Shared::ThrowIfCancelled(token);
    if (answer.BeforeHeaders) answer.BeforeHeaders();
    if (answer.StallBeforeHeaders) WaitForStop(token);
    if (answer.GetError) throw *answer.GetError;
    return std::make_unique<Response>(*this, std::move(answer), name);
}

}  // namespace Korvane::Testing
