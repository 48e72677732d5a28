#include "installer/WinHttpClient.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "installer/StopPoll.h"
#include "shared/Error.h"

namespace Korvane::NativeBootstrap {

using Shared::Error;
using Shared::ErrorKind;
using Clock = std::chrono::steady_clock;

namespace {

// The most one read asks of WinHTTP: the installer's copy buffer.
constexpr std::size_t ReadLimit = 131072;

constexpr DWORD Notifications = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES;

std::wstring TimeLimitText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_wstring(limit.count() / 1000) + L" seconds";
    return std::to_wstring(limit.count()) + L" milliseconds";
}

// Only this client's own deadline stands for the time limit: it starts before
// WinHTTP's timers of the same length and so ends first.
[[noreturn]] void ThrowTimeLimitExpired(std::chrono::milliseconds limit) {
    throw Error(ErrorKind::Cancelled,
                L"The request was canceled: the response headers did not arrive within its time limit of " +
                    TimeLimitText(limit) + L".");
}

// Every failure WinHTTP reports is the network's, a time-out included (a
// connect or a connection the network gave up on): an I/O error with its text.
[[noreturn]] void ThrowWinHttpError(DWORD code) {
    // Only a closed handle cancels an operation, and this client closes
    // handles only after it has given up on them.
    if (code == ERROR_WINHTTP_OPERATION_CANCELLED) Shared::ThrowCancelled();
    Shared::ThrowWin32(code);
}

// A request's time limit, from its start until its response headers are in.
class Deadline final {
public:
    explicit Deadline(std::chrono::milliseconds limit) : limit_(limit), end_(Clock::now() + limit) {}

    std::chrono::milliseconds Limit() const noexcept { return limit_; }
    bool Expired() const { return Clock::now() >= end_; }

    // What is left of it, rounded up, for a wait.
    DWORD RemainingMilliseconds() const {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
        return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
    }

private:
    std::chrono::milliseconds limit_;
    Clock::time_point end_;
};

// What one request shares with WinHTTP's notifications, which arrive on
// WinHTTP's own threads. A stop or an expired time limit abandons the
// operation at once, but WinHTTP may still finish it later, writing into this
// object's buffer; so WinHTTP keeps the object alive until the notice that
// the request handle is closing, its last one.
class Exchange final {
public:
    Exchange() : completed_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        if (!completed_) Shared::ThrowLastError();
    }

