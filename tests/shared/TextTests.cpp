#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

#include <string>
#include <vector>

#include "shared/Text.h"

using namespace Korvane::Shared;

namespace {

std::wstring Decode(std::vector<std::uint8_t> bytes) { return DecodeText(bytes); }

}  // namespace

TEST(DecodeText, ByteOrderMarkSelectsTheEncodingAndIsDropped) {
    const std::wstring expected = L"k\x044F\U0001F600";  // ASCII, Cyrillic, outside the BMP
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"UTF-8", {'k', 0xD1, 0x8F, 0xF0, 0x9F, 0x98, 0x80}},
        {"UTF-8 with mark", {0xEF, 0xBB, 0xBF, 'k', 0xD1, 0x8F, 0xF0, 0x9F, 0x98, 0x80}},
        {"UTF-16LE", {0xFF, 0xFE, 'k', 0, 0x4F, 0x04, 0x3D, 0xD8, 0x00, 0xDE}},
        {"UTF-16BE", {0xFE, 0xFF, 0, 'k', 0x04, 0x4F, 0xD8, 0x3D, 0xDE, 0x00}},
        {"UTF-32LE", {0xFF, 0xFE, 0, 0, 'k', 0, 0, 0, 0x4F, 0x04, 0, 0, 0x00, 0xF6, 0x01, 0}},
        {"UTF-32BE", {0, 0, 0xFE, 0xFF, 0, 0, 0, 'k', 0, 0, 0x04, 0x4F, 0, 0x01, 0xF6, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decode(c.bytes), expected);
    }
    EXPECT_EQ(Decode({}), L"");
    EXPECT_EQ(Decode({0xEF, 0xBB, 0xBF}), L"");
}

TEST(UpperOrdinal, MapsEachCodeUnitWithoutChangingTheLength) {
    EXPECT_EQ(UpperOrdinal(L"nul.Txt"), L"NUL.TXT");
    EXPECT_EQ(UpperOrdinal(L"\x0444\x0430\x0439\x043B"), L"\x0424\x0410\x0419\x041B");
    // No special casing: the sharp s keeps its single code unit.
    EXPECT_EQ(UpperOrdinal(L"\x00DF").size(), 1u);
    EXPECT_TRUE(EqualsOrdinalIgnoreCase(L"Korvane.Updater.exe", L"KORVANE.UPDATER.EXE"));
    EXPECT_FALSE(EqualsOrdinalIgnoreCase(L"a", L"a "));
    EXPECT_EQ(OrdinalIgnoreCaseHash{}(L"Con"), OrdinalIgnoreCaseHash{}(L"cON"));
}

// The user's negative sign, set for the test and put back after it.
class NegativeSign {
public:
    explicit NegativeSign(const wchar_t* sign) {
        ::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SNEGATIVESIGN, saved_, 8);
        set_ = ::SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SNEGATIVESIGN, sign) != FALSE;
    }
    ~NegativeSign() { ::SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SNEGATIVESIGN, saved_); }
    bool Set() const { return set_; }

private:
    wchar_t saved_[8] = {};
    bool set_ = false;
};

TEST(DecimalText, WritesTheUsersNegativeSignOrAMinusWhereItIsEmpty) {
    EXPECT_EQ(WideToUtf8(DecimalText(0)), "0");
    EXPECT_EQ(WideToUtf8(DecimalText(INT64_MAX)), "9223372036854775807");
    struct Case {
        const wchar_t* sign;
        std::int64_t value;
        const wchar_t* text;
    };
    for (const Case& c : {Case{L"-", -5, L"-5"}, Case{L"\u2212", -5, L"\u22125"},
                          Case{L"-", INT64_MIN, L"-9223372036854775808"}, Case{L"", -5, L"-5"},
                          Case{L"", 7, L"7"}}) {
        SCOPED_TRACE(WideToUtf8(c.sign));
        const NegativeSign sign(c.sign);
        if (!sign.Set()) {
            ADD_FAILURE() << "the user's negative sign could not be set: error " << ::GetLastError();
            continue;
        }
        wchar_t now[8] = {};
        ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SNEGATIVESIGN, now, 8);
        ASSERT_EQ(WideToUtf8(now), WideToUtf8(c.sign)) << "the sign did not take";
        EXPECT_EQ(WideToUtf8(DecimalText(c.value)), WideToUtf8(c.text));
    }
}
