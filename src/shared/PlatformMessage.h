#pragma once

#include <windows.h>

#include <string>

namespace Korvane::Shared {

// The system's own text for a Win32 error or HRESULT, without the trailing line
// break; from `module`'s message table when given. Empty where the system has
// no text for the code.
std::wstring SystemMessage(unsigned long code, HMODULE module = nullptr);

// What a platform error says to the user: the system's own text where it has
// one (WinHTTP's codes from WinHTTP's table, an HRESULT that wraps a Win32 code
// from that code's), else a text of the program's own that says what failed
// and names the code. Wine, for one, has no texts for WinHTTP's codes. Never
// empty.
std::wstring PlatformMessage(unsigned long code);

}  // namespace Korvane::Shared
