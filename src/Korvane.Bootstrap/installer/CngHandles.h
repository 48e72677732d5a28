#pragma once

#include <windows.h>
#include <bcrypt.h>

#include "shared/Error.h"
#include "shared/UniqueHandle.h"

namespace Korvane::NativeBootstrap {

struct HashHandleTraits {
    using Pointer = BCRYPT_HASH_HANDLE;
    static Pointer Invalid() noexcept { return nullptr; }
    static void Close(Pointer h) noexcept { ::BCryptDestroyHash(h); }
};
using UniqueHash = Shared::UniqueHandle<HashHandleTraits>;

struct KeyHandleTraits {
    using Pointer = BCRYPT_KEY_HANDLE;
    static Pointer Invalid() noexcept { return nullptr; }
    static void Close(Pointer h) noexcept { ::BCryptDestroyKey(h); }
};
using UniqueKey = Shared::UniqueHandle<KeyHandleTraits>;

// Raises a platform error for a failed CNG call (an NTSTATUS).
void ThrowIfFailed(NTSTATUS status, Shared::ErrorKind kind = Shared::ErrorKind::Io);

}  // namespace Korvane::NativeBootstrap
