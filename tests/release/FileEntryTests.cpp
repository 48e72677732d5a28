/*
 * Checks FileEntry as a value: equality, hash codes and the text form. Sample supplies the
 * reference entry, and the tests compare it with entries that spell a field differently, differ in
 * one field or lack some. Text turns an entry's wide text into UTF-8, both for exact comparison
 * and to label failures. No file is opened or hashed here, so sizes and digests are plain values.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "installer/FileEntry.h"
#include "shared/Text.h"

using namespace Korvane::NativeBootstrap;

namespace {

const std::wstring Digest = L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

FileEntry Sample() {
    return FileEntry(L"bin/Korvane.exe", 42, Digest, Uri::Parse(L"https://localhost/files/Korvane.exe"));
}

std::string Text(const FileEntry& entry) { return Korvane::Shared::WideToUtf8(entry.ToString()); }

}  // namespace

TEST(FileEntry, BuiltFromTheSameValuesIsEqualBothWaysWithEqualHashCodes) {
    const FileEntry a = Sample();
    const FileEntry b = Sample();
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(b == a);
    EXPECT_EQ(a.GetHashCode(), b.GetHashCode());
    // Unordered containers go through std::hash, so it has to agree for equal entries just as
    // GetHashCode does.
    EXPECT_EQ(std::hash<FileEntry>{}(a), std::hash<FileEntry>{}(b));
    EXPECT_TRUE(a == a);

    // Equal addresses are those with one canonical text.
    const FileEntry spelledOtherwise(L"bin/Korvane.exe", 42, Digest, Uri::Parse(L"HTTPS://LocalHost:443/files/Korvane.exe"));
    // Parsing lowers the case of scheme and host and drops 443, the default port of https, so both
    // addresses end up with the same text.
    EXPECT_TRUE(a == spelledOtherwise);
    EXPECT_EQ(a.GetHashCode(), spelledOtherwise.GetHashCode());
}

TEST(FileEntry, AnyDifferingFieldMakesEntriesUnequal) {
    const FileEntry a = Sample();
    // Each entry departs from a in one field; a.Url() is reused so that nothing else can cause the
    // inequality.
    const FileEntry others[] = {
        FileEntry(L"bin/korvane.exe", 42, Digest, a.Url()),  // paths compare with case
        FileEntry(std::nullopt, 42, Digest, a.Url()),
        FileEntry(L"bin/Korvane.exe", 43, Digest, a.Url()),
        FileEntry(L"bin/Korvane.exe", 42, L"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855", a.Url()),
        FileEntry(L"bin/Korvane.exe", 42, std::nullopt, a.Url()),
        FileEntry(L"bin/Korvane.exe", 42, Digest, Uri::Parse(L"https://localhost/files/korvane.exe")),
        FileEntry(L"bin/Korvane.exe", 42, Digest, std::nullopt),
    };
    for (const FileEntry& other : others) {
        SCOPED_TRACE(Text(other));
        EXPECT_FALSE(a == other);
        // The swapped order catches a comparison that looks at the presence of a field on one side
        // alone.
        EXPECT_FALSE(other == a);
    }
}

TEST(FileEntry, AbsentFieldsEqualOnlyAbsentOnes) {
    const FileEntry noUrl(L"a", 1, Digest, std::nullopt);
    EXPECT_TRUE(noUrl == FileEntry(L"a", 1, Digest, std::nullopt));
    EXPECT_EQ(noUrl.GetHashCode(), FileEntry(L"a", 1, Digest, std::nullopt).GetHashCode());
    EXPECT_FALSE(noUrl.HasUrl());

    // An absent text is not the empty text.
    const FileEntry noPath(std::nullopt, 1, std::nullopt, std::nullopt);
    EXPECT_TRUE(noPath == FileEntry(std::nullopt, 1, std::nullopt, std::nullopt));
    EXPECT_FALSE(noPath == FileEntry(L"", 1, std::nullopt, std::nullopt));
    EXPECT_FALSE(noPath == FileEntry(std::nullopt, 1, L"", std::nullopt));
    // Path() gives empty text for an absent path too, so HasPath() is needed to tell the two
    // apart.
    EXPECT_EQ(noPath.Path(), L"");
    EXPECT_FALSE(noPath.HasPath());
}

TEST(FileEntry, HashCodeFoldsTheSizeAndWrapsInSignedThirtyTwoBits) {
    // With every other field absent, only the size moves the code: one unit
    // of the folded size moves it by M squared, wrapped.
    const auto code = [](std::int64_t size) { return FileEntry(std::nullopt, size, std::nullopt, std::nullopt).GetHashCode(); };
    // Unsigned arithmetic wraps modulo 2^32, while an overflowing signed product or difference
    // would be undefined.
    const std::uint32_t m = static_cast<std::uint32_t>(-1521134295);
    EXPECT_EQ(static_cast<std::uint32_t>(code(1)) - static_cast<std::uint32_t>(code(0)), m * m);
    // The low half XOR the high half: these fold to the same value.
    EXPECT_EQ(code(std::int64_t{1} << 32), code(1));
    EXPECT_EQ(code(-1), code(0));
    EXPECT_EQ(code(0x0000'0003'0000'0005), code(6));
    EXPECT_NE(code(2), code(1));
}

TEST(FileEntry, ToStringListsTheFieldsInOrder) {
    EXPECT_EQ(Text(Sample()),
              "FileEntry { Path = bin/Korvane.exe, Size = 42, Hash = " + Korvane::Shared::WideToUtf8(Digest) +
                  ", Url = https://localhost/files/Korvane.exe }");
    // The address appears in its canonical absolute form.
    EXPECT_EQ(Text(FileEntry(L"a", 0, L"h", Uri::Parse(L"HTTPS://LocalHost:443/x?Q=1"))),
              "FileEntry { Path = a, Size = 0, Hash = h, Url = https://localhost/x?Q=1 }");
    EXPECT_EQ(Text(FileEntry(L"a", 7, L"h", std::nullopt)), "FileEntry { Path = a, Size = 7, Hash = h, Url =  }");
    EXPECT_EQ(Text(FileEntry(L"a", 7, std::nullopt, std::nullopt)), "FileEntry { Path = a, Size = 7, Hash = , Url =  }");
    // The lowest 64-bit value is written as a subtraction because 9223372036854775808 does not fit
    // a signed 64-bit literal, and the minus applies only afterwards.
    EXPECT_EQ(Text(FileEntry(std::nullopt, -9223372036854775807 - 1, std::nullopt, std::nullopt)),
              "FileEntry { Path = , Size = -9223372036854775808, Hash = , Url =  }");
}
