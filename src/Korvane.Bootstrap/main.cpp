#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "Program.h"
#include "shared/UniqueHandle.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The program is typically run from a downloads folder, beside whatever
    // else was downloaded there: from here on a DLL loaded by its bare name
    // (comctl32 and the installer's, by the delay-load stubs) comes from
    // System32 only, never from that folder. The result is not looked at: on
    // a system without the feature the installer's explicit System32 loads
    // fail as well, so the program fails closed with the error shown rather
    // than searching beside itself.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    int count = 0;
    const Korvane::Shared::UniqueLocalMemory<wchar_t*> argv{::CommandLineToArgvW(::GetCommandLineW(), &count)};
    std::vector<std::wstring> args;
    for (int i = 1; argv && i < count; ++i) args.emplace_back(argv.Get()[i]);

    Program::Main(args);

    // The background work may still be running: ending the process here stops
    // its threads before anything of the program is torn down, where returning
    // would run the destructors of static objects under them.
    ::ExitProcess(0);
}
