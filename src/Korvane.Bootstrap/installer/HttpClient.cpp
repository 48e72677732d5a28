#include "installer/HttpClient.h"

#include "shared/Error.h"

namespace Korvane::NativeBootstrap {

void HttpResponse::EnsureSuccessStatusCode() const {
    const int status = StatusCode();
    if (status >= 200 && status <= 299) return;
    std::wstring message = L"Response status code does not indicate success: " + std::to_wstring(status);
    if (!ReasonPhrase().empty()) message += L" (" + ReasonPhrase() + L")";
    message += L".";
    throw Shared::Error(Shared::ErrorKind::Http, std::move(message), static_cast<unsigned long>(status));
}

}  // namespace Korvane::NativeBootstrap
