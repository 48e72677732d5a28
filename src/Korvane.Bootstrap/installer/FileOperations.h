#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace Korvane::NativeBootstrap {

// Creates a directory and every missing parent; one that already exists counts
// as made. `path` may be relative: it is resolved against the current
// directory. A file standing where a directory belongs is an I/O error.
void CreateDirectories(std::wstring_view path);

// Whether a file (not a directory) exists at the path; a path whose attributes
// cannot be read counts as no file.
bool FileExists(std::wstring_view fullPath);

// The whole content of a file, read with read sharing; a stop on `token` ends
// the reading with the cancellation error.
std::vector<std::uint8_t> ReadAllBytes(std::wstring_view fullPath, std::stop_token token);

}  // namespace Korvane::NativeBootstrap
