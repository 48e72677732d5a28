#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "shared/FileSystem.h"
#include "shared/SafePath.h"
#include "shared/Text.h"
#include "shared/UniqueHandle.h"

using namespace Korvane::Shared;
using Korvane::Testing::ExpectInvalidData;

namespace {

const std::wstring UnsafePath = L"Unsafe path";
const std::wstring LinkRejected = L"Symbolic link or junction rejected";
const std::wstring EscapedRoot = L"Path escaped root";

// Code units as they are, so a trace shows lone surrogates and controls.
std::string Escaped(std::wstring_view text) {
    std::string out;
    for (wchar_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char unit[8];
            std::snprintf(unit, sizeof(unit), "\\u%04X", static_cast<unsigned>(c));
            out += unit;
        }
    }
    return out;
}

std::wstring Repeat(std::wstring_view piece, std::size_t times) {
    std::wstring text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

const std::wstring Emoji = L"\U0001F600";  // one surrogate pair

void MakeDirectories(const std::wstring& path) {
    const std::wstring full = FullPath(path);
    for (std::size_t at = full.find(L'\\', 3); ; at = full.find(L'\\', at + 1)) {
        const std::wstring part = ExtendedPath(full.substr(0, at));
        if (!::CreateDirectoryW(part.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            ADD_FAILURE() << "could not make " << Escaped(part) << ": error " << ::GetLastError();
        if (at == std::wstring::npos) break;
    }
}

void MakeFile(const std::wstring& path) {
    const std::wstring extended = ExtendedPath(FullPath(path));
    const UniqueFile file{::CreateFileW(extended.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr)};
    if (!file) ADD_FAILURE() << "could not make " << Escaped(extended) << ": error " << ::GetLastError();
}

// A scratch tree that may hold Unix symbolic links and paths longer than
// MAX_PATH. It is removed from the Unix side, which neither follows links nor
// minds the length.
class ScratchTree {
public:
    ScratchTree() = default;
    ~ScratchTree() {
        const std::string unixPath = Korvane::Testing::ToUnixPath(temp_.Path());
        if (!unixPath.empty()) Korvane::Testing::RunUnixProgram(L"/bin/rm -rf \"" + Utf8ToWide(unixPath) + L"\"");
    }
    ScratchTree(const ScratchTree&) = delete;
    ScratchTree& operator=(const ScratchTree&) = delete;

    std::wstring operator/(std::wstring_view relative) const { return temp_.Path() + L"\\" + std::wstring(relative); }

    // A Unix symbolic link at `link` that points to `target`, both below the tree.
    bool Link(std::wstring_view target, std::wstring_view link) const {
        const std::string targetPath = Korvane::Testing::ToUnixPath(*this / target);
        const std::string linkPath = Korvane::Testing::ToUnixPath(*this / link);
        if (targetPath.empty() || linkPath.empty()) return false;
        return Korvane::Testing::RunUnixProgram(L"/bin/ln -s \"" + Utf8ToWide(targetPath) + L"\" \"" +
                                                Utf8ToWide(linkPath) + L"\"") == 0;
    }

private:
    Korvane::Testing::TempDirectory temp_;
};

DWORD AttributesOf(const std::wstring& path) { return ::GetFileAttributesW(ExtendedPath(FullPath(path)).c_str()); }

}  // namespace

TEST(SafePathRelative, AcceptsSafePathsAndReturnsTheArgumentItself) {
    const std::vector<std::wstring> paths = {
        L"a/b.txt",
        std::wstring(220, L'a'),
        Repeat(Emoji, 110),            // 220 code units
        L"a.b/c",
        L" a/ b",                       // a leading space is kept
        L"a\x007F",
        L"\x041A\x043E\x0440\x0432\x0430\x043D/\x0444\x0430\x0439\x043B",
        L"a\x00A0",                     // only U+0020 counts as a trailing space
        L"\x00A0x",
        L"\x200B",                      // zero-width space is no white space
        L"COM10", L"COM0", L"LPT0", L"con_x", L"CONIN$", L".con", L"dir/.nul/x", L"NULL", L"CO",
        L"a..b/c",
        L"bin/Korvane.Updater.exe",
    };
    for (const std::wstring& path : paths) {
        SCOPED_TRACE(Escaped(path));
        try {
            EXPECT_EQ(&SafePath::Relative(path), &path);
            const std::optional<std::wstring> present = path;
            EXPECT_EQ(&SafePath::Relative(present), &*present);
        } catch (const Error& e) {
            ADD_FAILURE() << "refused: " << e.what();
        }
    }
}

TEST(SafePathRelative, RefusesUnsafePaths) {
    const std::vector<std::wstring> paths = {
        // absent, empty or white space only
        L"", L" ", L"   ", L"\x00A0\x00A0", L"\t", L"\x000B\x000C\x000D\n", L"\x0085", L"\x1680",
        L"\x2000\x200A", L"\x2028", L"\x2029", L"\x202F\x205F\x3000",
        // too long
        std::wstring(221, L'a'), Repeat(Emoji, 111), Repeat(Emoji, 110) + L"a", Repeat(L"a/", 110) + L"a",
        // separators, drives and streams
        L"a\\b", L"c:/x", L"a:b", L"file.txt:stream", L"/a", L"//a",
        std::wstring(L"a\0b", 3),
        // segments
        L"a/", L"a//b", L"./a", L"a/./b", L"a/../b", L"..", L".", L"a/..", L"a./b", L"a /b", L"a/b.", L"a/b ",
        L"...",
        L"a\tb", L"a\x0001", L"a\x001F/b", L"dir/x\ny",
        L"a<b", L"a>b", L"a\"b", L"a|b", L"a?b", L"a*b",
        // reserved stems, in any case
        L"nul.txt", L"Com1.tar.gz", L"dir/aux/x", L"LPT9", L"CoN", L"prn", L"com9.", L"x/lpt1.log",
    };
    for (const std::wstring& path : paths) {
        SCOPED_TRACE(Escaped(path));
        ExpectInvalidData(UnsafePath, [&] { SafePath::Relative(path); });
    }
    ExpectInvalidData(UnsafePath, [] { SafePath::Relative(std::optional<std::wstring>()); });
}

TEST(SafePathRelative, ReservedNamesIgnoreCaseOrdinally) {
    for (const wchar_t* name : {L"CON", L"prn", L"Aux", L"nUL", L"com1", L"COM5", L"cOm9", L"lpt1", L"LPT5", L"Lpt9"})
        EXPECT_TRUE(SafePath::IsReservedName(name)) << Escaped(name);
    // Look-alike Cyrillic letters are other code units.
    for (const wchar_t* name : {L"COM10", L"COM0", L"LPT0", L"CONIN$", L"", L"NU", L"C\x041EN", L"AU\x0425"})
        EXPECT_FALSE(SafePath::IsReservedName(name)) << Escaped(name);
}

TEST(SafePathRelative, ForbiddenCharactersAreControlsAndSixSymbols) {
    for (unsigned c = 0; c <= 0xFFFF; ++c) {
        const wchar_t unit = static_cast<wchar_t>(c);
        const bool expected = c < 32 || unit == L'<' || unit == L'>' || unit == L'"' || unit == L'|' ||
                              unit == L'?' || unit == L'*';
        if (SafePath::IsForbiddenPathChar(unit) != expected) ADD_FAILURE() << "code unit " << c;
    }
}

TEST(SafePathUnder, JoinsBelowTheRootWithBackslashes) {
    ScratchTree tree;
    const std::wstring root = FullPath(tree / L"root");
    MakeDirectories(root);
    const std::wstring expected = root + L"\\a\\b.txt";
    for (const std::wstring& given : {root, root + L"\\", root + L"\\\\", root + L"/"}) {
        SCOPED_TRACE(Escaped(given));
        EXPECT_EQ(SafePath::Under(given, L"a/b.txt"), expected);
    }
    EXPECT_EQ(SafePath::Under(L"C:\\", L"a/b"), L"C:\\a\\b");
    // A relative root resolves against the current directory.
    wchar_t previous[MAX_PATH + 1];
    ASSERT_NE(::GetCurrentDirectoryW(MAX_PATH + 1, previous), 0u);
    ASSERT_TRUE(::SetCurrentDirectoryW(root.c_str()));
    const std::wstring relativeRoot = SafePath::Under(L"sub", L"x");
    ::SetCurrentDirectoryW(previous);
    EXPECT_EQ(relativeRoot, root + L"\\sub\\x");
}

TEST(SafePathUnder, RootInAnotherCaseThanOnDiskKeepsItsForm) {
    // Neither the walk nor the prefix test may compare with the names the disk holds.
    ScratchTree tree;
    MakeDirectories(tree / L"Root\\Dir");
    const std::wstring onDisk = FullPath(tree / L"Root");
    for (const std::wstring& given : {UpperOrdinal(onDisk), L"c" + onDisk.substr(1)}) {
        SCOPED_TRACE(Escaped(given));
        ASSERT_NE(given, onDisk);
        EXPECT_EQ(SafePath::Under(given, L"Dir/file.txt"), FullPath(given) + L"\\Dir\\file.txt");
    }
}

TEST(SafePathUnder, ResultWhoseRootPartDiffersOnlyInCasePasses) {
    // Only the platform's full-path resolution can hand back a root part in
    // another case than the full root; look for a form of root for which it does.
    ScratchTree tree;
    const std::wstring real = FullPath(tree / L"root");
    MakeDirectories(real);
    const std::vector<std::wstring> candidates = {
        L"c" + real.substr(1), L"C" + real.substr(1), UpperOrdinal(real), L"\\\\?\\" + real,
        L"\\\\?\\c" + real.substr(1), L"\\\\.\\" + real,
    };
    for (const std::wstring& root : candidates) {
        const std::wstring fullRoot = FullPath(root);
        const std::wstring result = FullPath(fullRoot + L"\\x");
        if (result.starts_with(fullRoot) || !EqualsOrdinalIgnoreCase(result.substr(0, fullRoot.size()), fullRoot))
            continue;
        EXPECT_EQ(SafePath::Under(root, L"x"), result) << Escaped(root);
        return;
    }
    GTEST_SKIP() << "the platform's full-path resolution keeps the case of every root form tried, so no result "
                    "can differ from its full root in case alone";
}

TEST(SafePathUnder, RefusesBeforeTouchingTheFileSystem) {
    // The root does not even resolve: only the relative path's check can have run.
    for (const wchar_t* relative : {L"../x", L"a/../../x", L"", L"/etc", L"c:/x", L"a\\..\\..\\x", L"nul"}) {
        SCOPED_TRACE(Escaped(relative));
        ExpectInvalidData(UnsafePath, [&] { SafePath::Under(L"", relative); });
    }
}

TEST(SafePathUnder, RefusesAResultThatTheResolutionMovesOutOfTheRoot) {
    // Some platforms resolve a console name in any folder to the device itself;
    // the relative path's own checks let it through.
    ScratchTree tree;
    const std::wstring root = FullPath(tree / L"root");
    MakeDirectories(root);
    const std::wstring resolved = FullPath(root + L"\\a\\CONIN$");
    if (resolved.starts_with(root + L"\\"))
        GTEST_SKIP() << "the platform resolves " << Escaped(root) << "\\a\\CONIN$ below the root";
    ExpectInvalidData(EscapedRoot, [&] { SafePath::Under(root, L"a/CONIN$"); });
}

TEST(SafePathUnder, LongRootWithLongestRelativePath) {
    ScratchTree tree;
    std::wstring root = FullPath(tree / L"launcher");
    for (wchar_t c = L'a'; c <= L'f'; ++c) root += L"\\" + std::wstring(60, c);
    ASSERT_GT(root.size(), std::size_t{MAX_PATH} + 100);
    MakeDirectories(root);

    std::wstring relative;
    for (int i = 0; i < 3; ++i) relative += std::wstring(50, static_cast<wchar_t>(L'0' + i)) + L"/";
    relative += std::wstring(220 - relative.size() - 4, L'z') + L".bin";
    ASSERT_EQ(relative.size(), 220u);
    std::wstring tail = relative;
    for (wchar_t& c : tail)
        if (c == L'/') c = L'\\';

    EXPECT_EQ(SafePath::Under(root, relative), root + L"\\" + tail);
    MakeDirectories(root + L"\\" + tail.substr(0, tail.rfind(L'\\')));
    MakeFile(root + L"\\" + tail);
    ASSERT_NE(AttributesOf(root + L"\\" + tail), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(SafePath::Under(root, relative), root + L"\\" + tail);
    EXPECT_EQ(SafePath::Under(root + L"\\", relative), root + L"\\" + tail);
}

TEST(SafePathAssertNoLinks, MissingPathsPass) {
    ScratchTree tree;
    MakeDirectories(tree / L"root");
    SafePath::AssertNoLinks(tree / L"root\\missing.txt");
    SafePath::AssertNoLinks(tree / L"missing\\deeper\\still\\file.txt");
    SafePath::AssertNoLinks(L"C:\\");
    EXPECT_EQ(SafePath::Under(tree / L"root", L"no/such/dir/file.txt"), FullPath(tree / L"root\\no\\such\\dir\\file.txt"));
    EXPECT_EQ(SafePath::Under(tree / L"missing\\root", L"file.txt"), FullPath(tree / L"missing\\root\\file.txt"));
}

TEST(SafePathAssertNoLinks, TextsThePlatformCannotResolveAreItsError) {
    ScratchTree tree;
    MakeDirectories(tree / L"root");
    Korvane::Testing::ExpectErrorKind(ErrorKind::Argument, [] { SafePath::AssertNoLinks(L""); });
    // Resolved up to the NUL, the text would name the existing root alone.
    const std::wstring withNul = (tree / L"root") + std::wstring(1, L'\0') + L"\\elsewhere";
    Korvane::Testing::ExpectErrorCode(ErrorKind::Argument, ERROR_INVALID_NAME,
                                      [&] { SafePath::AssertNoLinks(withNul); });
    Korvane::Testing::ExpectErrorCode(ErrorKind::Argument, ERROR_INVALID_NAME,
                                      [&] { SafePath::Under(withNul, L"file.txt"); });
}

TEST(SafePathAssertNoLinks, HardLinkPasses) {
    ScratchTree tree;
    MakeDirectories(tree / L"root");
    Korvane::Testing::WriteFile(tree / L"root\\original.bin", "content");
    const std::wstring link = tree / L"root\\hard.bin";
    if (!::CreateHardLinkW(link.c_str(), (tree / L"root\\original.bin").c_str(), nullptr))
        GTEST_SKIP() << "the platform made no hard link: error " << ::GetLastError();
    ASSERT_EQ(Korvane::Testing::ReadFile(link), "content");
    SafePath::AssertNoLinks(link);
    EXPECT_EQ(SafePath::Under(tree / L"root", L"hard.bin"), FullPath(link));
}

TEST(SafePathAssertNoLinks, DirectoryLinkRefusedAtEveryPlace) {
    ScratchTree tree;
    MakeDirectories(tree / L"real\\deep\\root\\dir");
    MakeDirectories(tree / L"root");
    ASSERT_TRUE(tree.Link(L"real", L"up"));
    ASSERT_TRUE(tree.Link(L"real", L"rootlink"));
    ASSERT_TRUE(tree.Link(L"real", L"root\\dir"));
    ASSERT_NE(AttributesOf(tree / L"up\\deep\\root"), INVALID_FILE_ATTRIBUTES) << "the link leads nowhere";

    struct Case {
        const char* name;
        std::wstring root;
        std::wstring relative;
    } cases[] = {
        {"the root itself", tree / L"rootlink", L"file.txt"},
        {"above the root", tree / L"up\\deep\\root", L"file.txt"},
        {"in the relative path, final file missing", tree / L"root", L"dir/missing/file.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectInvalidData(LinkRejected, [&] { SafePath::Under(c.root, c.relative); });
        ExpectInvalidData(LinkRejected, [&] { SafePath::AssertNoLinks(c.root + L"\\" + c.relative); });
    }
    ExpectInvalidData(LinkRejected, [&] { SafePath::AssertNoLinks(tree / L"rootlink"); });
    // The same tree without the links passes.
    EXPECT_EQ(SafePath::Under(tree / L"real\\deep\\root", L"dir/file.txt"), FullPath(tree / L"real\\deep\\root\\dir\\file.txt"));
}

TEST(SafePathAssertNoLinks, LinkDeepInALongPathIsFound) {
    ScratchTree tree;
    std::wstring deep = L"long";
    for (wchar_t c = L'a'; c <= L'e'; ++c) deep += L"\\" + std::wstring(60, c);
    MakeDirectories(tree / deep);
    MakeDirectories(tree / L"real");
    ASSERT_TRUE(tree.Link(L"real", deep + L"\\link"));
    const std::wstring root = tree / (deep + L"\\link\\" + std::wstring(60, L'x'));
    ASSERT_GT(root.size(), MAX_PATH);
    ExpectInvalidData(LinkRejected, [&] { SafePath::Under(root, L"file.txt"); });
    ExpectInvalidData(LinkRejected, [&] { SafePath::Under(tree / deep, L"link/file.txt"); });
}

TEST(SafePathAssertNoLinks, FileLinkRefused) {
    ScratchTree tree;
    MakeDirectories(tree / L"root");
    Korvane::Testing::WriteFile(tree / L"target.bin", "x");
    ASSERT_TRUE(tree.Link(L"target.bin", L"root\\file.bin"));
    const DWORD attributes = AttributesOf(tree / L"root\\file.bin");
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "the platform shows a symbolic link to a file as a plain file (attributes 0x" << std::hex
                     << attributes << ") and reads no reparse data from it";
    ExpectInvalidData(LinkRejected, [&] { SafePath::Under(tree / L"root", L"file.bin"); });
}

namespace {

// Makes `directory` a reparse point of `tag` through the platform's own call;
// a mount point leads to `target`. Returns the error when the platform refuses.
DWORD MakeReparsePoint(const std::wstring& directory, DWORD tag, const std::wstring& target) {
    const std::wstring extended = ExtendedPath(FullPath(directory));
    const UniqueFile handle{::CreateFileW(extended.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr)};
    if (!handle) return ::GetLastError();
    std::vector<std::byte> data;
    if (tag == static_cast<DWORD>(IO_REPARSE_TAG_MOUNT_POINT)) {
        // Tag, data length, reserved; then the substitute name (the NT form of
        // the target) and an empty print name, each ending in a null.
        const std::wstring name = L"\\??\\" + FullPath(target);
        const WORD nameBytes = static_cast<WORD>(name.size() * sizeof(wchar_t));
        const WORD fields[] = {0, nameBytes, static_cast<WORD>(nameBytes + sizeof(wchar_t)), 0};
        const WORD length = static_cast<WORD>(sizeof(fields) + nameBytes + 2 * sizeof(wchar_t));
        data.resize(8 + length);
        std::memcpy(data.data(), &tag, sizeof(tag));
        std::memcpy(data.data() + 4, &length, sizeof(length));
        std::memcpy(data.data() + 8, fields, sizeof(fields));
        std::memcpy(data.data() + 8 + sizeof(fields), name.data(), nameBytes);
    } else {
        REPARSE_GUID_DATA_BUFFER header{};
        header.ReparseTag = tag;
        header.ReparseDataLength = 4;
        header.ReparseGuid = GUID{0x6b6f7276, 0x616e, 0x6500, {1, 2, 3, 4, 5, 6, 7, 8}};
        data.resize(REPARSE_GUID_DATA_BUFFER_HEADER_SIZE + 4);
        std::memcpy(data.data(), &header, REPARSE_GUID_DATA_BUFFER_HEADER_SIZE);
    }
    DWORD returned = 0;
    if (!::DeviceIoControl(handle.Get(), FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr,
                           0, &returned, nullptr))
        return ::GetLastError();
    return ERROR_SUCCESS;
}

void ExpectReparsePointRefused(DWORD tag, const char* what) {
    ScratchTree tree;
    MakeDirectories(tree / L"root\\point");
    MakeDirectories(tree / L"target");
    const DWORD error = MakeReparsePoint(tree / L"root\\point", tag, tree / L"target");
    if (error != ERROR_SUCCESS) GTEST_SKIP() << "the platform cannot make " << what << ": error " << error;
    ExpectInvalidData(LinkRejected, [&] { SafePath::Under(tree / L"root", L"point/file.txt"); });
    ExpectInvalidData(LinkRejected, [&] { SafePath::AssertNoLinks(tree / L"root\\point"); });
}

}  // namespace

TEST(SafePathAssertNoLinks, JunctionRefused) {
    ExpectReparsePointRefused(static_cast<DWORD>(IO_REPARSE_TAG_MOUNT_POINT), "a junction");
}

// The tag is no link, as with cloud placeholders: only the reparse attribute shows it.
TEST(SafePathAssertNoLinks, ReparsePointOfAnotherTagRefused) {
    ExpectReparsePointRefused(0x00001234, "a reparse point of a third-party tag");
}

namespace {

// Relative paths built from pieces that attack the checks: parent and current
// segments, both separators, drive and stream colons, device names, controls,
// forbidden and look-alike characters, trailing dots and spaces, lone and
// paired surrogates, and lengths around the limit.
class HostilePaths {
public:
    explicit HostilePaths(std::uint64_t seed) : random_(seed) {}

    std::wstring Next() {
        std::wstring path;
        if (Chance(24)) path += Pick(separators_);
        const std::size_t segments = Below(7) + 1;
        for (std::size_t i = 0; i < segments; ++i) {
            if (i > 0) path += Pick(separators_);
            path += Segment();
        }
        if (Chance(24)) path += Pick(separators_);
        return path;
    }

private:
    std::wstring Segment() {
        std::wstring segment;
        const std::size_t pieces = Below(3) + 1;
        for (std::size_t i = 0; i < pieces; ++i) segment += Chance(4) ? Pick(hostile_) : Pick(plain_);
        if (Chance(20)) segment += std::wstring(Below(230) + 1, static_cast<wchar_t>(L'a' + Below(26)));
        if (Chance(40)) {
            for (std::size_t i = Below(120); i > 0; --i) segment += L"\U0001F600";
        }
        if (Chance(8)) segment += Chance(2) ? L"." : L" ";
        return segment;
    }

    bool Chance(std::uint64_t oneIn) { return Below(oneIn) == 0; }
    std::size_t Below(std::uint64_t bound) { return static_cast<std::size_t>(random_() % bound); }
    const std::wstring& Pick(const std::vector<std::wstring>& from) { return from[Below(from.size())]; }

    std::mt19937_64 random_;
    const std::vector<std::wstring> separators_ = {L"/", L"/", L"/", L"/", L"/", L"\\", L"//", L"/./", L"/../", L""};
    const std::vector<std::wstring> plain_ = {
        L"a", L"bin", L"Korvane.exe", L"x.y.z", L"data", L"\x0444\x0430\x0439\x043B", L"a b", L"~1", L"PROGRA~1",
        L"COM10", L"LPT0", L"con_x", L".con", L"-", L"\x00A0", L"\x200B", L"\x007F", L"a..b", L"$",
    };
    const std::vector<std::wstring> hostile_ = {
        L"..", L".", L"...", L". .", L" ..", L".. ", L"..\x00A0", L"\x00A0..", L"..\x2024", L"\x2025",
        L":", L"c:", L"C:", L"::$DATA", L":stream", L"\\", L"\\\\", L"\\\\?\\", L"\\\\.\\", L"\\??\\", L"//",
        L"nul", L"NUL.txt", L"Con", L"aux.x", L"prn", L"com1", L"COM9.tar.gz", L"lpt5", L"CONIN$", L"CONOUT$",
        L"CLOCK$", L"COM\x00B9", L"LPT\x00B2", L"conin$.txt",
        L"\t", L"\n", L"\r", L"\x0001", L"\x001F", std::wstring(1, L'\0'),
        L"<", L">", L"\"", L"|", L"?", L"*", L"\xFF0F", L"\x2215", L"\xFF3C", L"\x29F5",
        L" ", L"  ", L"\x3000", L"\x2028", L"\x0085",
        L"\xD800", L"\xDBFF", L"\xDC00", L"\xDFFF", L"\xDC00\xD800", L"\U0001F600", L"\U0010FFFF", L"\xFFFF",
        L"%2e%2e", L"$Extend", L"$MFT",
    };
};

// The containment test that the code under test must agree with, written
// apart from it: the resolved path begins with the root and one "\",
// continues with something, and holds no "." or ".." component.
::testing::AssertionResult StrictlyBelow(const std::wstring& prefix, const std::wstring& path) {
    const std::wstring resolved = FullPath(path);
    if (resolved.size() <= prefix.size() ||
        ::CompareStringOrdinal(resolved.data(), static_cast<int>(prefix.size()), prefix.data(),
                               static_cast<int>(prefix.size()), TRUE) != CSTR_EQUAL)
        return ::testing::AssertionFailure() << Escaped(resolved) << " is not below " << Escaped(prefix);
    const std::wstring tail = resolved.substr(prefix.size()) + L"\\";
    for (std::size_t start = 0, end; (end = tail.find(L'\\', start)) != std::wstring::npos; start = end + 1) {
        const std::wstring_view part = std::wstring_view(tail).substr(start, end - start);
        if (part.empty() || part == L"." || part == L"..")
            return ::testing::AssertionFailure() << Escaped(resolved) << " has the component \"" << Escaped(part) << "\"";
    }
    return ::testing::AssertionSuccess();
}

class SafePathHostile : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = temp_.Path() + L"\\root";
        ASSERT_TRUE(::CreateDirectoryW(root_.c_str(), nullptr));
        prefix_ = FullPath(root_) + L"\\";
        // KORVANE_SEED repeats a run that failed.
        if (const char* given = std::getenv("KORVANE_SEED")) seed_ = std::strtoull(given, nullptr, 10);
        else seed_ = (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ ::GetTickCount64();
    }

    // A generator that only makes one kind of path would prove nothing.
    void ExpectBothOutcomes(std::size_t count) const {
        EXPECT_GT(accepted_, count / 10);
        EXPECT_GT(refused_, count / 10);
    }

    std::string Where(std::size_t i, const std::wstring& relative) const {
        return "seed " + std::to_string(seed_) + ", case " + std::to_string(i) + ", relative path \"" +
               Escaped(relative) + "\": ";
    }

    Korvane::Testing::TempDirectory temp_;
    std::wstring root_;
    std::wstring prefix_;
    std::uint64_t seed_ = 0;
    std::size_t accepted_ = 0;
    std::size_t refused_ = 0;
};

}  // namespace

// Every path the relative check accepts, joined and resolved by the
// platform, lies strictly below the root, unless the resolution moves it
// elsewhere (a device name), and then the root check refuses it.
TEST_F(SafePathHostile, AcceptedPathsResolveBelowTheRoot) {
    constexpr std::size_t count = 100'000;
    HostilePaths paths(seed_);
    for (std::size_t i = 0; i < count; ++i) {
        const std::wstring relative = paths.Next();
        try {
            SafePath::Relative(relative);
        } catch (const Error& e) {
            ++refused_;
            if (e.Kind() != ErrorKind::InvalidData || e.Message() != L"Unsafe path") {
                ADD_FAILURE() << Where(i, relative) << "refused with " << e.what();
                return;
            }
            continue;
        }
        ++accepted_;
        std::wstring joined = root_ + L"\\" + relative;
        for (wchar_t& c : joined)
            if (c == L'/') c = L'\\';
        if (StrictlyBelow(prefix_, joined)) continue;
        try {
            const std::wstring result = SafePath::Under(root_, relative);
            ADD_FAILURE() << Where(i, relative) << "resolves to " << Escaped(FullPath(joined)) << ", yet Under gave "
                          << Escaped(result);
            return;
        } catch (const Error& e) {
            if (e.Kind() != ErrorKind::InvalidData || e.Message() != EscapedRoot) {
                ADD_FAILURE() << Where(i, relative) << "resolves outside the root, and Under raised " << e.what();
                return;
            }
        }
    }
    ExpectBothOutcomes(count);
}

// The whole check, disk walk included, on a smaller sample: the walk makes
// each accepted path cost a few milliseconds under Wine.
TEST_F(SafePathHostile, UnderNeverLeavesTheRoot) {
    constexpr std::size_t count = 4'000;
    HostilePaths paths(seed_);
    for (std::size_t i = 0; i < count; ++i) {
        const std::wstring relative = paths.Next();
        try {
            const std::wstring result = SafePath::Under(root_, relative);
            ++accepted_;
            const ::testing::AssertionResult below = StrictlyBelow(prefix_, result);
            if (!below) {
                ADD_FAILURE() << Where(i, relative) << below.message();
                return;
            }
        } catch (const Error& e) {
            ++refused_;
            if (e.Kind() != ErrorKind::InvalidData) {
                ADD_FAILURE() << Where(i, relative) << "raised " << e.what();
                return;
            }
        }
    }
    ExpectBothOutcomes(count);
}
