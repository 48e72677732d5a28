#include "installer/ProgressText.h"

namespace Korvane::NativeBootstrap {

namespace {

constexpr std::int64_t Mebibyte = 1048576;

}  // namespace

std::wstring PreparationStatus(std::int64_t doneBytes, std::int64_t totalBytes) {
    // std::to_wstring writes plain digits whatever the locale.
    return L"Подготовка лаунчера · " + std::to_wstring(doneBytes / Mebibyte) + L" / " +
           std::to_wstring(totalBytes / Mebibyte) + L" МБ";
}

int PreparationPercent(std::int64_t doneBytes, std::int64_t totalBytes) {
    if (totalBytes == 0) return 100;
    return static_cast<int>(doneBytes * 100 / totalBytes);
}

}  // namespace Korvane::NativeBootstrap
