#pragma once

#include <windows.h>
#include <objbase.h>

#include <utility>

namespace Korvane::Shared {

// A handle closed exactly once, by the scope that owns it.
template <typename Traits>
class UniqueHandle {
public:
    using Pointer = typename Traits::Pointer;

    explicit UniqueHandle(Pointer value = Traits::Invalid()) noexcept : value_(value) {}
    UniqueHandle(UniqueHandle&& other) noexcept : value_(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        Reset(other.Release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { Reset(); }

    Pointer Get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != Traits::Invalid(); }
    Pointer Release() noexcept { return std::exchange(value_, Traits::Invalid()); }
    void Reset(Pointer value = Traits::Invalid()) noexcept {
        if (*this) Traits::Close(value_);
        value_ = value;
    }

private:
    Pointer value_;
};

// CreateFileW and friends: INVALID_HANDLE_VALUE when nothing was opened.
struct FileHandleTraits {
    using Pointer = HANDLE;
    static Pointer Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(Pointer h) noexcept { ::CloseHandle(h); }
};
using UniqueFile = UniqueHandle<FileHandleTraits>;

// Processes, threads, events: null when nothing was opened.
struct KernelHandleTraits {
    using Pointer = HANDLE;
    static Pointer Invalid() noexcept { return nullptr; }
    static void Close(Pointer h) noexcept { ::CloseHandle(h); }
};
using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;

// Memory the system allocated with LocalAlloc (FormatMessageW, CryptDecodeObjectEx).
template <typename T>
struct LocalMemoryTraits {
    using Pointer = T*;
    static Pointer Invalid() noexcept { return nullptr; }
    static void Close(Pointer p) noexcept { ::LocalFree(p); }
};
template <typename T = wchar_t>
using UniqueLocalMemory = UniqueHandle<LocalMemoryTraits<T>>;

// Memory the system allocated with CoTaskMemAlloc (SHGetKnownFolderPath).
template <typename T>
struct CoTaskMemoryTraits {
    using Pointer = T*;
    static Pointer Invalid() noexcept { return nullptr; }
    static void Close(Pointer p) noexcept { ::CoTaskMemFree(p); }
};
template <typename T = wchar_t>
using UniqueCoTaskMemory = UniqueHandle<CoTaskMemoryTraits<T>>;

}  // namespace Korvane::Shared
