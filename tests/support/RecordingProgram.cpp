#include "RecordingProgram.h"

#include <windows.h>

#include <sstream>

#include "TestSupport.h"
#include "shared/Text.h"

namespace Korvane::Testing {

std::string RecordingProgramBytes() { return ReadFile(ToWindowsPath(KORVANE_RECORDING_PROGRAM)); }

void InstallRecordingProgram(const std::wstring& path) { WriteFile(path, RecordingProgramBytes()); }

std::optional<StartRecord> WaitForRecord(const std::wstring& programPath) {
    const std::wstring recordPath = programPath + L".started";
    for (int tries = 0; tries < 1000; ++tries) {
        if (::GetFileAttributesW((L"\\\\?\\" + recordPath).c_str()) != INVALID_FILE_ATTRIBUTES) {
            std::istringstream lines(ReadFile(recordPath));
            StartRecord record;
            std::string line;
            std::getline(lines, line);
            record.WorkingDirectory = Shared::Utf8ToWide(line);
            while (std::getline(lines, line)) record.Arguments.push_back(Shared::Utf8ToWide(line));
            return record;
        }
        ::Sleep(10);
    }
    return std::nullopt;
}

}  // namespace Korvane::Testing
