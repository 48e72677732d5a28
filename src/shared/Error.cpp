#include "shared/Error.h"

#include "shared/Text.h"
#include "shared/UniqueHandle.h"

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

std::wstring SystemMessage(unsigned long code, HMODULE module) {
    wchar_t* buffer = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                        (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    const DWORD length = ::FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    UniqueLocalMemory<> owner{buffer};
    std::wstring text(buffer ? buffer : L"", length);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return text;
}

void ThrowWin32(unsigned long code, ErrorKind kind) {
    throw Error(kind, SystemMessage(code), code);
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
