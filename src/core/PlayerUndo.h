#pragma once

// The undo window that players get beside a mod's window: they pick the
// game's archive, read which recorded run an undo would take out, and take
// it out. Every decision of that window lives here, so that each toolkit's
// front end only wires its controls to a PlayerUndoView.

#include "PatchRun.h"
#include "UndoRecord.h"

#include <optional>
#include <string>

namespace tovrane {

inline constexpr const char* PlayerUndoTitle = "MPQ tovrane undo";

// The window's text above its controls.
inline constexpr const char* PlayerUndoIntro =
    "Takes the last installed mod back out of a game's archive.\nPress \"Browse...\" to pick that archive.";

inline constexpr const char* NothingToUndoText = "There is no recorded run to undo in this archive.";
inline constexpr const char* StaleRecordText =
    "This archive looks replaced or restored since the last recorded run: there is nothing to undo.";
inline constexpr const char* UndoneText = "Undone.";

// The line that names the run an undo takes out.
std::string takesOutText(const UndoRecord& record);

class PlayerUndoView {
public:
    virtual ~PlayerUndoView() = default;
    // What an undo of the picked archive would do.
    virtual void showRun(const std::string& text) = 0;
    virtual void showStatus(const std::string& text) = 0;
    virtual void enableUndo(bool enabled) = 0;
    virtual void enableBrowse(bool enabled) = 0;
};

class PlayerUndo {
public:
    explicit PlayerUndo(PlayerUndoView& view) : view_(view) {}

    // Puts the view in its state before anything is picked.
    void start();
    // Where the prompt opens: the archive picked last.
    const std::string& targetPath() const { return target_; }
    // The player picked an archive, or cancelled the prompt (nothing).
    // Raises what reading its records raises, leaving nothing to undo.
    void picked(const std::optional<std::string>& target);
    // Takes the newest recorded run out of the picked archive; raises what
    // undoLastRun raises (UndoRun.h).
    void undo(PatchProgress& progress);

private:
    // Reads the picked archive's records and says what an undo would do.
    void describe();

    PlayerUndoView& view_;
    std::string target_;
    bool runToUndo_ = false;
};

} // namespace tovrane
