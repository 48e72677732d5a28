#include "installer/Uri.h"

#include <windows.h>
#include <oleauto.h>
#include <urlmon.h>

#include <functional>
#include <string>

#include "shared/Error.h"
#include "shared/UniqueHandle.h"

namespace Korvane::NativeBootstrap {

namespace {

struct UriTraits {
    using Pointer = IUri*;
    static Pointer Invalid() noexcept { return nullptr; }
    static void Close(Pointer p) noexcept { p->Release(); }
};
using UniqueUri = Shared::UniqueHandle<UriTraits>;

struct BstrTraits {
    using Pointer = BSTR;
    static Pointer Invalid() noexcept { return nullptr; }
    static void Close(Pointer p) noexcept { ::SysFreeString(p); }
};
using UniqueBstr = Shared::UniqueHandle<BstrTraits>;

// One string property; a property the address does not have is empty text.
std::wstring Property(IUri& uri, HRESULT (STDMETHODCALLTYPE IUri::*getter)(BSTR*)) {
    BSTR value = nullptr;
    const HRESULT result = (uri.*getter)(&value);
    UniqueBstr owner{value};
    if (FAILED(result)) Shared::ThrowWin32(static_cast<unsigned long>(result), Shared::ErrorKind::AddressFormat);
    return value ? std::wstring(value, ::SysStringLen(value)) : std::wstring();
}

// The port a scheme has when the address names none.
unsigned DefaultPort(const std::wstring& scheme) noexcept {
    if (scheme == L"https" || scheme == L"wss") return 443;
    if (scheme == L"http" || scheme == L"ws") return 80;
    if (scheme == L"ftp") return 21;
    return 0;
}

[[noreturn]] void ThrowNotAbsolute(HRESULT result) {
    Shared::ThrowWin32(static_cast<unsigned long>(result), Shared::ErrorKind::AddressFormat);
}

}  // namespace

Uri Uri::Parse(std::wstring_view text) {
    // CreateUri takes a terminated string, and a text holding U+0000 is no
    // address: the parser must not see only the part before it.
    const std::wstring input(text);
    if (input.find(L'\0') != std::wstring::npos) ThrowNotAbsolute(E_INVALIDARG);

    // CreateUri is free-threaded and needs no COM apartment, so any worker may parse.
    IUri* raw = nullptr;
    const HRESULT created = ::CreateUri(input.c_str(), Uri_CREATE_CANONICALIZE, 0, &raw);
    UniqueUri uri{raw};
    if (FAILED(created) || !uri) ThrowNotAbsolute(FAILED(created) ? created : E_INVALIDARG);

    Uri parsed;
    parsed.scheme_ = Property(*uri.Get(), &IUri::GetSchemeName);
    parsed.host_ = Property(*uri.Get(), &IUri::GetHost);
    parsed.userInfo_ = Property(*uri.Get(), &IUri::GetUserInfo);
    parsed.pathAndQuery_ = Property(*uri.Get(), &IUri::GetPathAndQuery);
    parsed.text_ = Property(*uri.Get(), &IUri::GetAbsoluteUri);

    BOOL hasPort = FALSE;
    DWORD port = 0;
    if (SUCCEEDED(uri.Get()->HasProperty(Uri_PROPERTY_PORT, &hasPort)) && hasPort &&
        uri.Get()->GetPort(&port) == S_OK) {
        parsed.port_ = port;
        // Wine reports a port for every address, named or not, so the default
        // is told by the number, not by the port's presence.
        parsed.defaultPort_ = port == DefaultPort(parsed.scheme_);
    } else {
        parsed.port_ = DefaultPort(parsed.scheme_);
        parsed.defaultPort_ = true;
    }
    return parsed;
}

std::size_t Uri::Hash() const noexcept { return std::hash<std::wstring>{}(text_); }

}  // namespace Korvane::NativeBootstrap
