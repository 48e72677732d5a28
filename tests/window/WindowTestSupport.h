#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include "ProgramWindow.h"

namespace Korvane::Testing {

// Dispatches every message that arrives on this thread for `milliseconds`.
void PumpMessages(DWORD milliseconds);

// Takes a posted quit message off this thread's queue, if there is one.
bool TakeQuitMessage(WPARAM& exitCode);

// The window state as the program starts, and the windows as Main makes them;
// the windows go and the queue is emptied when the test ends.
class BootstrapWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Destroys the windows of the last CreateWindows and makes new ones.
    void RecreateWindows();
};

}  // namespace Korvane::Testing
