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
            // Whole once it ends with its last line break. Under Wine the
            // stand-in's rename holds the new name open for a moment, and a
            // read in that moment gets nothing: it is tried again.
            const std::string text = ReadFile(recordPath);
            if (text.empty() || text.back() != '\n') {
                ::Sleep(10);
                continue;
            }
            std::istringstream lines(text);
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
