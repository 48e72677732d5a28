#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "Program.h"
#include "shared/UniqueHandle.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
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
