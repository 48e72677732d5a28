#include "installer/CngHandles.h"

namespace Korvane::NativeBootstrap {

void ThrowIfFailed(NTSTATUS status, Shared::ErrorKind kind) {
    if (status >= 0) return;
    // CNG speaks NTSTATUS; the system's text lives with the Win32 code it maps to.
    using RtlNtStatusToDosError = ULONG(WINAPI*)(NTSTATUS);
    auto toDosError = reinterpret_cast<RtlNtStatusToDosError>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError")));
    const unsigned long code = toDosError ? toDosError(status) : static_cast<unsigned long>(status);
    Shared::ThrowWin32(code, kind);
}

}  // namespace Korvane::NativeBootstrap
