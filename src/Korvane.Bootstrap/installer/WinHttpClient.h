#pragma once

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <memory>
#include <stop_token>

#include "installer/HttpClient.h"
#include "shared/UniqueHandle.h"

namespace Korvane::NativeBootstrap {

// Sessions, connections and requests alike.
struct InternetHandleTraits {
    using Pointer = HINTERNET;
    static Pointer Invalid() noexcept { return nullptr; }
    static void Close(Pointer h) noexcept { ::WinHttpCloseHandle(h); }
};
using UniqueInternet = Shared::UniqueHandle<InternetHandleTraits>;

// The program's HTTPS client: one WinHTTP session with the system's proxy
// settings, no user agent, HTTP/1.1, no redirects and certificates checked by
// the system. Requests on several threads at once are fine.
class WinHttpClient final : public HttpClient {
public:
    // `timeLimit` bounds each request from its start until its response
    // headers have arrived.
    explicit WinHttpClient(std::chrono::milliseconds timeLimit);

    std::unique_ptr<HttpResponse> Get(const Uri& url, std::stop_token token) override;

private:
    std::chrono::milliseconds timeLimit_;
    UniqueInternet session_;
};

}  // namespace Korvane::NativeBootstrap
