#pragma once

// The undo window in Win32, beside the mod's window in a Windows bundle:
// native controls at the Linux window's places, wired to the core's
// PlayerUndo, which decides what every handler does.

#include "Controls.h"
#include "PlayerUndo.h"
#include "RunProgress.h"
#include "Win32Desktop.h"

#include <windows.h>

#include <string>

class UndoWindow : private tovrane::PlayerUndoView {
public:
    static constexpr int DesignWidth = 393;
    static constexpr int DesignHeight = 151;

    UndoWindow(const std::string& programPath, Win32Desktop& desktop);
    ~UndoWindow();
    UndoWindow(const UndoWindow&) = delete;
    UndoWindow& operator=(const UndoWindow&) = delete;

    // Shows the window and runs the message loop until it is closed.
    int run();

private:
    enum Id { TexId = 100, RunId, StatusId, ProId, BrowseId, UndoId, ExitId };

    template <class Owner> friend LRESULT CALLBACK ownedProcedure(HWND, UINT, WPARAM, LPARAM);
    LRESULT handle(UINT message, WPARAM w, LPARAM l);
    void command(int id);
    template <class Handler> void guarded(Handler&& handler) { tovrane::runGuarded(desktop_, caption_, handler); }

    // PlayerUndoView
    void showRun(const std::string& text) override;
    void showStatus(const std::string& text) override;
    void enableUndo(bool enabled) override;
    void enableBrowse(bool enabled) override;

    Win32Desktop& desktop_;
    std::string caption_;
    tovrane::PlayerUndo undo_;
    HFONT font_ = nullptr;
    HWND window_ = nullptr;
    HWND tex_ = nullptr, run_ = nullptr, status_ = nullptr, pro_ = nullptr;
    HWND browse_ = nullptr, undoButton_ = nullptr, exit_ = nullptr;
    RunProgress progress_;
    KeptFocus focus_;
    // An undo is never cut short: closing during one waits for its end.
    bool undoing_ = false;
    bool closeAfterUndo_ = false;
};
