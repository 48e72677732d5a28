/*
 * Checks the preparation text and percentage against a table of byte counts.
 */
#include <gtest/gtest.h>

#include "installer/ProgressText.h"
#include "shared/Text.h"

using namespace Korvane::NativeBootstrap;

TEST(PreparationProgress, WholeMebibytesAndTruncatedPercent) {
    // Both values are cut off, not rounded: 5000000 of 10485760 bytes is 4.77 of 10 mebibytes and
    // 47.7 percent, giving 4 / 10 and 47. A total of zero counts as complete, at 100 percent.
    struct Case {
        std::int64_t done, total;
        const wchar_t* numbers;
        int percent;
    } cases[] = {
        {0, 0, L"0 / 0", 100},
        {1048575, 1048576, L"0 / 1", 99},
        {1048576, 1048576, L"1 / 1", 100},
        {5000000, 10485760, L"4 / 10", 47},
        {1, 3, L"0 / 0", 33},
        {5368709120000, 5368709120000, L"5120000 / 5120000", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.done << " of " << c.total);
        EXPECT_EQ(Korvane::Shared::WideToUtf8(PreparationStatus(c.done, c.total)),
                  Korvane::Shared::WideToUtf8(std::wstring(L"Подготовка лаунчера · ") + c.numbers + L" МБ"));
        EXPECT_EQ(PreparationPercent(c.done, c.total), c.percent);
    }
}
