#pragma once

// The main window in Win32: native controls at the design's places, wired
// to the core's PatchWindow, which decides what every handler does.

#include "Controls.h"
#include "PatchWindow.h"
#include "RunProgress.h"
#include "Win32Desktop.h"

#include <windows.h>

#include <functional>
#include <string>

class AboutDialog;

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
    // Shows the window, writes a PNG of its client area at path once it is
    // drawn, and closes it; false when the file cannot be written.
    bool screenshot(const std::string& path);

private:
    enum Id { TexId = 100, StatusId, PicId, ProId, ExitId, PatchId, BrowseId, AboutId };

    static constexpr UINT_PTR RunTimer = 1;

    template <class Owner> friend LRESULT CALLBACK ownedProcedure(HWND, UINT, WPARAM, LPARAM);
    LRESULT handle(UINT message, WPARAM w, LPARAM l);
    void command(int id);
    // Hands the running run's progress to the screen, once at a time.
    void tick();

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
    KeptFocus focus_;
    const std::function<void()>* runTick_ = nullptr;
    bool ticking_ = false;
};
