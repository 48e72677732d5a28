#include "installer/Base64.h"

#include "shared/Error.h"

namespace Korvane::NativeBootstrap::Base64 {

using Shared::Error;
using Shared::ErrorKind;

namespace {

[[noreturn]] void ThrowFormat() {
    throw Error(ErrorKind::Format,
                L"The input is not a valid Base-64 string as it contains a non-base 64 character, more than two "
                L"padding characters, or an illegal character among the padding characters.");
}

bool IsSkipped(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

int ValueOf(wchar_t c) {
    if (c >= L'A' && c <= L'Z') return c - L'A';
    if (c >= L'a' && c <= L'z') return c - L'a' + 26;
    if (c >= L'0' && c <= L'9') return c - L'0' + 52;
    if (c == L'+') return 62;
    if (c == L'/') return 63;
    return -1;
}

}  // namespace

std::vector<std::uint8_t> Decode(const std::optional<std::wstring>& text) {
    if (!text) throw Error(ErrorKind::Argument, L"Value cannot be null. (Parameter 's')");

    std::vector<std::uint8_t> bytes;
    bytes.reserve(text->size() / 4 * 3);
    std::uint32_t quantum = 0;
    std::size_t digits = 0;
    std::size_t pads = 0;
    for (const wchar_t c : *text) {
        if (IsSkipped(c)) continue;
        if (c == L'=') {
            if (++pads > 2) ThrowFormat();
            continue;
        }
        const int value = ValueOf(c);
        if (value < 0 || pads > 0) ThrowFormat();
        quantum = (quantum << 6) | static_cast<std::uint32_t>(value);
        if (++digits % 4 == 0) {
            bytes.push_back(static_cast<std::uint8_t>(quantum >> 16));
            bytes.push_back(static_cast<std::uint8_t>(quantum >> 8));
            bytes.push_back(static_cast<std::uint8_t>(quantum));
            quantum = 0;
        }
    }
    // Whole groups only: with at most two pads the last group holds two or
    // three digits, never one.
    if ((digits + pads) % 4 != 0) ThrowFormat();
    switch (digits % 4) {
    case 2:
        bytes.push_back(static_cast<std::uint8_t>(quantum >> 4));
        break;
    case 3:
        bytes.push_back(static_cast<std::uint8_t>(quantum >> 10));
        bytes.push_back(static_cast<std::uint8_t>(quantum >> 2));
        break;
    default:
        break;
    }
    return bytes;
}

}  // namespace Korvane::NativeBootstrap::Base64
