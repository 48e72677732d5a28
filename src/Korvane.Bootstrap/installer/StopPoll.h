#pragma once

#include <windows.h>

namespace Korvane::NativeBootstrap {

// How often a wait of the installer (a WinHTTP operation, a part-file write)
// looks at the stop token. A std::stop_callback would wake it at once, but
// with this toolchain's libstdc++ (GCC 12, MinGW) destroying one while its
// callback runs on the stopping thread can hang for good: the semaphore it
// waits on misses the wake-up. A failing download stops its siblings from its
// own thread, so that case is a real one. Polling has no such race.
inline constexpr DWORD StopPollMilliseconds = 10;

}  // namespace Korvane::NativeBootstrap
