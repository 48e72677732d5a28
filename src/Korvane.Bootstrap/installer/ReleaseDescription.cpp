#include "installer/ReleaseDescription.h"

#include <windows.h>

#include <optional>

#include "BuildSettings.h"
#include "shared/Error.h"
#include "shared/SafePath.h"

namespace Korvane::NativeBootstrap {

using Shared::Error;
using Shared::ErrorKind;

namespace {

const wchar_t* const RefusedHeader = L"Выпуск просрочен или некорректен";
const wchar_t* const RefusedFile = L"Некорректный файл выпуска";
const wchar_t* const Incomplete = L"Неполный выпуск";

constexpr std::int64_t MaxFileSize = 536'870'912;  // 512 MiB
constexpr std::size_t MaxFileCount = 10'000;

constexpr std::int64_t TicksPerSecond = 10'000'000;
constexpr std::int64_t TicksPerDay = 86'400 * TicksPerSecond;
// Days from 0001-01-01 to 1601-01-01, where FILETIME counts from.
constexpr std::int64_t DaysToFileTimeEpoch = 584'388;
// The last tick of 9999-12-31, counted from 0001-01-01.
constexpr std::int64_t LastTick = 3'652'059 * TicksPerDay - 1;

bool IsLeapYear(int year) noexcept { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) noexcept {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days from 0001-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t DaysFromYearOne(int year, int month, int day) noexcept {
    static constexpr int daysBeforeMonth[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const std::int64_t y = year - 1;
    std::int64_t days = y * 365 + y / 4 - y / 100 + y / 400 + daysBeforeMonth[month - 1] + (day - 1);
    if (month > 2 && IsLeapYear(year)) ++days;
    return days;
}

struct DateTimeFields {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
    std::int64_t FractionTicks = 0;
    std::optional<std::int64_t> OffsetTicks;  // none: local time
};

// Ticks from 0001-01-01 to the fields' date in `year` and their time of day,
// whole seconds.
std::int64_t TicksFromYearOne(int year, const DateTimeFields& fields) noexcept {
    return DaysFromYearOne(year, fields.Month, fields.Day) * TicksPerDay +
           ((fields.Hour * 60LL + fields.Minute) * 60 + fields.Second) * TicksPerSecond;
}

// Ticks from 1601-01-01, where FILETIME counts from.
std::int64_t FileTimeTicks(const FILETIME& time) noexcept {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

bool IsAsciiDigit(wchar_t c) noexcept { return c >= L'0' && c <= L'9'; }

[[noreturn]] void ThrowBadExpiry() {
    throw Error(ErrorKind::Format, L"The JSON value is not in a supported date and time format.");
}

// Reads the text left to right. Take and Digits fail the whole parse when the
// text does not go on as asked.
class ExpiryReader {
public:
    explicit ExpiryReader(std::wstring_view text) : text_(text) {}

    bool AtEnd() const noexcept { return at_ == text_.size(); }
    bool Peek(wchar_t c) const noexcept { return at_ < text_.size() && text_[at_] == c; }
    bool TryTake(wchar_t c) noexcept {
        if (!Peek(c)) return false;
        ++at_;
        return true;
    }
    void Take(wchar_t c) {
        if (!TryTake(c)) ThrowBadExpiry();
    }
    int Digits(int count) {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            if (!IsDigit()) ThrowBadExpiry();
            value = value * 10 + (text_[at_++] - L'0');
        }
        return value;
    }
    // Up to 16 digits of a fraction of a second, of which the first seven count.
    std::pair<std::int64_t, int> Fraction() {
        std::int64_t ticks = 0;
        int count = 0;
        while (IsDigit()) {
            if (++count > 16) ThrowBadExpiry();
            if (count <= 7) ticks = ticks * 10 + (text_[at_] - L'0');
            ++at_;
        }
        for (int i = count; i < 7; ++i) ticks *= 10;
        return {ticks, count};
    }

private:
    bool IsDigit() const noexcept { return at_ < text_.size() && IsAsciiDigit(text_[at_]); }

    std::wstring_view text_;
    std::size_t at_ = 0;
};

DateTimeFields ReadExpiryFields(std::wstring_view text) {
    ExpiryReader reader(text);
    DateTimeFields fields;
    fields.Year = reader.Digits(4);
    reader.Take(L'-');
    fields.Month = reader.Digits(2);
    reader.Take(L'-');
    fields.Day = reader.Digits(2);
    if (!reader.AtEnd()) {
        reader.Take(L'T');
        fields.Hour = reader.Digits(2);
        reader.Take(L':');
        fields.Minute = reader.Digits(2);
        bool bareFullStop = false;
        if (reader.TryTake(L':')) {
            fields.Second = reader.Digits(2);
            if (reader.TryTake(L'.')) {
                const auto [ticks, count] = reader.Fraction();
                fields.FractionTicks = ticks;
                bareFullStop = count == 0;
            }
        }
        if (reader.TryTake(L'Z')) {
            fields.OffsetTicks = 0;
        } else if (reader.Peek(L'+') || reader.Peek(L'-')) {
            const bool negative = reader.TryTake(L'-');
            if (!negative) reader.Take(L'+');
            const int hours = reader.Digits(2);
            const int minutes = reader.TryTake(L':') ? reader.Digits(2) : 0;
            if (minutes > 59 || hours * 60 + minutes > 14 * 60) ThrowBadExpiry();
            const std::int64_t ticks = (hours * 60LL + minutes) * 60 * TicksPerSecond;
            fields.OffsetTicks = negative ? -ticks : ticks;
        } else if (bareFullStop) {
            ThrowBadExpiry();
        }
    }
    if (!reader.AtEnd()) ThrowBadExpiry();

    if (fields.Year < 1 || fields.Month < 1 || fields.Month > 12 || fields.Day < 1 ||
        fields.Day > DaysInMonth(fields.Year, fields.Month) || fields.Hour > 23 || fields.Minute > 59 ||
        fields.Second > 59)
        ThrowBadExpiry();
    return fields;
}

// How far UTC is ahead of the machine's local time at that local time, in ticks.
std::int64_t LocalToUtcShift(const DateTimeFields& fields) {
    // SYSTEMTIME starts at 1601, and a local time early in 1601 may lie before
    // it in UTC. A year 400 later has the very same calendar, weekdays
    // included, so the time-zone rules see the same day.
    int year = fields.Year;
    while (year < 1602) year += 400;
    SYSTEMTIME local{};
    local.wYear = static_cast<WORD>(year);
    local.wMonth = static_cast<WORD>(fields.Month);
    local.wDay = static_cast<WORD>(fields.Day);
    local.wHour = static_cast<WORD>(fields.Hour);
    local.wMinute = static_cast<WORD>(fields.Minute);
    local.wSecond = static_cast<WORD>(fields.Second);
    SYSTEMTIME utc{};
    FILETIME utcTime{};
    if (!::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !::SystemTimeToFileTime(&utc, &utcTime))
        ThrowBadExpiry();
    const std::int64_t localTicks = TicksFromYearOne(year, fields) - DaysToFileTimeEpoch * TicksPerDay;
    return FileTimeTicks(utcTime) - localTicks;
}

// Three non-empty runs of the ASCII digits joined by single full stops, and
// nothing else: the whole text must match \A[0-9]+\.[0-9]+\.[0-9]+\z.
bool IsReleaseVersion(std::wstring_view text) noexcept {
    std::size_t at = 0;
    for (int run = 1;; ++run) {
        const std::size_t start = at;
        while (at < text.size() && IsAsciiDigit(text[at])) ++at;
        if (at == start) return false;
        if (run == 3) return at == text.size();
        if (at == text.size() || text[at] != L'.') return false;
        ++at;
    }
}

bool IsNotLowerHex(wchar_t c) noexcept { return !(IsAsciiDigit(c) || (c >= L'a' && c <= L'f')); }

[[noreturn]] void ThrowNull(const wchar_t* parameter) {
    throw Error(ErrorKind::Argument, std::wstring(L"Value cannot be null. (Parameter '") + parameter + L"')");
}

[[noreturn]] void Refuse(const wchar_t* message) { throw Error(ErrorKind::InvalidData, message); }

}  // namespace

const std::wstring& UpdateServiceHost() {
    static const std::wstring host = KORVANE_UPDATE_HOST_TEXT;
    return host;
}

UtcTicks UtcNow() {
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    return FileTimeTicks(now);
}

UtcTicks ParseExpiry(std::wstring_view text) {
    const DateTimeFields fields = ReadExpiryFields(text);
    const std::int64_t clock = TicksFromYearOne(fields.Year, fields) + fields.FractionTicks;
    const std::int64_t toUtc = fields.OffsetTicks ? -*fields.OffsetTicks : LocalToUtcShift(fields);
    // The clock reading moved by its offset must still name an instant of the years 1 to 9999.
    const std::int64_t utc = clock + toUtc;
    if (utc < 0 || utc > LastTick) ThrowBadExpiry();
    return utc - DaysToFileTimeEpoch * TicksPerDay;
}

ReleaseHeader ReadReleaseHeader(std::span<const std::uint8_t> payload, UtcTicks now) {
    ReleaseHeader header{JsonDocument::Parse(payload), {}, 0};
    const JsonValue root = header.Description.Root();

    // The version is read first and tested last: a refused sequence or expiry
    // is reported before a malformed version.
    const std::optional<std::wstring> version = root.Member("version").GetString();
    header.OfferedSequence = root.Member("sequence").GetInt64();
    if (header.OfferedSequence <= 0) Refuse(RefusedHeader);

    const JsonValue expiresAt = root.Member("expiresAt");
    if (expiresAt.IsNull())
        throw Error(ErrorKind::InvalidOperation,
                    L"The requested operation requires an element of type 'String', but the target element has "
                    L"type 'null'.");
    if (ParseExpiry(*expiresAt.GetString()) <= now) Refuse(RefusedHeader);

    if (!version) ThrowNull(L"input");
    if (!IsReleaseVersion(*version)) Refuse(RefusedHeader);
    header.Version = *version;
    return header;
}

ReleaseFiles ReadFileList(const JsonDocument& description) {
    ReleaseFiles files;
    for (const JsonValue& element : description.Root().Member("files").GetArray()) {
        // Every member is read before any test, and an unsafe path stops the
        // element before the rest of it is read.
        const std::optional<std::wstring> pathText = element.Member("path").GetString();
        const std::wstring& path = Shared::SafePath::Relative(pathText);
        const std::int64_t size = element.Member("size").GetInt64();
        const std::optional<std::wstring> hash = element.Member("sha256").GetString();
        const std::optional<std::wstring> urlText = element.Member("url").GetString();
        if (!urlText) ThrowNull(L"uriString");
        const Uri url = Uri::Parse(*urlText);

        if (!files.Paths.insert(path).second) Refuse(RefusedFile);
        if (static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(MaxFileSize)) Refuse(RefusedFile);
        // A null digest has no length to test: it fails that test.
        if (!hash || hash->size() != 64) Refuse(RefusedFile);
        for (wchar_t c : *hash)
            if (IsNotLowerHex(c)) Refuse(RefusedFile);
        if (url.Scheme() != L"https") Refuse(RefusedFile);
        if (url.Host() != UpdateServiceHost()) Refuse(RefusedFile);
        if (!url.IsDefaultPort()) Refuse(RefusedFile);
        if (!url.UserInfo().empty()) Refuse(RefusedFile);

        files.Entries.emplace_back(path, size, hash, url);
    }
    return files;
}

void CheckCompleteness(const ReleaseFiles& files, const JsonDocument& description) {
    if (files.Entries.size() > MaxFileCount) Refuse(Incomplete);
    if (files.Entries.empty()) Refuse(Incomplete);
    if (!files.Paths.contains(UpdaterProgram)) Refuse(Incomplete);
    const std::optional<std::wstring> executable = description.Root().Member("executable").GetString();
    if (!executable || !files.Paths.contains(*executable)) Refuse(Incomplete);
}

}  // namespace Korvane::NativeBootstrap
