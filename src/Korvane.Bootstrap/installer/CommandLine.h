#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Korvane::NativeBootstrap {

// Appends one argument to a command line so that the child's
// CommandLineToArgvW (and the C runtime's parser) gives back exactly `argument`.
void AppendArgument(std::wstring& commandLine, std::wstring_view argument);

// The whole command line: the program's path in quotes, then each argument.
std::wstring BuildCommandLine(std::wstring_view fileName, const std::vector<std::wstring>& arguments);

}  // namespace Korvane::NativeBootstrap
