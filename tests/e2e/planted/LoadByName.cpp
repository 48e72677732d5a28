// Loads each DLL named on its command line by its bare name, through the
// plain search path, which starts in this program's own folder: what the
// bootstrapper must never do. The exit code counts the names not loaded.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    int failed = 0;
    // Never freed: the process ends right after.
    for (int i = 1; i < argc; ++i) {
        if (!::LoadLibraryW(argv[i])) ++failed;
    }
    return failed;
}
