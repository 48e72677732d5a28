#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "TestSupport.h"
#include "installer/SystemLibraries.h"
#include "shared/Error.h"
#include "shared/UniqueHandle.h"

using namespace Korvane::Testing;
using Korvane::NativeBootstrap::LoadSystemLibraries;
using Korvane::Shared::ErrorKind;

namespace {

struct ModuleTraits {
    using Pointer = HMODULE;
    static Pointer Invalid() noexcept { return nullptr; }
    static void Close(Pointer module) noexcept { ::FreeLibrary(module); }
};
using UniqueModule = Korvane::Shared::UniqueHandle<ModuleTraits>;

// The process's current directory, put back when the object goes.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::wstring& path) {
        previous_.resize(::GetCurrentDirectoryW(0, nullptr));
        previous_.resize(::GetCurrentDirectoryW(static_cast<DWORD>(previous_.size()), previous_.data()));
        if (!::SetCurrentDirectoryW(path.c_str())) ADD_FAILURE() << "cannot enter the directory: " << ::GetLastError();
    }
    ~CurrentDirectory() { ::SetCurrentDirectoryW(previous_.c_str()); }
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    std::wstring previous_;
};

}  // namespace

// A DLL that System32 lacks is refused, even where the plain search finds one
// of its name, and the names before it in the list do not hide the failure.
TEST(SystemLibraries, LoadNothingFromOutsideSystem32) {
    TempDirectory temp;
    const std::wstring name = L"korvane-planted.dll";
    ASSERT_TRUE(::CopyFileW(ToWindowsPath(KORVANE_KEY_PLAIN_MODULE).c_str(), (temp.Path() + L"\\" + name).c_str(),
                            TRUE));
    const CurrentDirectory inside(temp.Path());
    ASSERT_TRUE(UniqueModule(::LoadLibraryW(name.c_str())))
        << "the plain search does not look in the current directory: the case would show nothing";

    const wchar_t* const names[] = {L"winhttp.dll", name.c_str()};
    ExpectErrorCode(ErrorKind::Io, ERROR_MOD_NOT_FOUND, [&] { LoadSystemLibraries(names); });
}
