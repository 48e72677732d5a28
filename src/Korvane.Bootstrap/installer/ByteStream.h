#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stop_token>

namespace Korvane::NativeBootstrap {

// A readable byte stream: an answer body, or a test's scripted one.
// Destroying the stream closes it.
class ByteStream {
public:
    virtual ~ByteStream() = default;

    // Reads up to buffer.size() bytes, waiting for at least one; returns the
    // count read, 0 only at the end of the stream. Observes `token`: a stop
    // ends a pending read at once with the cancellation error.
    virtual std::size_t Read(std::span<std::uint8_t> buffer, std::stop_token token) = 0;
};

}  // namespace Korvane::NativeBootstrap
