#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <iostream>
#include <string>

#include "shared/PlatformMessage.h"
#include "shared/Text.h"

namespace Korvane::Shared {
namespace {

TEST(PlatformMessage, KeepsTheSystemsTextWhereItHasOne) {
    for (const unsigned long code : std::initializer_list<unsigned long>{
             ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL,
             static_cast<unsigned long>(E_INVALIDARG)}) {
        SCOPED_TRACE(code);
        const std::wstring system = SystemMessage(code);
        ASSERT_FALSE(system.empty()) << "the system has no text for this code";
        EXPECT_EQ(WideToUtf8(PlatformMessage(code)), WideToUtf8(system));
    }
}

TEST(PlatformMessage, AnHresultOfAWin32CodeWithoutTextTakesThatCodesText) {
    const auto code = static_cast<unsigned long>(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
    const std::wstring own = SystemMessage(code);
    const std::wstring expected = own.empty() ? SystemMessage(ERROR_SHARING_VIOLATION) : own;
    EXPECT_EQ(WideToUtf8(PlatformMessage(code)), WideToUtf8(expected));
}

// Where the system has a text, it is kept; under Wine, which has none for
// WinHTTP's codes or for codes nobody assigned, the program's text says what
// failed and names the code.
TEST(PlatformMessage, SaysWhatFailedAndNamesTheCodeWhereTheSystemHasNoText) {
    struct Case {
        unsigned long code;
        const wchar_t* standIn;
    };
    // Loaded as the program has it loaded whenever it meets these codes.
    const HMODULE winHttp = ::LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(winHttp, nullptr) << "no WinHTTP: error " << ::GetLastError();
    for (const Case& c : {
             Case{ERROR_WINHTTP_CANNOT_CONNECT,
                  L"A connection with the server could not be established (WinHTTP error 12029)"},
             Case{ERROR_WINHTTP_SECURE_CHANNEL_ERROR, L"The secure connection to the server failed (WinHTTP error 12157)"},
             Case{ERROR_WINHTTP_SECURE_FAILURE,
                  L"The server's certificate or the secure connection failed a security check (WinHTTP error 12175)"},
             Case{ERROR_WINHTTP_TIMEOUT, L"The network operation timed out (WinHTTP error 12002)"},
             Case{ERROR_WINHTTP_CONNECTION_ERROR,
                  L"The connection with the server was reset or ended abnormally (WinHTTP error 12030)"},
             Case{12998, L"WinHTTP error 12998"},
             Case{0xBEEF, L"System error 48879"},
             Case{0xA0C0FFEE, L"System error 0xA0C0FFEE"},
         }) {
        SCOPED_TRACE(c.code);
        const std::wstring fromWinHttp = SystemMessage(c.code, winHttp);
        const std::wstring system = fromWinHttp.empty() ? SystemMessage(c.code) : fromWinHttp;
        if (!system.empty()) std::cout << "[ system   ] " << c.code << " has a text of its own\n";
        EXPECT_EQ(WideToUtf8(PlatformMessage(c.code)), WideToUtf8(system.empty() ? c.standIn : system));
    }
}

}  // namespace
}  // namespace Korvane::Shared
