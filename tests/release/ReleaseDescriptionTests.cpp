/*
 * Feeds release descriptions as JSON text through header reading, file list reading and the
 * completeness check, and compares what comes out with an expected Outcome. A default ReleaseJson
 * is accepted, so a case states just the members it changes. Many cases hold two defects at once;
 * the one that gets reported reveals the order in which members are read and tested. Header tests
 * stop after the first step, while file and completeness tests go through ReadAll, where the
 * description parsed with the header serves the two later steps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestStreams.h"
#include "ReleaseJson.h"
#include "TestSupport.h"
#include "installer/ReleaseDescription.h"
#include "shared/Text.h"

using namespace Korvane::NativeBootstrap;
using namespace Korvane::Testing;
using Korvane::Shared::ErrorKind;

namespace {

// The three texts tell the steps apart: the first comes from the header, the second from the file
// list, the third from the completeness check. A test that expects one of them also fixes which
// step refuses.
const std::wstring RefusedHeader = L"Выпуск просрочен или некорректен";
const std::wstring RefusedFile = L"Некорректный файл выпуска";
const std::wstring Incomplete = L"Неполный выпуск";


// The clock is read anew at each call unless a test passes its own moment, as the expiry boundary
// test does.
ReleaseHeader Header(const std::string& text, UtcTicks now = UtcNow()) { return ReadReleaseHeader(AsBytes(text), now); }

// The three steps one after another, as the installation run makes them.
ReleaseFiles ReadAll(const ReleaseJson& release) {
    const std::string text = release.Text();
    const ReleaseHeader header = Header(text);
    ReleaseFiles files = ReadFileList(header.Description);
    CheckCompleteness(files, header.Description);
    return files;
}

// What reading the release raises: an error kind and, for the program's own
// texts, the message.
struct Outcome {
    std::optional<ErrorKind> kind;  // none: accepted
    std::wstring message;
};
const Outcome Accepted{};
// For errors of the JSON, number and address readers, whose wording these tests leave open;
// Refused is for the texts that they do fix.
Outcome Fails(ErrorKind kind) { return {kind, L""}; }
Outcome Refused(const std::wstring& message) { return {ErrorKind::InvalidData, message}; }

// The result of an accepted action is dropped, so this proves no more than the absence of an
// exception. Tests that care about values call Header or ReadAll directly.
void ExpectOutcome(const Outcome& outcome, const std::function<void()>& action) {
    if (outcome.kind) {
        ExpectError(*outcome.kind, outcome.message, action);
    } else {
        EXPECT_NO_THROW(action());
    }
}

void ExpectRelease(const Outcome& outcome, const ReleaseJson& release) {
    // Cut to 400 characters because one release below lists 10,001 files and would flood the
    // failure output.
    SCOPED_TRACE(release.Text().substr(0, 400));
    ExpectOutcome(outcome, [&] { ReadAll(release); });
}

// The executable member keeps its default, Korvane.exe, so a list without that path fails the
// completeness check even when its entries are good.
ReleaseJson WithFiles(std::vector<FileJson> files) {
    ReleaseJson release;
    release.files = FileArray(files);
    return release;
}

// A release whose client file is `client`, with the updater before it.
ReleaseJson WithClient(const FileJson& client) { return WithFiles({Updater(), client}); }

}  // namespace

TEST(ReleaseHeader, GivesTheVersionAndTheSequence) {
    ReleaseJson release;
    // The leading zeros must survive, since the version is handed on as text and not as numbers.
    release.version = Quoted("01.002.30");
    // The largest signed 64-bit value, so the sequence cannot pass through a narrower type or a
    // double without being changed.
    release.sequence = "9223372036854775807";
    const ReleaseHeader header = Header(release.Text());
    EXPECT_EQ(header.Version, L"01.002.30");
    EXPECT_EQ(header.OfferedSequence, 9223372036854775807);
    // The header carries the whole parsed description, because later steps still have to read
    // members such as this one.
    EXPECT_EQ(header.Description.Root().Member("executable").GetString(), L"Korvane.exe");
}

// The order is: find version, read and test sequence, read and test expiresAt, then test the
// version text. With version missing and sequence 0, KeyNotFound wins, so the lookup comes first.
// With version null and sequence 0, the header is refused, so the null does no harm until the end,
// where it alone gives an Argument error.
TEST(ReleaseHeader, ReadsTheVersionFirstAndTestsItLast) {
    struct Case {
        const char* name;
        ReleaseJson release;
        Outcome outcome;
    };
    // Designated initializers leave the unnamed members at their accepted defaults. The lowest
    // sequence accepted is 1, and one that is too low is refused before the expiry is even looked
    // up, so a missing or malformed expiry beside it goes unnoticed.
    const Case cases[] = {
        {"no version, sequence 0", {.version = std::nullopt, .sequence = "0"}, Fails(ErrorKind::KeyNotFound)},
        {"no version", {.version = std::nullopt}, Fails(ErrorKind::KeyNotFound)},
        {"sequence 0 without expiry", {.sequence = "0", .expiresAt = std::nullopt}, Refused(RefusedHeader)},
        {"sequence -1 with a bad expiry", {.sequence = "-1", .expiresAt = Quoted("soon")}, Refused(RefusedHeader)},
        {"sequence 1", {.sequence = "1"}, Accepted},
        {"no sequence", {.sequence = std::nullopt}, Fails(ErrorKind::KeyNotFound)},
        {"sequence 1.5", {.sequence = "1.5"}, Fails(ErrorKind::Format)},
        {"sequence as text", {.sequence = Quoted("7")}, Fails(ErrorKind::InvalidOperation)},
        {"sequence null", {.sequence = "null"}, Fails(ErrorKind::InvalidOperation)},
        {"no expiry", {.expiresAt = std::nullopt}, Fails(ErrorKind::KeyNotFound)},
        {"expiry null", {.expiresAt = "null"}, Fails(ErrorKind::InvalidOperation)},
        {"expiry a number", {.expiresAt = "1"}, Fails(ErrorKind::InvalidOperation)},
        {"expiry malformed", {.expiresAt = Quoted("2999-01-01 00:00:00Z")}, Fails(ErrorKind::Format)},
        {"expired", {.expiresAt = Quoted("2000-01-01T00:00:00Z")}, Refused(RefusedHeader)},
        {"expired, bad version", {.version = Quoted("x"), .expiresAt = Quoted("2000-01-01")}, Refused(RefusedHeader)},
        {"version null", {.version = "null"}, Fails(ErrorKind::Argument)},
        {"version null, sequence 0", {.version = "null", .sequence = "0"}, Refused(RefusedHeader)},
        {"version null, expired", {.version = "null", .expiresAt = Quoted("2000-01-01T00:00Z")}, Refused(RefusedHeader)},
        {"version a number", {.version = "123"}, Fails(ErrorKind::InvalidOperation)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The later steps are not run, so a case cannot fail because of its files or its
        // executable.
        ExpectOutcome(c.outcome, [&] { Header(c.release.Text()); });
    }
    // The text must be a JSON object without a byte order mark: an array parses but has no members
    // to look up, whereas a cut-off text and a leading mark already fail as syntax.
    ExpectErrorKind(ErrorKind::InvalidOperation, [] { Header("[" + ReleaseJson{}.Text() + "]"); });
    ExpectErrorKind(ErrorKind::JsonSyntax, [] { Header("{\"version\":\"1.2.3\","); });
    ExpectErrorKind(ErrorKind::JsonSyntax, [] { Header("\xEF\xBB\xBF" + ReleaseJson{}.Text()); });
}

TEST(ReleaseHeader, AnExpiryEqualToNowIsRefusedAndAMomentLaterPasses) {
    ReleaseJson release;
    release.expiresAt = Quoted("2030-05-17T08:30:15.1234567Z");
    // The moment comes from the same text as the member, so the test hits the boundary exactly and
    // does not depend on the real clock.
    const UtcTicks expiry = ParseExpiry(L"2030-05-17T08:30:15.1234567Z");
    // The expiry has to lie strictly after now: equal and one tick past are refused, one tick
    // before is accepted. The 7 is the default sequence.
    ExpectInvalidData(RefusedHeader, [&] { Header(release.Text(), expiry); });
    ExpectInvalidData(RefusedHeader, [&] { Header(release.Text(), expiry + 1); });
    EXPECT_EQ(Header(release.Text(), expiry - 1).OfferedSequence, 7);
}

TEST(ReleaseHeader, AcceptsOnlyThreeRunsOfAsciiDigits) {
    // A run may have any number of digits; the one of thirty would overflow a 64-bit integer, so
    // the parts cannot be converted along the way.
    for (const char* version : {"1.2.3", "01.002.30", "0.0.0", "123456789012345678901234567890.4.5"}) {
        SCOPED_TRACE(version);
        ReleaseJson release;
        release.version = Quoted(version);
        EXPECT_EQ(Korvane::Shared::WideToUtf8(Header(release.Text()).Version), version);
    }
    // As JSON texts: escapes stand for the line breaks and other digits.
    for (const char* version : {"1.2", "1.2.3.4", "1.2.3-rc1", "v1.2.3", "1.2.3\\n", "1.2.3\\r\\n", "\\n1.2.3", " 1.2.3",
                                "1.2.3 ", "1..2", "1.2.", ".1.2", "1.2.3.", "", "+1.2.3", "1.-2.3", "1,2,3",
                                "\\u0661.\\u0662.\\u0663", "\\uff11.\\uff12.\\uff13", "1.2.3\\u0000", "1.2.\\u00b3"}) {
        SCOPED_TRACE(version);
        ReleaseJson release;
        // Quoted adds the quotation marks without escaping, so the backslash sequences reach the
        // JSON reader and become real characters there. The version test then sees a line break, a
        // NUL or a digit from outside ASCII, and that test is what refuses it, not the parser.
        release.version = Quoted(version);
        ExpectInvalidData(RefusedHeader, [&] { Header(release.Text()); });
    }
}

TEST(ReleaseHeader, ARepeatedMemberIsReadFromItsLastOccurrence) {
    ReleaseJson release;
    // Extra members are written after the regular ones, so the text holds version "bad" first and
    // "4.5.6" last. If the first one counted, the header would be refused. The unknown member must
    // be passed over without an error.
    release.extra = "\"version\":\"4.5.6\",\"sequence\":8,\"unknown\":{\"a\":[1,2]}";
    release.version = Quoted("bad");
    const ReleaseHeader header = Header(release.Text());
    EXPECT_EQ(header.Version, L"4.5.6");
    EXPECT_EQ(header.OfferedSequence, 8);
}

TEST(ReleaseFiles, BuildsOneEntryPerFileInOrder) {
    FileJson data{.path = Quoted("data/Заставка.png"), .size = "0",
                  .sha256 = Quoted("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
                  .url = Quoted("HTTPS://LocalHost:443/files/data.png?v=2"), .extra = "\"mode\":\"ignored\""};
    // The file under test stands between two others, so both its place in the list and the
    // separation from its neighbours are checked.
    const ReleaseFiles files = ReadAll(WithFiles({Updater(), data, Client()}));
    // Fatal, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(files.Entries.size(), 3u);
    EXPECT_EQ(files.Entries[0].Path(), L"Korvane.Updater.exe");
    const FileEntry& entry = files.Entries[1];
    EXPECT_EQ(entry.Path(), L"data/Заставка.png");
    EXPECT_EQ(entry.Size(), 0);
    EXPECT_EQ(entry.Hash(), L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The entry holds the canonical address: scheme and host in lower case, the default port gone,
    // the query kept.
    EXPECT_EQ(entry.Url().ToString(), L"https://localhost/files/data.png?v=2");
    EXPECT_EQ(files.Entries[2].Path(), L"Korvane.exe");
    EXPECT_EQ(files.Paths.size(), 3u);
    // Paths is looked up without regard to case, for Cyrillic letters too, while the entry above
    // keeps the spelling it was given.
    EXPECT_TRUE(files.Paths.contains(L"DATA/заставка.PNG"));
}

// The file under test is the client, after a good updater. Accepted cases therefore pass the
// completeness check too, and a refusal with the file text can come from nowhere but this entry.
TEST(ReleaseFiles, TestsEachFile) {
    struct Case {
        const char* name;
        FileJson file;
        Outcome outcome;
    };
    // The size limit is inclusive: 512 * 1048576 = 536870912 passes and one more is refused. Nulls
    // differ by member: a null hash is refused like a malformed one, a null url is an Argument
    // error and a null size an InvalidOperation. An address needs https, the host localhost, port
    // 443 and no user info; query, fragment and letter case are free. In the last case the
    // repeated size 5 replaces the first.
    const Case cases[] = {
        {"size 512 MiB", {.size = "536870912"}, Accepted},
        {"size one more", {.size = "536870913"}, Refused(RefusedFile)},
        {"size 0", {.size = "0"}, Accepted},
        {"size -1", {.size = "-1"}, Refused(RefusedFile)},
        {"size most negative", {.size = "-9223372036854775808"}, Refused(RefusedFile)},
        {"size 1.5", {.size = "1.5"}, Fails(ErrorKind::Format)},
        {"size 1e3", {.size = "1e3"}, Fails(ErrorKind::Format)},
        {"size beyond 64 bits", {.size = "9223372036854775808"}, Fails(ErrorKind::Format)},
        {"size as text", {.size = Quoted("1")}, Fails(ErrorKind::InvalidOperation)},
        {"size null", {.size = "null"}, Fails(ErrorKind::InvalidOperation)},
        {"no size", {.size = std::nullopt}, Fails(ErrorKind::KeyNotFound)},
        {"hash of 63", {.sha256 = Quoted(LowerHash.substr(1))}, Refused(RefusedFile)},
        {"hash of 65", {.sha256 = Quoted(LowerHash + "0")}, Refused(RefusedFile)},
        {"hash upper case", {.sha256 = Quoted(std::string(63, 'a') + "A")}, Refused(RefusedFile)},
        {"hash not hex", {.sha256 = Quoted(std::string(63, 'a') + "g")}, Refused(RefusedFile)},
        {"hash empty", {.sha256 = Quoted("")}, Refused(RefusedFile)},
        {"hash null", {.sha256 = "null"}, Refused(RefusedFile)},
        {"hash a number", {.sha256 = "0"}, Fails(ErrorKind::InvalidOperation)},
        {"no hash", {.sha256 = std::nullopt}, Fails(ErrorKind::KeyNotFound)},
        {"url in capitals", {.url = Quoted("HTTPS://LOCALHOST/FILES/KORVANE.EXE")}, Accepted},
        {"url http", {.url = Quoted("http://localhost/files/Korvane.exe")}, Refused(RefusedFile)},
        {"url port 443", {.url = Quoted("https://localhost:443/files/Korvane.exe")}, Accepted},
        {"url port 8443", {.url = Quoted("https://localhost:8443/files/Korvane.exe")}, Refused(RefusedFile)},
        {"url user info", {.url = Quoted("https://user@localhost/files/Korvane.exe")}, Refused(RefusedFile)},
        {"url user and password", {.url = Quoted("https://user:pw@localhost/files/Korvane.exe")}, Refused(RefusedFile)},
        {"url query and fragment", {.url = Quoted("https://localhost/files/Korvane.exe?v=1#top")}, Accepted},
        {"url other host", {.url = Quoted("https://localhost.example/files/Korvane.exe")}, Refused(RefusedFile)},
        {"url host with a dot", {.url = Quoted("https://localhost./files/Korvane.exe")}, Refused(RefusedFile)},
        {"url relative", {.url = Quoted("/files/Korvane.exe")}, Fails(ErrorKind::AddressFormat)},
        {"url null", {.url = "null"}, Fails(ErrorKind::Argument)},
        {"url a number", {.url = "443"}, Fails(ErrorKind::InvalidOperation)},
        {"no url", {.url = std::nullopt}, Fails(ErrorKind::KeyNotFound)},
        {"path unsafe", {.path = Quoted("../Korvane.exe")}, Refused(L"Unsafe path")},
        {"path null", {.path = "null"}, Refused(L"Unsafe path")},
        {"no path", {.path = std::nullopt}, Fails(ErrorKind::KeyNotFound)},
        // The member reads come first: the path stops the element at once, and
        // a missing member outranks any test.
        {"path unsafe, no size", {.path = Quoted("a\\\\b"), .size = std::nullopt}, Refused(L"Unsafe path")},
        {"hash upper case, no url", {.sha256 = Quoted(std::string(64, 'A')), .url = std::nullopt}, Fails(ErrorKind::KeyNotFound)},
        {"size -1, url relative", {.size = "-1", .url = Quoted("files/a")}, Fails(ErrorKind::AddressFormat)},
        {"extra members", {.extra = "\"size\":5,\"x\":null"}, Accepted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRelease(c.outcome, WithClient(c.file));
    }
}

TEST(ReleaseFiles, RefusesAPathRepeatedInOtherCase) {
    // Everything but the letter case of the path equals the client's entry, and the updater and
    // client are present, so the repetition is the sole reason to refuse.
    FileJson again{.path = Quoted("KORVANE.exe")};
    ExpectRelease(Refused(RefusedFile), WithFiles({Updater(), Client(), again}));
    // The duplicate is found once every member is read.
    again.url = std::nullopt;
    // Without a url the same entry fails on the missing member, before its path is compared with
    // the earlier ones.
    ExpectRelease(Fails(ErrorKind::KeyNotFound), WithFiles({Updater(), Client(), again}));
}

TEST(ReleaseFiles, FilesMustBeAnArrayOfObjects) {
    ExpectRelease(Fails(ErrorKind::KeyNotFound), ReleaseJson{.files = std::nullopt});
    ExpectRelease(Fails(ErrorKind::InvalidOperation), ReleaseJson{.files = "{}"});
    ExpectRelease(Fails(ErrorKind::InvalidOperation), ReleaseJson{.files = "null"});
    // The first element is a good file, so the error comes from the second, a number that has no
    // members to look up.
    ExpectRelease(Fails(ErrorKind::InvalidOperation), ReleaseJson{.files = "[" + Updater().Text() + ",1]"});
}

// A release needs the updater at the top level of the list and a listed file that matches
// executable, both regardless of case. One file may fill both roles, as the case with the updater
// as executable shows.
TEST(ReleaseCompleteness, NeedsTheUpdaterAndTheClient) {
    struct Case {
        const char* name;
        ReleaseJson release;
        Outcome outcome;
    };
    // An empty list without an executable member is refused as incomplete rather than with
    // KeyNotFound, so the list is looked at before that member is read. A null executable is
    // treated as a name that is not listed, but a number is an InvalidOperation.
    const Case cases[] = {
        {"empty list", {.files = "[]"}, Refused(Incomplete)},
        {"empty list, no executable", {.executable = std::nullopt, .files = "[]"}, Refused(Incomplete)},
        {"no executable", {.executable = std::nullopt}, Fails(ErrorKind::KeyNotFound)},
        {"executable null", {.executable = "null"}, Refused(Incomplete)},
        {"executable a number", {.executable = "1"}, Fails(ErrorKind::InvalidOperation)},
        {"executable not listed", {.executable = Quoted("Other.exe")}, Refused(Incomplete)},
        {"executable in other case", {.executable = Quoted("KORVANE.EXE")}, Accepted},
        // Only the raw text is compared here, so an unsafe one simply is not listed.
        {"executable unsafe", {.executable = Quoted("../Korvane.exe")}, Refused(Incomplete)},
        {"executable is the updater", {.executable = Quoted("Korvane.Updater.exe"), .files = FileArray({Updater()})},
         Accepted},
        {"no updater", {.files = FileArray({Client()})}, Refused(Incomplete)},
        {"updater in other case",
         {.files = FileArray({FileJson{.path = Quoted("korvane.UPDATER.exe")}, FileJson{.path = Quoted("Korvane.exe")}})},
         Accepted},
        {"updater only in a subfolder",
         {.files = FileArray({FileJson{.path = Quoted("bin/Korvane.Updater.exe")}, Client()})},
         Refused(Incomplete)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These lists pass the per-file tests, so the outcome is decided by the completeness
        // check.
        ExpectRelease(c.outcome, c.release);
    }
}

TEST(ReleaseCompleteness, TakesAtMostTenThousandFilesAndTestsThemAllFirst) {
    // Builds a release of count files that is complete from the start, since the updater and
    // client come first. The count is then the one thing that can make it fail, unless badLastHash
    // is set.
    const auto release = [](std::size_t count, bool badLastHash) {
        std::vector<FileJson> files{Updater(), Client()};
        while (files.size() < count) {
            // The current size serves as a running number, from data/2.bin up to data/9999.bin for
            // 10,000 files, so no path repeats and the duplicate test stays quiet.
            const std::string name = "data/" + std::to_string(files.size()) + ".bin";
            files.push_back(FileJson{.path = Quoted(name), .url = Quoted("https://localhost/" + name)});
        }
        // Upper-case digits break the hash rule, and the last position makes sure the fault is met
        // after the other entries.
        if (badLastHash) files.back().sha256 = Quoted(std::string(64, 'F'));
        return WithFiles(files);
    };
    // The limit itself is accepted and no entry is lost; one file more is refused as incomplete.
    EXPECT_EQ(ReadAll(release(10'000, false)).Entries.size(), 10'000u);
    ExpectRelease(Refused(Incomplete), release(10'001, false));
    // Too many files and a bad last hash together give the file error, so the list is read to its
    // end before the count is tested.
    ExpectRelease(Refused(RefusedFile), release(10'001, true));
}
