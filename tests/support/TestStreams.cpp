/*
 * Turns test text into bytes and hashes, and serves an in-memory body in limited pieces, with an
 * optional failure at its end or a stop request during a chosen read.
 */
#include "TestStreams.h"

#include <algorithm>

#include "installer/Sha256.h"

namespace Korvane::Testing {

std::vector<std::uint8_t> ToBytes(std::string_view text) { return {text.begin(), text.end()}; }

std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::wstring LowerHexSha256(std::string_view text) {
    return NativeBootstrap::ToLowerHex(NativeBootstrap::Sha256::Of(AsBytes(text)));
}

MemoryStream::MemoryStream(std::vector<std::uint8_t> content, std::size_t maxPerRead)
    : content_(std::move(content)), maxPerRead_(maxPerRead) {}

std::size_t MemoryStream::Read(std::span<std::uint8_t> buffer, std::stop_token token) {
    const std::size_t read = ++reads_;
    Shared::ThrowIfCancelled(token);
    const std::size_t at = taken_;
    // Ten bytes with a limit of 4 and a larger buffer come out as 4, 4, 2 and then 0. A configured
    // failure is raised in place of that 0.
    const std::size_t count = std::min({buffer.size(), maxPerRead_, content_.size() - at});
    if (count == 0 && failure_) throw *failure_;
    std::copy_n(content_.begin() + static_cast<std::ptrdiff_t>(at), count, buffer.begin());
    taken_ = at + count;
    if (read == stopRead_) stopSource_.request_stop();
    return count;
}

}  // namespace Korvane::Testing
