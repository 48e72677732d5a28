/*
 * Checks Base64::Decode from three sides: fixed texts with known bytes, a round trip through the
 * test encoder, and texts it must refuse. Text that is empty or blank decodes to no bytes, while
 * an absent text is an error of another kind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSigner.h"
#include "TestStreams.h"
#include "TestSupport.h"
#include "installer/Base64.h"
#include "shared/Text.h"

using namespace Korvane::NativeBootstrap;
using Korvane::Shared::ErrorKind;
using Korvane::Testing::ExpectErrorKind;
using Korvane::Testing::ToBytes;

TEST(Base64Decode, DecodesWholeGroupsAndSkipsWhitespaceAnywhere) {
    struct Case {
        const wchar_t* text;
        std::string bytes;
    };
    // In "+/+/" the values 62, 63, 62, 63 join to the bits 11111011 11111111 10111111, which are
    // the bytes FB FF BF. White space may even stand between two padding characters.
    for (const Case& c : std::vector<Case>{
             {L"", ""},
             {L" \t\r\n", ""},
             {L"Zg==", "f"},
             {L"Zm8=", "fo"},
             {L"Zm9v", "foo"},
             {L"Zm9vYmFy", "foobar"},
             {L"+/+/", "\xfb\xff\xbf"},
             {L"AAAA", std::string(3, '\0')},
             {L" Zm9v\r\nYmE=\n", "fooba"},
             {L"Z\tm\r9\nv", "foo"},
             {L"Zg= =", "f"},
             {L"Zg==  \r\n", "f"},
         }) {
        SCOPED_TRACE(Korvane::Shared::WideToUtf8(c.text));
        EXPECT_EQ(Base64::Decode(std::wstring(c.text)), ToBytes(c.bytes));
    }
}

TEST(Base64Decode, AgreesWithThePlatformEncoderOnEveryByte) {
    std::vector<std::uint8_t> bytes(256);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    // Both ends of the range cover each padding form: 254, 255 and 256 bytes leave remainders of
    // 2, 0 and 1 when divided by three.
    for (std::size_t length : {0u, 1u, 2u, 3u, 254u, 255u, 256u}) {
        SCOPED_TRACE(length);
        const std::span<const std::uint8_t> part(bytes.data(), length);
        const std::string text = Korvane::Testing::Base64Encode(part);
        EXPECT_EQ(Base64::Decode(Korvane::Shared::Utf8ToWide(text)), std::vector<std::uint8_t>(part.begin(), part.end()));
    }
}

TEST(Base64Decode, RefusesAnythingElseAsFormatError) {
    // Covers incomplete groups, misplaced or surplus padding, data after padding, the URL
    // alphabet's - and _, and white space other than space, tab, CR and LF.
    for (const wchar_t* text : {L"Z", L"Zg", L"Zg=", L"Zm9", L"Zm9vY", L"=", L"==", L"====", L"Z===", L"Zm9v=",
                                L"Zm9v==", L"=Zm9", L"Zm=v", L"Zg==Zg==", L"Zg==\nZm9v", L"Zm9*", L"Zm9-", L"Zm9_",
                                L"Zm9v\v", L"Zm9v\f", L"Zm9\x00A0v", L"Zm9\x0432", L"Zm9v.", L"\"Zm9v\""}) {
        SCOPED_TRACE(testing::PrintToString(Korvane::Shared::WideToUtf8(text)));
        ExpectErrorKind(ErrorKind::Format, [&] { Base64::Decode(std::wstring(text)); });
    }
    // The explicit length keeps the zero character in the text; without it the string would end
    // after a valid "Zm9v".
    ExpectErrorKind(ErrorKind::Format, [] { Base64::Decode(std::wstring(L"Zm9v\0Zm9v", 9)); });
}

TEST(Base64Decode, NoTextIsAnArgumentError) {
    ExpectErrorKind(ErrorKind::Argument, [] { Base64::Decode(std::nullopt); });
}
