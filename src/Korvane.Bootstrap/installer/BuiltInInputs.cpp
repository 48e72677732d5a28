#include "installer/BuiltInInputs.h"

#include <shlobj.h>

#include <cstdint>
#include <span>

#include "shared/Error.h"
#include "shared/Text.h"
#include "shared/UniqueHandle.h"

namespace Korvane::NativeBootstrap {

std::wstring ReadBuiltInKeyText(HMODULE module, std::stop_token token) {
    const HRSRC resource = ::FindResourceW(module, L"public.pem", RT_RCDATA);
    if (!resource) Shared::ThrowLastError(Shared::ErrorKind::Argument);
    const HGLOBAL loaded = ::LoadResource(module, resource);
    if (!loaded) Shared::ThrowLastError();
    const auto* bytes = static_cast<const std::uint8_t*>(::LockResource(loaded));
    const DWORD size = ::SizeofResource(module, resource);
    if (!bytes && size != 0) Shared::ThrowLastError();
    Shared::ThrowIfCancelled(token);
    return Shared::DecodeText(std::span(bytes, size));
}

std::wstring RoamingAppDataFolder() {
    wchar_t* folder = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
    const Shared::UniqueCoTaskMemory<> owner{folder};
    if (SUCCEEDED(result) && folder) return folder;

    const DWORD length = ::GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    if (length == 0) return {};
    std::wstring value(length, L'\0');
    const DWORD written = ::GetEnvironmentVariableW(L"APPDATA", value.data(), length);
    value.resize(written < length ? written : 0);
    return value;
}

std::wstring LauncherDirectoryIn(std::wstring_view folder) {
    std::wstring directory(folder);
    if (!directory.empty() && directory.back() != L'\\' && directory.back() != L'/') directory += L'\\';
    return directory + L"Korvane\\launcher";
}

}  // namespace Korvane::NativeBootstrap
