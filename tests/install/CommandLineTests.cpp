/*
 * Joins a program and its arguments with BuildCommandLine, splits the result with
 * CommandLineToArgvW and expects the same list back. The argument under test stands between two
 * plain ones, so a quoting mistake that merges or splits neighbours shows up as a different list.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "installer/CommandLine.h"
#include "shared/Text.h"
#include "shared/UniqueHandle.h"

using namespace Korvane::NativeBootstrap;

namespace {

// What the child's own parser makes of a command line.
std::vector<std::wstring> ParseAsChild(const std::wstring& commandLine) {
    int count = 0;
    wchar_t** items = ::CommandLineToArgvW(commandLine.c_str(), &count);
    // The array and its strings are one block freed with LocalFree, so the owner must live until
    // they are copied. A failed parse gives an empty list, which cannot equal an expected list
    // that starts with the program.
    Korvane::Shared::UniqueLocalMemory<wchar_t*> owner{items};
    return items ? std::vector<std::wstring>(items, items + count) : std::vector<std::wstring>{};
}

}  // namespace

TEST(CommandLine, EveryArgumentReachesTheChildUnchanged) {
    // Backslashes count as escapes only in front of a quote. An argument with a space and a final
    // backslash therefore needs that backslash doubled inside the quotes, or the closing quote
    // would be read as text.
    const std::vector<std::wstring> cases = {
        L"plain",
        L"",
        L"two words",
        L"tab\there",
        L"line\nbreak",
        L"quote\"inside",
        L"\"",
        L"\\\"",
        L"trailing\\",
        L"trailing space\\",
        L"C:\\Program Files\\Korvane\\",
        L"C:\\Users\\a b\\AppData\\Roaming\\Korvane\\launcher",
        L"\\\\server\\share\\x",
        L"back\\\\\"quote",
        L"a\\\\b c",
        L"https://localhost/launch/api/updates",
        L"\x0417\x0430\x043F\x0443\x0441\x043A \x00B7",
        L"-1",
    };
    const std::wstring program = L"C:\\Korvane\\launcher\\versions\\1.0.0\\Korvane.Updater.exe";
    for (const std::wstring& argument : cases) {
        SCOPED_TRACE(Korvane::Shared::WideToUtf8(argument));
        const std::vector<std::wstring> parsed = ParseAsChild(BuildCommandLine(program, {L"first", argument, L"last"}));
        EXPECT_EQ(parsed, (std::vector<std::wstring>{program, L"first", argument, L"last"}));
    }
}

TEST(CommandLine, ProgramWithSpacesAndNoArguments) {
    const std::wstring program = L"C:\\Users\\a b\\Korvane\\client.exe";
    const std::wstring commandLine = BuildCommandLine(program, {});
    EXPECT_EQ(commandLine, L"\"" + program + L"\"");
    EXPECT_EQ(ParseAsChild(commandLine), std::vector<std::wstring>{program});
}
