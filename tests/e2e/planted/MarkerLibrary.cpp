// Stands in for a file planted beside the program under a system DLL's name:
// whatever process loads it, it leaves "<its own full path>.loaded" beside
// itself, so a test can tell which of the planted names were taken.
#include <windows.h>

#include <string>

#include "shared/UniqueHandle.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    static wchar_t self[32768];
    const DWORD length = ::GetModuleFileNameW(instance, self, 32768);
    const std::wstring mark = std::wstring(self, length) + L".loaded";
    const Korvane::Shared::UniqueFile file{
        ::CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
    return TRUE;
}

// The one comctl32 function the program calls. With it a load-time import
// of comctl32 bound to this file resolves, and the program runs on with the
// mark made instead of failing to start, which would hide whether the file
// was taken.
extern "C" __declspec(dllexport) void WINAPI InitCommonControls() {}
