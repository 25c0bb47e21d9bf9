#pragma once

// The main window, the one a mod's players see: start-up from the package
// beside the program, the pick of the game's archive, the patch run, and
// closing. Every decision of that window lives here, so that each toolkit's
// front end only wires its controls to a PatchWindowView and enters each
// handler through guarded().

#include "Desktop.h"
#include "FileSystem.h"
#include "PatchRun.h"
#include "Startup.h"

#include <functional>
#include <string>

namespace tovrane {

// The window as its handlers change it. Texts are the settings' raw bytes
// (StartupView's) or the program's own messages.
class PatchWindowView : public StartupView {
public:
    virtual void setStatus(const std::string& text) = 0;
    virtual void enablePatch(bool enabled) = 0;
    virtual void enableBrowse(bool enabled) = 0;
    virtual void closeWindow() = 0;
    // The About dialog, modal.
    virtual void showAbout() = 0;
    // The status line and bar as a run reports to them, and a call that
    // puts what was reported last on screen.
    virtual PatchProgress& progress() = 0;
    virtual void showProgress() = 0;
    // Keeps the window answering, and calls tick about every 15 ms, until
    // finished() holds or the program is told to end.
    virtual void whileRunning(const std::function<bool()>& finished, const std::function<void()>& tick) = 0;
};

class PatchWindow {
public:
    PatchWindow(std::string programPath, PatchWindowView& view, Desktop desktop);

    AppState& state() { return state_; }
    const AppState& state() const { return state_; }
    // Every error box's caption: the program's title.
    const std::string& caption() const { return caption_; }

    // Runs a handler; what leaves it goes to the error box.
    template <class Handler> void guarded(Handler&& handler) { runGuarded(desktop_.errors, caption_, handler); }

    // Start-up, once, when the window is first shown (FormCreate).
    void create();
    // The mouse moved over the window's free surface, over no control.
    void mouseOverFreeSurface();
    void exitClicked();
    void aboutClicked();
    void browseClicked();
    void patchClicked();
    // The window closes, however it is closed (FormClose). During a run the
    // closing waits for the run's end: the run may work in the folder that
    // the closing removes.
    void closing();
    bool running() const { return running_; }

private:
    // Runs job on a thread of its own while the window keeps answering;
    // rethrows what the run raised.
    PatchOutcome runAnswering(const PatchJob& job);

    PatchWindowView& view_;
    Desktop desktop_;
    AppState state_;
    std::string caption_;
    bool running_ = false;
    bool closeAfterRun_ = false;
    // The picked target as it was when Browse... accepted it.
    platform::FileStatus accepted_;
};

} // namespace tovrane
