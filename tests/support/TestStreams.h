#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "installer/ByteStream.h"
#include "shared/Error.h"

namespace Korvane::Testing {

std::vector<std::uint8_t> ToBytes(std::string_view text);
// The bytes of a text in place, for a call that takes a byte span.
std::span<const std::uint8_t> AsBytes(std::string_view text);
// The lower-hex SHA-256 of a text's bytes, as a release description gives it.
std::wstring LowerHexSha256(std::string_view text);

// An answer body held in memory, handed out at most `maxPerRead` bytes a
// read. It counts what was taken from it, so a test can show that the rest
// stayed unread.
class MemoryStream final : public NativeBootstrap::ByteStream {
public:
    explicit MemoryStream(std::vector<std::uint8_t> content,
                          std::size_t maxPerRead = std::numeric_limits<std::size_t>::max());

    // A stop already requested ends the read with the cancellation error.
    std::size_t Read(std::span<std::uint8_t> buffer, std::stop_token token) override;

    std::size_t Taken() const { return taken_; }  // bytes handed out so far
    std::size_t Reads() const { return reads_; }  // calls of Read, cancelled and final ones included
    std::size_t Size() const { return content_.size(); }

    // Raises `error` instead of reporting the end, as a broken connection does.
    void FailAtEnd(Shared::Error error) { failure_ = std::move(error); }

    // Requests a stop on `source` while read number `read` (from 1) is under
    // way, after its bytes have been handed out: the user closing the window
    // just then.
    void StopDuringRead(std::size_t read, std::stop_source source) {
        stopRead_ = read;
        stopSource_ = std::move(source);
    }

private:
    std::vector<std::uint8_t> content_;
    std::size_t maxPerRead_;
    std::atomic<std::size_t> taken_{0};
    std::atomic<std::size_t> reads_{0};
    std::optional<Shared::Error> failure_;
    std::size_t stopRead_ = 0;
    std::stop_source stopSource_{std::nostopstate};
};

}  // namespace Korvane::Testing
