#pragma once

#include <span>

#include "BuildSettings.h"

namespace Korvane::NativeBootstrap {

// The DLLs the installer loads at first use, as the build names them.
inline constexpr const wchar_t* InstallerLibraries[] = {KORVANE_INSTALLER_DLLS};

// Loads each of `names` from System32, never from the program's own folder,
// and keeps it for the life of the process, so that every later load by the
// bare name finds this module: the delay-load stubs' loads, and those that
// Wine's own DLLs make through the plain search path, as its WinHTTP does for
// crypt32 during the TLS handshake. One that cannot be loaded raises the
// platform error (I/O), which the window shows, where the delay-load helper
// would raise an exception that nothing handles.
void LoadSystemLibraries(std::span<const wchar_t* const> names = InstallerLibraries);

}  // namespace Korvane::NativeBootstrap
