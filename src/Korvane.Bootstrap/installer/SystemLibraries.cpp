#include "installer/SystemLibraries.h"

#include <windows.h>

#include "shared/Error.h"

namespace Korvane::NativeBootstrap {

void LoadSystemLibraries(std::span<const wchar_t* const> names) {
    for (const wchar_t* name : names) {
        // Never freed: the delay-load stubs then bind to exactly these
        // modules by name, for as long as the process runs.
        if (!::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) Shared::ThrowLastError();
    }
}

}  // namespace Korvane::NativeBootstrap
