#include "shared/Error.h"

#include "shared/PlatformMessage.h"
#include "shared/Text.h"

namespace Korvane::Shared {

const wchar_t* ToString(ErrorKind kind) noexcept {
    switch (kind) {
    case ErrorKind::InvalidData: return L"invalid data";
    case ErrorKind::Io: return L"I/O";
    case ErrorKind::Cancelled: return L"cancellation";
    case ErrorKind::JsonSyntax: return L"JSON syntax";
    case ErrorKind::KeyNotFound: return L"key not found";
    case ErrorKind::InvalidOperation: return L"invalid operation";
    case ErrorKind::Format: return L"format";
    case ErrorKind::AddressFormat: return L"address format";
    case ErrorKind::Argument: return L"argument";
    case ErrorKind::Http: return L"HTTP";
    case ErrorKind::KeyImport: return L"key import";
    }
    return L"unknown";
}

Error::Error(ErrorKind kind, std::wstring message, unsigned long code)
    : kind_(kind), message_(std::move(message)), code_(code), utf8_(WideToUtf8(message_)) {}

void ThrowWin32(unsigned long code, ErrorKind kind) {
    throw Error(kind, PlatformMessage(code), code);
}

void ThrowLastError(ErrorKind kind) {
    ThrowWin32(::GetLastError(), kind);
}

void ThrowCancelled() {
    throw Error(ErrorKind::Cancelled, L"The operation was canceled.");
}

void ThrowIfCancelled(const std::stop_token& token) {
    if (token.stop_requested()) ThrowCancelled();
}

}  // namespace Korvane::Shared
