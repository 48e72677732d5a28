#pragma once

#include <windows.h>

#include <exception>
#include <stop_token>
#include <string>

namespace Korvane::Shared {

// What went wrong, as the installer and the window tell errors apart.
enum class ErrorKind {
    InvalidData,       // untrusted data refused by one of the program's own checks
    Io,                // file access, sharing violation, disk, process start
    Cancelled,         // the stop token was triggered, or an HTTP time limit expired
    JsonSyntax,        // a text that is not one well-formed JSON document
    KeyNotFound,       // a JSON member that is read is missing
    InvalidOperation,  // a JSON value of another kind than the one read
    Format,            // a malformed number, date-time or Base64 text
    AddressFormat,     // a text that is not an absolute address
    Argument,          // a required value is absent
    Http,              // a status outside 200 to 299
    KeyImport,         // the public key text holds no importable key
};

const wchar_t* ToString(ErrorKind kind) noexcept;

// The program's one error type. Message() is the text the window shows after
// the failure prefix; Code() is the Win32 error, HRESULT or HTTP status behind
// a platform error, and 0 for the program's own messages.
class Error final : public std::exception {
public:
    Error(ErrorKind kind, std::wstring message, unsigned long code = 0);

    ErrorKind Kind() const noexcept { return kind_; }
    const std::wstring& Message() const noexcept { return message_; }
    unsigned long Code() const noexcept { return code_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    ErrorKind kind_;
    std::wstring message_;
    unsigned long code_;
    std::string utf8_;
};

// Raises a platform error for `code` with its PlatformMessage.
[[noreturn]] void ThrowWin32(unsigned long code, ErrorKind kind = ErrorKind::Io);
[[noreturn]] void ThrowLastError(ErrorKind kind = ErrorKind::Io);

// Raises the cancellation error when a stop has been requested on `token`.
void ThrowIfCancelled(const std::stop_token& token);
[[noreturn]] void ThrowCancelled();

}  // namespace Korvane::Shared
