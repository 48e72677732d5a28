#pragma once

#include <windows.h>

#include <stop_token>
#include <string>
#include <string_view>

namespace Korvane::NativeBootstrap {

// The text of the "public.pem" resource (RCDATA) of `module`, decoded as
// UTF-8 unless a byte-order mark names another encoding. A module without the
// resource is an argument error with the platform's message.
std::wstring ReadBuiltInKeyText(HMODULE module, std::stop_token token);

// The user's roaming application-data folder: the known folder, else the
// "APPDATA" variable, else the empty text.
std::wstring RoamingAppDataFolder();

// "Korvane\launcher" inside `folder`, without doubling a separator; relative
// when `folder` is empty.
std::wstring LauncherDirectoryIn(std::wstring_view folder);

}  // namespace Korvane::NativeBootstrap
