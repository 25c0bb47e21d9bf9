#pragma once

// What the Win32 windows show of a run or an undo while it goes on, and the
// message pumping that keeps them answering meanwhile.

#include "PatchProgress.h"

#include <windows.h>

#include <chrono>
#include <string>

// A run's progress as the window shows it: the status label and the bar.
// The run happens inside a click, as in the Qt window: what it reports
// reaches the screen, and input is let through, at most every PaintInterval.
class RunProgress : public tovrane::PatchProgress {
public:
    void attach(HWND status, HWND bar)
    {
        status_ = status;
        bar_ = bar;
    }
    void setMaximum(int maximum) override;
    void setStatus(const std::string& text) override;
    void step() override;
    void idle() override;
    // Puts the run's latest status and position on screen.
    void show();

private:
    HWND status_ = nullptr;
    HWND bar_ = nullptr;
    int maximum_ = 100;
    int pendingValue_ = 0;
    std::wstring pendingStatus_;
    bool statusChanged_ = false;
    bool shownOnce_ = false;
    std::chrono::steady_clock::time_point shown_{};
    static constexpr std::chrono::milliseconds PaintInterval{15};
};

// Lets pending input through: the messages waiting now, no more. False once
// the program is told to end (the quit message stays for the main loop).
bool pumpMessages();

// The program's message loop, until the quit message; its exit code.
int runMessageLoop();
