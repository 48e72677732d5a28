/*
 * Starts a recording program through StartProcess and compares the arguments and working directory
 * it noted with those passed in. The child runs on its own, so the successful cases wait for its
 * record before checking.
 */
#include <gtest/gtest.h>

#include <windows.h>


#include "RecordingProgram.h"
#include "TestSupport.h"
#include "installer/Installer.h"
#include "shared/Error.h"
#include "shared/Text.h"

using namespace Korvane::Testing;
using Korvane::NativeBootstrap::Installer::StartProcess;
using Korvane::NativeBootstrap::ProcessStartInfo;
using Korvane::Shared::ErrorKind;

TEST(StartProcess, ChildGetsExactlyTheArgumentsAndTheWorkingDirectory) {
    TempDirectory temp;
    const std::wstring directory = temp.Path() + L"\\with space\\versions\\1.2.3";
    const std::wstring program = directory + L"\\Korvane.Updater.exe";
    InstallRecordingProgram(program);
    // Each of the last arguments tests command-line quoting: a final backslash could escape a
    // closing quote, inner quotes need escaping, and an empty argument vanishes unless it is
    // quoted.
    const std::vector<std::wstring> arguments = {
        L"https://localhost/launch/api/updates", directory + L"\\config\\manifest-public.pem",
        L"C:\\trailing\\", L"-1", L"2147483646", L"say \"hi\"", L""};
    StartProcess({program, directory, arguments});

    const auto record = WaitForRecord(program);
    ASSERT_TRUE(record) << "the program never recorded its start";
    EXPECT_EQ(record->WorkingDirectory, directory);
    EXPECT_EQ(record->Arguments, arguments);
}

TEST(StartProcess, NoArgumentsForTheClient) {
    TempDirectory temp;
    const std::wstring program = temp.Path() + L"\\bin\\Korvane.Client.exe";
    InstallRecordingProgram(program);
    // The working directory differs from the program's own folder, so one derived from the program
    // path would be noticed.
    StartProcess({program, temp.Path(), {}});
    const auto record = WaitForRecord(program);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->WorkingDirectory, temp.Path());
    EXPECT_TRUE(record->Arguments.empty());
}

TEST(StartProcess, MissingProgramIsThePlatformsError) {
    TempDirectory temp;
    // The folder exists and just the file is absent, hence this code and not ERROR_PATH_NOT_FOUND.
    ExpectErrorCode(ErrorKind::Io, ERROR_FILE_NOT_FOUND,
                    [&] { StartProcess({temp.Path() + L"\\missing.exe", temp.Path(), {}}); });
}
