#pragma once

#include <cstdint>
#include <string>

namespace Korvane::NativeBootstrap {

// "Подготовка лаунчера · D / T МБ" in whole mebibytes, truncated.
std::wstring PreparationStatus(std::int64_t doneBytes, std::int64_t totalBytes);

// done × 100 ÷ total, truncated; 100 when there is nothing to download.
int PreparationPercent(std::int64_t doneBytes, std::int64_t totalBytes);

}  // namespace Korvane::NativeBootstrap
