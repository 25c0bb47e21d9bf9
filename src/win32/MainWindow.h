#pragma once

// The main window in Win32: native controls at the design's places, wired
// to the core's PatchWindow, which decides what every handler does.

#include "PatchWindow.h"
#include "Win32Desktop.h"

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

class AboutDialog;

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

class MainWindow : private tovrane::PatchWindowView {
public:
    static constexpr int DesignWidth = 333;
    static constexpr int DesignHeight = 111;

    MainWindow(std::string programPath, Win32Desktop& desktop);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HWND handle() const { return window_; }
    void setAboutDialog(AboutDialog* about) { about_ = about; }
    tovrane::AppState& state() { return logic_.state(); }
    // Shows the window and runs the message loop until it is closed.
    int run();

private:
    enum Id { TexId = 100, StatusId, PicId, ProId, ExitId, PatchId, BrowseId, AboutId };

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT handle(UINT message, WPARAM w, LPARAM l);
    void command(int id);

    // PatchWindowView
    void setText(const std::string& text) override;
    void setTitle(const std::string& title) override;
    void showBanner(const tovrane::Picture& picture, int height) override;
    void centre() override;
    void setStatus(const std::string& text) override;
    void enablePatch(bool enabled) override;
    void enableBrowse(bool enabled) override;
    void closeWindow() override;
    void showAbout() override;
    tovrane::PatchProgress& progress() override { return progress_; }
    void showProgress() override { progress_.show(); }
    void whileRunning(const std::function<bool()>& finished, const std::function<void()>& tick) override;

    Win32Desktop& desktop_;
    tovrane::PatchWindow logic_;
    AboutDialog* about_ = nullptr;
    HFONT font_ = nullptr;
    HBITMAP banner_ = nullptr;
    HWND window_ = nullptr;
    HWND tex_ = nullptr, status_ = nullptr, pic_ = nullptr, pro_ = nullptr;
    HWND exit_ = nullptr, patch_ = nullptr, browse_ = nullptr, button1_ = nullptr;
    bool started_ = false;
    RunProgress progress_;
};

// Lets pending input through: the messages waiting now, no more. False once
// the program is told to end (the quit message stays for the main loop).
bool pumpMessages();
