#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "installer/ByteStream.h"
#include "installer/Uri.h"

namespace Korvane::NativeBootstrap {

// One answer, from the arrival of its headers on. Destroying it releases the
// request.
class HttpResponse {
public:
    virtual ~HttpResponse() = default;

    virtual int StatusCode() const = 0;
    virtual const std::wstring& ReasonPhrase() const = 0;

    // Raises the HTTP error, naming the status code and the reason phrase
    // when the answer has one, unless the status is 200 to 299.
    void EnsureSuccessStatusCode() const;

    // The body as a stream; call once. The stream must be destroyed before
    // the response.
    virtual std::unique_ptr<ByteStream> OpenBody(std::stop_token token) = 0;
};

// The client every request of one installation run goes through; safe for
// several requests at once. Redirects are never followed.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // A GET of `url` with no headers of its own, complete once the response
    // headers have arrived. The client's time limit runs until then and raises
    // the cancellation error when it expires; a stop on `token` ends the
    // request at once with the cancellation error.
    virtual std::unique_ptr<HttpResponse> Get(const Uri& url, std::stop_token token) = 0;
};

}  // namespace Korvane::NativeBootstrap