    // Routes the request's notifications here, and gives WinHTTP its hold.
    void Attach(HINTERNET request, std::shared_ptr<Exchange> self) {
        if (::WinHttpSetStatusCallback(request, &Exchange::Notify, Notifications, 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK) {
            ThrowLastError();
        }
        heldByWinHttp_ = std::move(self);
        auto context = reinterpret_cast<DWORD_PTR>(this);
        if (!::WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) {
            const DWORD error = ::GetLastError();
            heldByWinHttp_.reset();
            ThrowFailure(error);
        }
    }

    // Prepares the next operation; `bufferSize` is the room a read needs.
    std::uint8_t* Begin(std::size_t bufferSize = 0) {
        if (abandoned_) Shared::ThrowCancelled();
        if (buffer_.size() < bufferSize) buffer_.resize(bufferSize);
        error_ = 0;
        bytes_ = 0;
        ::ResetEvent(completed_.Get());
        return buffer_.data();
    }

    // Waits for the operation begun last to complete, and returns the bytes
    // it read. A stop on `token`, or the end of `deadline`, ends the wait
    // within one poll interval and leaves the operation to WinHTTP.
    DWORD Await(const std::stop_token& token, const Deadline* deadline) {
        for (;;) {
            const DWORD slice = deadline ? std::min(deadline->RemainingMilliseconds(), StopPollMilliseconds)
                                         : StopPollMilliseconds;
            const DWORD result = ::WaitForSingleObject(completed_.Get(), slice);
            if (token.stop_requested()) {
                abandoned_ = true;
                Shared::ThrowCancelled();
            }
            if (result == WAIT_OBJECT_0) break;
            if (result != WAIT_TIMEOUT) Shared::ThrowLastError();
            if (deadline && deadline->Expired()) {
                abandoned_ = true;
                ThrowTimeLimitExpired(deadline->Limit());
            }
        }
        // A failure that lands as the deadline passes, such as one of
        // WinHTTP's own timers, ends a request that was out of time anyway.
        if (error_ != 0 && deadline && deadline->Expired()) ThrowTimeLimitExpired(deadline->Limit());
        if (error_ != 0) ThrowFailure(error_);
        return bytes_;
    }

    std::span<const std::uint8_t> Received(DWORD count) const { return {buffer_.data(), count}; }

    [[noreturn]] void ThrowLastError() const { ThrowFailure(::GetLastError()); }
    [[noreturn]] void ThrowFailure(DWORD code) const { ThrowWinHttpError(code); }

private:
    void Complete(DWORD error, DWORD bytes) {
        error_ = error;
        bytes_ = bytes;
        ::SetEvent(completed_.Get());
    }

    static void CALLBACK Notify(HINTERNET, DWORD_PTR context, DWORD status, void* information, DWORD length) {
        auto* exchange = reinterpret_cast<Exchange*>(context);
        if (!exchange) return;
        switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            exchange->Complete(0, 0);
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            exchange->Complete(0, length);
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            exchange->Complete(static_cast<const WINHTTP_ASYNC_RESULT*>(information)->dwError, 0);
            break;
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: {
            // Moved out first: dropping the hold may destroy the exchange.
            const std::shared_ptr<Exchange> hold = std::move(exchange->heldByWinHttp_);
            break;
        }
        default:
            break;
        }
    }

    Shared::UniqueKernelHandle completed_;
    // Written by a notification before it sets the event, read after the wait.
    DWORD error_ = 0;
    DWORD bytes_ = 0;
    // An abandoned operation may still be running in WinHTTP: the request
    // takes no further one.
    bool abandoned_ = false;
    std::vector<std::uint8_t> buffer_;
    std::shared_ptr<Exchange> heldByWinHttp_;
};

class WinHttpBody final : public ByteStream {
public:
    WinHttpBody(HINTERNET request, std::shared_ptr<Exchange> exchange)
        : request_(request), exchange_(std::move(exchange)) {}

    std::size_t Read(std::span<std::uint8_t> buffer, std::stop_token token) override {
        Shared::ThrowIfCancelled(token);
        if (buffer.empty()) return 0;
        const auto size = static_cast<DWORD>(std::min(buffer.size(), ReadLimit));
        // WinHTTP reads into the exchange's own buffer, never the caller's,
        // which may be gone by the time an abandoned read completes.
        std::uint8_t* landing = exchange_->Begin(size);
        if (!::WinHttpReadData(request_, landing, size, nullptr)) exchange_->ThrowLastError();
        const DWORD count = exchange_->Await(token, nullptr);
        const auto received = exchange_->Received(count);
        std::memcpy(buffer.data(), received.data(), received.size());
        return received.size();
    }

private:
    HINTERNET request_;
    std::shared_ptr<Exchange> exchange_;
};

class WinHttpResponse final : public HttpResponse {
public:
    WinHttpResponse(UniqueInternet connection, UniqueInternet request, std::shared_ptr<Exchange> exchange,
                    int statusCode, std::wstring reasonPhrase)
        : exchange_(std::move(exchange)),
          connection_(std::move(connection)),
          request_(std::move(request)),
          statusCode_(statusCode),
          reasonPhrase_(std::move(reasonPhrase)) {}

    int StatusCode() const override { return statusCode_; }
    const std::wstring& ReasonPhrase() const override { return reasonPhrase_; }

