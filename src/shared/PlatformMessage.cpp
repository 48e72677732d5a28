#include "shared/PlatformMessage.h"

#include <winhttp.h>

#include <cwchar>
#include <iterator>

#include "shared/UniqueHandle.h"

namespace Korvane::Shared {

namespace {

struct CodeText {
    unsigned long code;
    const wchar_t* text;
};

// What each WinHTTP failure that a request can meet means, for systems that
// have no text for it.
constexpr CodeText WinHttpTexts[] = {
    {ERROR_WINHTTP_OUT_OF_HANDLES, L"No more WinHTTP handles could be made"},
    {ERROR_WINHTTP_TIMEOUT, L"The network operation timed out"},
    {ERROR_WINHTTP_INTERNAL_ERROR, L"An internal error occurred in WinHTTP"},
    {ERROR_WINHTTP_INVALID_URL, L"The address is invalid"},
    {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, L"The address does not use a recognized protocol"},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, L"The server name could not be resolved"},
    {ERROR_WINHTTP_SHUTDOWN, L"WinHTTP is shutting down"},
    {ERROR_WINHTTP_LOGIN_FAILURE, L"The login to the server or proxy failed"},
    {ERROR_WINHTTP_OPERATION_CANCELLED, L"The network operation was cancelled"},
    {ERROR_WINHTTP_CANNOT_CONNECT, L"A connection with the server could not be established"},
    {ERROR_WINHTTP_CONNECTION_ERROR, L"The connection with the server was reset or ended abnormally"},
    {ERROR_WINHTTP_RESEND_REQUEST, L"The request must be sent again"},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, L"The server's certificate has expired or is not yet valid"},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, L"The server's certificate is issued for another name"},
    {ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, L"The server asks for a client certificate"},
    {ERROR_WINHTTP_SECURE_INVALID_CA, L"The server's certificate is issued by an authority that is not trusted"},
    {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, L"The revocation of the server's certificate could not be checked"},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, L"The server sent an invalid response"},
    {ERROR_WINHTTP_REDIRECT_FAILED, L"A redirection failed"},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, L"The secure connection to the server failed"},
    {ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT, L"The proxy configuration script is invalid"},
    {ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT, L"The proxy configuration script could not be downloaded"},
    {ERROR_WINHTTP_SECURE_INVALID_CERT, L"The server's certificate is invalid"},
    {ERROR_WINHTTP_SECURE_CERT_REVOKED, L"The server's certificate has been revoked"},
    {ERROR_WINHTTP_SECURE_FAILURE, L"The server's certificate or the secure connection failed a security check"},
    {ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR, L"The proxy settings could not be found"},
    {ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE, L"The server's certificate is not valid for a server"},
    {ERROR_WINHTTP_AUTODETECTION_FAILED, L"The proxy could not be detected"},
    {ERROR_WINHTTP_HEADER_COUNT_EXCEEDED, L"The server's response has too many headers"},
    {ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, L"The server's response headers are too large"},
    {ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW, L"The server's chunked response is malformed"},
    {ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW, L"The server's response is too large to skip"},
};

bool IsWinHttpCode(unsigned long code) noexcept {
    return code > WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_BASE + 999;
}

// The system's text: WinHTTP keeps the texts of its own codes, and an HRESULT
// made from a Win32 code may only have that code's.
std::wstring SystemText(unsigned long code) {
    if (IsWinHttpCode(code)) {
        if (const HMODULE winHttp = ::GetModuleHandleW(L"winhttp.dll")) {
            std::wstring text = SystemMessage(code, winHttp);
            if (!text.empty()) return text;
        }
    }
    std::wstring text = SystemMessage(code);
    const auto result = static_cast<HRESULT>(code);
    if (text.empty() && FAILED(result) && HRESULT_FACILITY(result) == FACILITY_WIN32)
        text = SystemMessage(static_cast<unsigned long>(HRESULT_CODE(result)));
    return text;
}

std::wstring StandIn(unsigned long code) {
    wchar_t text[160];
    if (IsWinHttpCode(code)) {
        for (const CodeText& known : WinHttpTexts) {
            if (known.code == code) {
                std::swprintf(text, std::size(text), L"%ls (WinHTTP error %lu)", known.text, code);
                return text;
            }
        }
        std::swprintf(text, std::size(text), L"WinHTTP error %lu", code);
        return text;
    }
    // Win32 codes read best in decimal, HRESULTs and NTSTATUS values in hex.
    if (code <= 0xFFFF) std::swprintf(text, std::size(text), L"System error %lu", code);
    else std::swprintf(text, std::size(text), L"System error 0x%08lX", code);
    return text;
}

}  // namespace

std::wstring SystemMessage(unsigned long code, HMODULE module) {
    wchar_t* buffer = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                        (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    const DWORD length = ::FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    UniqueLocalMemory<> owner{buffer};
    std::wstring text(buffer ? buffer : L"", buffer ? length : 0);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return text;
}

std::wstring PlatformMessage(unsigned long code) {
    std::wstring text = SystemText(code);
    return text.empty() ? StandIn(code) : text;
}

}  // namespace Korvane::Shared
