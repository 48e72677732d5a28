#include "installer/CommandLine.h"

namespace Korvane::NativeBootstrap {

void AppendArgument(std::wstring& commandLine, std::wstring_view argument) {
    if (!commandLine.empty()) commandLine += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        commandLine += argument;
        return;
    }
    // Inside quotes, backslashes are literal except in front of a quote: there
    // 2n backslashes give n and the quote closes, 2n + 1 give n and a literal
    // quote. So backslashes are doubled before a quote and before the closing one.
    commandLine += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            commandLine.append(backslashes * 2 + 1, L'\\');
        } else {
            commandLine.append(backslashes, L'\\');
        }
        backslashes = 0;
        commandLine += c;
    }
    commandLine.append(backslashes * 2, L'\\');
    commandLine += L'"';
}

std::wstring BuildCommandLine(std::wstring_view fileName, const std::vector<std::wstring>& arguments) {
    // The first item is parsed by other rules (no escapes, quotes only group);
    // a path can hold no quote, so quoting it whole is always right.
    std::wstring commandLine = L"\"" + std::wstring(fileName) + L"\"";
    for (const std::wstring& argument : arguments) AppendArgument(commandLine, argument);
    return commandLine;
}

}  // namespace Korvane::NativeBootstrap