    std::unique_ptr<ByteStream> OpenBody(std::stop_token token) override {
        Shared::ThrowIfCancelled(token);
        return std::make_unique<WinHttpBody>(request_.Get(), exchange_);
    }

private:
    // Declared first so that it goes last: the request handle closes before
    // its connection.
    std::shared_ptr<Exchange> exchange_;
    UniqueInternet connection_;
    UniqueInternet request_;
    int statusCode_;
    std::wstring reasonPhrase_;
};

int QueryStatusCode(HINTERNET request, const Exchange& exchange) {
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        exchange.ThrowLastError();
    }
    return static_cast<int>(status);
}

// Empty when the status line carries no reason phrase.
std::wstring QueryReasonPhrase(HINTERNET request, const Exchange& exchange) {
    DWORD size = 0;
    if (::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX,
                              WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX)) {
        return {};
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_WINHTTP_HEADER_NOT_FOUND) return {};
    if (error != ERROR_INSUFFICIENT_BUFFER) exchange.ThrowFailure(error);
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                               WINHTTP_NO_HEADER_INDEX)) {
        exchange.ThrowLastError();
    }
    text.resize(size / sizeof(wchar_t));
    return text;
}

}  // namespace

WinHttpClient::WinHttpClient(std::chrono::milliseconds timeLimit) : timeLimit_(timeLimit) {
    const auto fail = [] { ThrowWinHttpError(::GetLastError()); };
    // No user agent: the requests carry no header the client could leave out.
    session_.Reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session_ && ::GetLastError() == ERROR_INVALID_PARAMETER) {
        // Systems before Windows 8.1 know no automatic proxy type.
        session_.Reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    }
    if (!session_) fail();

    DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!::WinHttpSetOption(session_.Get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof(redirects))) {
        fail();
    }

    // The time limit is this client's own, over connect, send and the wait
    // for the headers together. WinHTTP's limits of the same length only keep
    // WinHTTP's threads from waiting on long after this client has given up.
    // A body is read for as long as it takes, so the receive limit is off.
    const int limit = static_cast<int>(std::min<long long>(timeLimit_.count(), INT_MAX));
    if (!::WinHttpSetTimeouts(session_.Get(), 0, limit, limit, 0)) fail();
    auto headersLimit = static_cast<DWORD>(limit);
    if (!::WinHttpSetOption(session_.Get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headersLimit,
                            sizeof(headersLimit))) {
        fail();
    }
}

std::unique_ptr<HttpResponse> WinHttpClient::Get(const Uri& url, std::stop_token token) {
    Shared::ThrowIfCancelled(token);
    const Deadline deadline(timeLimit_);
    auto exchange = std::make_shared<Exchange>();

    UniqueInternet connection{::WinHttpConnect(session_.Get(), url.Host().c_str(),
                                               static_cast<INTERNET_PORT>(url.Port()), 0)};
    if (!connection) exchange->ThrowLastError();
    // HTTP/1.1 is WinHTTP's default and the newest it speaks unless asked.
    UniqueInternet request{::WinHttpOpenRequest(connection.Get(), L"GET", url.PathAndQuery().c_str(), L"HTTP/1.1",
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                url.Scheme() == L"https" ? WINHTTP_FLAG_SECURE : 0)};
    if (!request) exchange->ThrowLastError();
    exchange->Attach(request.Get(), exchange);

    exchange->Begin();
    if (!::WinHttpSendRequest(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                              reinterpret_cast<DWORD_PTR>(exchange.get()))) {
        exchange->ThrowLastError();
    }
    exchange->Await(token, &deadline);

    exchange->Begin();
    if (!::WinHttpReceiveResponse(request.Get(), nullptr)) exchange->ThrowLastError();
    exchange->Await(token, &deadline);

    const int statusCode = QueryStatusCode(request.Get(), *exchange);
    std::wstring reasonPhrase = QueryReasonPhrase(request.Get(), *exchange);
    return std::make_unique<WinHttpResponse>(std::move(connection), std::move(request), std::move(exchange),
                                             statusCode, std::move(reasonPhrase));
}

}  // namespace Korvane::NativeBootstrap
