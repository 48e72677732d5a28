#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Korvane::Testing {

// What the recording program wrote when it was started.
struct StartRecord {
    std::wstring WorkingDirectory;
    std::vector<std::wstring> Arguments;
};

// The recording program, built for the tests, copied to `path`.
void InstallRecordingProgram(const std::wstring& path);
std::string RecordingProgramBytes();

// The record of the program at `path`, once it has started and written it;
// none after a few seconds.
std::optional<StartRecord> WaitForRecord(const std::wstring& programPath);

}  // namespace Korvane::Testing
