// Stands in for the launcher's client and updater: records the working
// directory and every argument it was given, one per line in UTF-8, to
// "<its own path>.started", and exits.
#include <windows.h>

#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr, nullptr);
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    wchar_t directory[32768];
    const DWORD length = ::GetCurrentDirectoryW(32768, directory);
    std::string record = Utf8(std::wstring(directory, length)) + "\n";
    for (int i = 1; i < argc; ++i) record += Utf8(argv[i]) + "\n";

    wchar_t self[32768];
    const DWORD selfLength = ::GetModuleFileNameW(nullptr, self, 32768);
    const std::wstring target = std::wstring(self, selfLength) + L".started";
    const std::wstring temporary = target + L".tmp";
    // Written aside and renamed, so a reader never sees half a record.
    const HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    const BOOL ok = ::WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    ::CloseHandle(file);
    if (!ok || !::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 1;
    return 0;
}
