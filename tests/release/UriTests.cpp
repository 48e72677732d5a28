#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "TestSupport.h"
#include "installer/Uri.h"
#include "shared/PlatformMessage.h"
#include "shared/Text.h"

using namespace Korvane::NativeBootstrap;
using Korvane::Shared::ErrorKind;
using Korvane::Shared::WideToUtf8;

namespace {

struct UriCase {
    const wchar_t* text;
    const wchar_t* scheme;
    const wchar_t* host;
    unsigned port;
    bool defaultPort;
    const wchar_t* userInfo;
    const wchar_t* pathAndQuery;
    const wchar_t* canonical;
};

}  // namespace

TEST(Uri, ReportsTheCanonicalParts) {
    const UriCase cases[] = {
        {L"https://localhost/files/a.bin", L"https", L"localhost", 443, true, L"", L"/files/a.bin",
         L"https://localhost/files/a.bin"},
        // Scheme and host in capitals come back in lower case; the path keeps its case.
        {L"HTTPS://LocalHost/Files/A.bin", L"https", L"localhost", 443, true, L"", L"/Files/A.bin",
         L"https://localhost/Files/A.bin"},
        {L"https://localhost:443/a", L"https", L"localhost", 443, true, L"", L"/a", L"https://localhost/a"},
        {L"https://localhost:8443/a", L"https", L"localhost", 8443, false, L"", L"/a", L"https://localhost:8443/a"},
        {L"http://localhost/a", L"http", L"localhost", 80, true, L"", L"/a", L"http://localhost/a"},
        {L"http://localhost:443/a", L"http", L"localhost", 443, false, L"", L"/a", L"http://localhost:443/a"},
        {L"https://user:secret@localhost/a", L"https", L"localhost", 443, true, L"user:secret", L"/a",
         L"https://user:secret@localhost/a"},
        {L"https://user@localhost/a", L"https", L"localhost", 443, true, L"user", L"/a", L"https://user@localhost/a"},
        {L"https://localhost/a?x=1&y=2#part", L"https", L"localhost", 443, true, L"", L"/a?x=1&y=2",
         L"https://localhost/a?x=1&y=2#part"},
        {L"https://localhost/a b", L"https", L"localhost", 443, true, L"", L"/a%20b", L"https://localhost/a%20b"},
    };
    for (const UriCase& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.text));
        const Uri uri = Uri::Parse(c.text);
        EXPECT_EQ(WideToUtf8(uri.Scheme()), WideToUtf8(c.scheme));
        EXPECT_EQ(WideToUtf8(uri.Host()), WideToUtf8(c.host));
        EXPECT_EQ(uri.Port(), c.port);
        EXPECT_EQ(uri.IsDefaultPort(), c.defaultPort);
        EXPECT_EQ(WideToUtf8(uri.UserInfo()), WideToUtf8(c.userInfo));
        EXPECT_EQ(WideToUtf8(uri.PathAndQuery()), WideToUtf8(c.pathAndQuery));
        EXPECT_EQ(WideToUtf8(uri.ToString()), WideToUtf8(c.canonical));
    }
}

TEST(Uri, RefusesTextsThatAreNoAbsoluteAddress) {
    const std::wstring platformText = Korvane::Shared::PlatformMessage(static_cast<unsigned long>(E_INVALIDARG));
    for (const std::wstring& text : {std::wstring(L"/files/a.bin"), std::wstring(L"files/a.bin"), std::wstring(L""),
                                    std::wstring(L"https://localhost/a\0b", 21)}) {
        SCOPED_TRACE(WideToUtf8(text));
        try {
            Uri::Parse(text);
            ADD_FAILURE() << "parsed";
        } catch (const Korvane::Shared::Error& e) {
            EXPECT_EQ(e.Kind(), ErrorKind::AddressFormat);
            EXPECT_EQ(e.Code(), static_cast<unsigned long>(E_INVALIDARG));
            EXPECT_EQ(WideToUtf8(e.Message()), WideToUtf8(platformText));
        }
    }
}

TEST(Uri, ParsesOnAThreadWithoutCom) {
    std::wstring text;
    std::thread worker([&] { text = Uri::Parse(L"HTTPS://LOCALHOST/x").ToString(); });
    worker.join();
    EXPECT_EQ(WideToUtf8(text), "https://localhost/x");
}

TEST(Uri, EqualityAndHashFollowTheCanonicalText) {
    const Uri a = Uri::Parse(L"https://localhost/a");
    EXPECT_TRUE(a == Uri::Parse(L"HTTPS://LOCALHOST:443/a"));
    EXPECT_EQ(a.Hash(), Uri::Parse(L"HTTPS://LOCALHOST:443/a").Hash());
    EXPECT_FALSE(a == Uri::Parse(L"https://localhost/A"));
    EXPECT_FALSE(a == Uri::Parse(L"https://localhost:8443/a"));
}
