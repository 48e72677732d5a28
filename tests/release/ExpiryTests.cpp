/*
 * Checks how ParseExpiry turns a date text into UTC ticks and how ReadReleaseHeader uses the
 * result. Texts with Z or an offset are compared with tick counts or with each other, which holds
 * in any time zone. Texts without one depend on the machine's zone, so those tests are skipped
 * unless it has the rules they were written for.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "TestStreams.h"
#include "TestSupport.h"
#include "installer/ReleaseDescription.h"
#include "shared/Text.h"

using namespace Korvane::NativeBootstrap;
using Korvane::Shared::ErrorKind;
using Korvane::Shared::WideToUtf8;

namespace {

// A tick is 100 nanoseconds, so seven fraction digits are exactly one tick fine and .5 is
// 5'000'000.
constexpr UtcTicks Second = 10'000'000;
constexpr UtcTicks Hour = 3600 * Second;
constexpr UtcTicks Day = 24 * Hour;

// The zone the local-time cases are written for; CMake runs them in it.
constexpr const char* LocalZone = "America/New_York";

// Windows gives the bias in minutes to add to local time: 300 is five hours in winter, and 300 -
// 60 = 240 is four in summer. The month tells this zone from others with the same offsets whose
// summer time starts at another date.
bool InLocalZone() {
    TIME_ZONE_INFORMATION zone{};
    if (::GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return false;
    return zone.Bias == 300 && zone.DaylightBias == -60 && zone.DaylightDate.wMonth == 3;
}

}  // namespace

TEST(ParseExpiry, CountsFromTheFileTimeEpochInUtc) {
    EXPECT_EQ(ParseExpiry(L"1601-01-01T00:00:00Z"), 0);
    EXPECT_EQ(ParseExpiry(L"1970-01-01T00:00:00Z"), 116'444'736'000'000'000);
    // 1600 years of 365 days plus 388 leap days are 584'388 days, so dates before 1601 come out
    // negative.
    EXPECT_EQ(ParseExpiry(L"0001-01-01T00:00:00Z"), -584'388 * Day);
    // Years 1 to 9999 have 3'652'059 days; one tick before their end is the last instant that can
    // be written.
    EXPECT_EQ(ParseExpiry(L"9999-12-31T23:59:59.9999999Z"), (3'652'059 - 584'388) * Day - 1);
}

TEST(ParseExpiry, AcceptsTheTimeForms) {
    const UtcTicks base = ParseExpiry(L"2030-06-01T12:00:00Z");
    // An offset is taken off to reach UTC: 12:00+14:00 is 22:00 of the day before, hence base - 14
    // * Hour, while a negative offset adds. The February rows fix the leap years: 2024 and 2000
    // have a 29th, 2023 does not.
    const struct {
        const wchar_t* text;
        UtcTicks expected;
    } cases[] = {
        {L"2030-06-01T12:00Z", base},
        {L"2030-06-01T12:00:07Z", base + 7 * Second},
        {L"2030-06-01T12:00:00.5Z", base + 5'000'000},
        {L"2030-06-01T12:00:00.1234567Z", base + 1'234'567},
        // Sixteen digits are read; the first seven count, the rest are cut off.
        {L"2030-06-01T12:00:00.1234567999999999Z", base + 1'234'567},
        {L"2030-06-01T12:00:00.0000000000000001Z", base},
        {L"2030-06-01T12:00:00.Z", base},
        {L"2030-06-01T12:00:00.+01:00", base - Hour},
        {L"2030-06-01T12:00+14:00", base - 14 * Hour},
        {L"2030-06-01T12:00-14:00", base + 14 * Hour},
        {L"2030-06-01T12:00+14", base - 14 * Hour},
        {L"2030-06-01T12:00:00.25-05:30", base + 5 * Hour + 30 * 60 * Second + 2'500'000},
        {L"2030-06-01T12:00-00:00", base},
        {L"2024-02-29T00:00Z", ParseExpiry(L"2024-02-28T00:00Z") + Day},
        {L"2024-03-01T00:00Z", ParseExpiry(L"2024-02-29T00:00Z") + Day},
        {L"2000-02-29T00:00Z", ParseExpiry(L"2000-03-01T00:00Z") - Day},
        {L"2023-03-01T00:00Z", ParseExpiry(L"2023-02-28T00:00Z") + Day},
        {L"0001-01-01T00:00Z", ParseExpiry(L"0001-01-02T00:00Z") - Day},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.text));
        EXPECT_EQ(ParseExpiry(c.text), c.expected);
    }
}

TEST(ParseExpiry, RefusesEveryOtherText) {
    // Many entries sit just past an accepted form: 17 fraction digits instead of 16, an offset of
    // 14:01 instead of 14:00, or a bare point with no Z after it. 1900 is no leap year.
    // 0001-01-01T00:00+00:01 and 9999-12-31T23:59-00:01 are well formed but fall outside the range
    // once moved to UTC. Digits must be ASCII.
    for (const wchar_t* text : {
             L"", L"2030", L"2030-06", L"2030-6-01", L"2030-06-1", L"20300-06-01", L"2030/06/01", L"2030-06-01T",
             L"2030-06-01T12", L"2030-06-01T12Z", L"2030-06-01T1:00Z", L"2030-06-01T12:0Z", L"2030-06-01T12:00:0Z",
             L"2030-06-01t12:00Z", L"2030-06-01T12:00z", L"2030-06-01 12:00Z", L"2030-06-01Z", L"2030-06-01+01:00",
             L"2030-06-01T12:00.5Z", L"2030-06-01T12:00:00.", L"2030-06-01T12:00:00.12345678901234567Z",
             L"2030-06-01T12:00:00,5Z", L"2030-06-01T12:00+14:01", L"2030-06-01T12:00+15", L"2030-06-01T12:00-14:01",
             L"2030-06-01T12:00+05:60", L"2030-06-01T12:00+0530", L"2030-06-01T12:00+5", L"2030-06-01T12:00+05:3",
             L"2030-06-01T12:00Z ", L" 2030-06-01", L"2030-06-01T12:00ZZ", L"2030-06-01T12:00:00+01:00:00",
             L"0000-01-01", L"2030-00-01", L"2030-13-01", L"2030-04-31", L"2023-02-29", L"1900-02-29",
             L"2030-06-00", L"2030-06-01T24:00Z", L"2030-06-01T12:60Z", L"2030-06-01T12:00:60Z",
             L"0001-01-01T00:00+00:01", L"9999-12-31T23:59-00:01", L"\x0662\x0660\x0663\x0660-06-01",
             L"\xff12\xff10\xff13\xff10-06-01"}) {
        SCOPED_TRACE(WideToUtf8(text));
        Korvane::Testing::ExpectErrorKind(ErrorKind::Format, [&] { ParseExpiry(text); });
    }
}

TEST(ParseExpiry, ATextWithoutOffsetIsLocalTime) {
    if (!InLocalZone()) GTEST_SKIP() << "written for the zone " << LocalZone << ", which the test entry release-local-time sets";
    // The expected side is written in UTC, so it does not pass through the local conversion under
    // test. Summer rows differ by four hours, winter rows by five.
    const struct {
        const wchar_t* local;
        const wchar_t* utc;
    } cases[] = {
        {L"2030-06-01T12:00:00", L"2030-06-01T16:00:00Z"},           // daylight saving time
        {L"2030-01-15T12:00", L"2030-01-15T17:00Z"},                 // standard time
        {L"2030-01-15", L"2030-01-15T05:00Z"},                       // a date alone is local midnight
        {L"2030-06-01T12:00:00.1234567", L"2030-06-01T16:00:00.1234567Z"},
        {L"2024-02-29", L"2024-02-29T05:00Z"},
        {L"0001-01-01", L"0001-01-01T05:00Z"},                       // before the Windows calendar starts
        {L"1601-01-01T00:00", L"1601-01-01T05:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.local));
        EXPECT_EQ(ParseExpiry(c.local), ParseExpiry(c.utc));
    }
    // Moved to UTC, the last local hours of 9999 lie beyond the last instant.
    Korvane::Testing::ExpectErrorKind(ErrorKind::Format, [] { ParseExpiry(L"9999-12-31T23:00"); });
}

TEST(ReleaseHeader, ComparesALocalExpiryAsAnInstant) {
    if (!InLocalZone()) GTEST_SKIP() << "written for the zone " << LocalZone << ", which the test entry release-local-time sets";
    // The expiry has no offset, so 12:00:01 in summer means 16:00:01 UTC, one second after `now`.
    const std::string payload = R"({"version":"1.2.3","sequence":3,"expiresAt":"2030-06-01T12:00:01"})";
    const std::span bytes = Korvane::Testing::AsBytes(payload);
    const UtcTicks now = ParseExpiry(L"2030-06-01T16:00:00Z");
    EXPECT_EQ(ReadReleaseHeader(bytes, now).OfferedSequence, 3);
    // `now + Second` is exactly the expiry, so a release already counts as expired at that instant
    // and not just after it.
    Korvane::Testing::ExpectInvalidData(L"Выпуск просрочен или некорректен",
                                        [&] { ReadReleaseHeader(bytes, now + Second); });
}
