#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Korvane::NativeBootstrap::Base64 {

// Decodes standard Base64 (RFC 4648 alphabet, "=" pad). Space, tab, CR and LF
// may stand anywhere and are skipped; the rest must be whole four-character
// groups with at most two pads, at the very end. Anything else is a format
// error; no text at all (a JSON null) is an argument error.
std::vector<std::uint8_t> Decode(const std::optional<std::wstring>& text);

}  // namespace Korvane::NativeBootstrap::Base64
