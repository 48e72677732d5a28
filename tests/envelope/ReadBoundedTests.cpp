/*
 * Drives Installer::ReadBounded with memory streams that hand out a chosen number of bytes per
 * read and count what was taken. The tests fix the result for content below, at and above the
 * limit, and how far the stream may be drained before a failure. Stream errors and cancellation
 * have to reach the caller as errors, never as a shortened result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "TestStreams.h"
#include "TestSupport.h"
#include "installer/Installer.h"

using namespace Korvane::NativeBootstrap;
using Korvane::Shared::Error;
using Korvane::Shared::ErrorKind;
using Korvane::Testing::ExpectErrorKind;
using Korvane::Testing::ExpectInvalidData;
using Korvane::Testing::MemoryStream;

namespace {

constexpr std::int32_t AnswerLimit = 2'097'152;
// The expected counts below rest on this being the largest amount ReadBounded asks for at a time;
// a change there has to be followed here.
constexpr std::size_t ReadBuffer = 8192;
const std::wstring TooLarge = L"Ответ сервера слишком велик";

std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // The i / 251 term keeps the pattern from repeating every 256 bytes: index 0 gives 0 and index
    // 256 gives 1. A lost, doubled or swapped chunk therefore changes the content.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + i / 251) & 0xFF);
    return bytes;
}

}  // namespace

TEST(ReadBounded, AnySizeOfReadGivesTheSameBytes) {
    const std::vector<std::uint8_t> content = Pattern(50'000);
    // The sizes around ReadBuffer cover a read just short of the buffer, one that fills it, and
    // streams willing to give more than fits.
    for (std::size_t perRead : {std::size_t{1}, std::size_t{3}, std::size_t{1000}, ReadBuffer - 1, ReadBuffer,
                                ReadBuffer + 1, std::size_t{1} << 20}) {
        SCOPED_TRACE(perRead);
        MemoryStream stream(content, perRead);
        EXPECT_EQ(Installer::ReadBounded(stream, AnswerLimit, {}), content);
        EXPECT_EQ(stream.Taken(), content.size());
    }
}

TEST(ReadBounded, ExactlyTheLimitPasses) {
    const std::vector<std::uint8_t> content = Pattern(AnswerLimit);
    for (std::size_t perRead : {std::size_t{1}, std::size_t{5000}, ReadBuffer}) {
        SCOPED_TRACE(perRead);
        MemoryStream stream(content, perRead);
        EXPECT_EQ(Installer::ReadBounded(stream, AnswerLimit, {}), content);
    }
}

// The chunk that crosses the limit is the last one taken: at most the limit
// and one read buffer leave the stream, and the rest stays in it.
TEST(ReadBounded, OneByteMoreFailsWithoutReadingTheRest) {
    const std::size_t size = AnswerLimit + 1 + 100'000;
    for (std::size_t perRead : {std::size_t{1}, std::size_t{5000}, ReadBuffer, std::size_t{1} << 22}) {
        SCOPED_TRACE(perRead);
        MemoryStream stream(Pattern(size), perRead);
        ExpectInvalidData(TooLarge, [&] { Installer::ReadBounded(stream, AnswerLimit, {}); });
        const std::size_t chunk = std::min(perRead, ReadBuffer);
        // With 5000 bytes per read, 419 chunks stay within the limit and the 420th crosses it, so
        // 2,100,000 bytes are taken. With full buffers it is 257 chunks, or 2,105,344 bytes,
        // exactly the bound checked next.
        EXPECT_EQ(stream.Taken(), (AnswerLimit / chunk + 1) * chunk);
        EXPECT_LE(stream.Taken(), AnswerLimit + ReadBuffer);
    }

    // Here 256 full reads reach the limit exactly, and the one byte left over must still cause the
    // failure.
    MemoryStream justOver(Pattern(AnswerLimit + 1), ReadBuffer);
    ExpectInvalidData(TooLarge, [&] { Installer::ReadBounded(justOver, AnswerLimit, {}); });
}

TEST(ReadBounded, EmptyAnswerGivesNoBytes) {
    MemoryStream stream({});
    EXPECT_TRUE(Installer::ReadBounded(stream, AnswerLimit, {}).empty());
    // The single read that delivers nothing is enough to recognise the end.
    EXPECT_EQ(stream.Reads(), 1u);
}

TEST(ReadBounded, LimitZeroPassesOnlyAnEmptyStream) {
    MemoryStream empty({});
    EXPECT_TRUE(Installer::ReadBounded(empty, 0, {}).empty());

    MemoryStream oneByte(Pattern(1));
    ExpectInvalidData(TooLarge, [&] { Installer::ReadBounded(oneByte, 0, {}); });
}

TEST(ReadBounded, StreamErrorPassesThroughUnchanged) {
    MemoryStream stream(Pattern(20'000), 4096);
    // Kind, message and code are all checked below, so wrapping the error or turning it into a
    // shorter answer would fail.
    stream.FailAtEnd(Error(ErrorKind::Io, L"The connection was reset.", 12030));
    try {
        Installer::ReadBounded(stream, AnswerLimit, {});
        ADD_FAILURE() << "the stream's error was swallowed";
    } catch (const Error& e) {
        EXPECT_EQ(e.Kind(), ErrorKind::Io);
        EXPECT_EQ(e.Message(), L"The connection was reset.");
        EXPECT_EQ(e.Code(), 12030u);
    }
}

TEST(ReadBounded, CancellationEndsTheRead) {
    std::stop_source cancelled;
    cancelled.request_stop();
    MemoryStream untouched(Pattern(100));
    ExpectErrorKind(ErrorKind::Cancelled, [&] { Installer::ReadBounded(untouched, AnswerLimit, cancelled.get_token()); });
    EXPECT_EQ(untouched.Taken(), 0u);
    // The stop shows at the first read, which is attempted but delivers no bytes.
    EXPECT_EQ(untouched.Reads(), 1u);

    // A stop that arrives while a read delivers its bytes ends the call at
    // that chunk's append: no further read is made, and no bytes come back.
    std::stop_source source;
    MemoryStream stream(Pattern(40'000), 1000);
    stream.StopDuringRead(2, source);
    ExpectErrorKind(ErrorKind::Cancelled, [&] { Installer::ReadBounded(stream, AnswerLimit, source.get_token()); });
    EXPECT_EQ(stream.Reads(), 2u);
    // Two reads of 1000 bytes each; the other 38,000 stay in the stream.
    EXPECT_EQ(stream.Taken(), 2000u);
}
