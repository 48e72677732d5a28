#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Korvane::NativeBootstrap {

// An absolute address (RFC 3986), parsed by the platform's parser (CreateUri).
class Uri final {
public:
    // Raises the address-format error for a text that is not an absolute address.
    static Uri Parse(std::wstring_view text);

    const std::wstring& Scheme() const noexcept { return scheme_; }      // lower case
    const std::wstring& Host() const noexcept { return host_; }          // canonical
    unsigned Port() const noexcept { return port_; }
    bool IsDefaultPort() const noexcept { return defaultPort_; }
    const std::wstring& UserInfo() const noexcept { return userInfo_; }
    const std::wstring& PathAndQuery() const noexcept { return pathAndQuery_; }
    const std::wstring& ToString() const noexcept { return text_; }      // canonical absolute form

    bool operator==(const Uri& other) const noexcept { return text_ == other.text_; }
    std::size_t Hash() const noexcept;

private:
    std::wstring scheme_;
    std::wstring host_;
    unsigned port_ = 0;
    bool defaultPort_ = false;
    std::wstring userInfo_;
    std::wstring pathAndQuery_;
    std::wstring text_;
};

}  // namespace Korvane::NativeBootstrap
