#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "TestStreams.h"
#include "installer/Sha256.h"

using namespace Korvane::NativeBootstrap;

namespace {


}  // namespace

TEST(Sha256, KnownDigestsInLowerHex) {
    EXPECT_EQ(Korvane::Testing::LowerHexSha256(""), L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Korvane::Testing::LowerHexSha256("abc"), L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, PiecesGiveTheSameDigestAsOneBuffer) {
    std::vector<std::uint8_t> data(100'000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    Sha256 pieces;
    for (std::size_t at = 0; at < data.size(); at += 4099)
        pieces.Update(std::span(data).subspan(at, std::min<std::size_t>(4099, data.size() - at)));
    EXPECT_EQ(pieces.Finish(), Sha256::Of(data));
}
