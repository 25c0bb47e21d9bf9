#include "PatchWindow.h"

#include "Paths.h"
#include "Target.h"

namespace tovrane {

PatchWindow::PatchWindow(std::string programPath, PatchWindowView& view, Desktop desktop)
    : view_(view), desktop_(desktop), caption_(applicationTitle(programPath))
{
    state_.programPath = std::move(programPath);
}

void PatchWindow::create()
{
    runStartup(state_, view_);
}

void PatchWindow::mouseOverFreeSurface()
{
    // In the failure mode the window goes as soon as the mouse crosses it.
    if (state_.startFailed)
        view_.closeWindow();
}

void PatchWindow::exitClicked()
{
    view_.closeWindow();
}

void PatchWindow::aboutClicked()
{
    view_.showAbout();
}

void PatchWindow::browseClicked()
{
    // Without a loaded package there is nothing a target could be checked against.
    if (!state_.settings && state_.settingsRefused)
        throw ESettingsRefused();
    if (!state_.settings)
        throw ENoPackage();

    const std::optional<std::string> chosen = desktop_.files.askOpen(targetPrompt(state_.targetPath));
    if (!chosen) {
        view_.enablePatch(false);
        view_.setStatus({});
        return;
    }
    state_.targetPath = *chosen;
    try {
        checkTarget(state_.targetPath, state_.setting("RequiredFile"));
    } catch (...) {
        view_.enablePatch(false);
        view_.setStatus({});
        throw;
    }
    view_.enablePatch(true);
    view_.setStatus(readyStatus(state_.targetPath));
}

void PatchWindow::patchClicked()
{
    PatchJob job{state_.packagePath, state_.targetPath, state_.imageEntry, runTemporaryPath(state_.filesBase)};
    job.undoRecord = windowUndoRecord(state_);
    setWindowChoices(state_, job);
    view_.enableBrowse(false);
    view_.enablePatch(false);
    // The last step reported is shown, whether the run ends well or not.
    PatchOutcome outcome;
    try {
        outcome = runPatch(job, state_.patchList, view_.progress());
    } catch (...) {
        view_.showProgress();
        throw;
    }
    view_.showProgress();
    view_.enableBrowse(true);
    view_.setStatus(doneText(outcome));
}

void PatchWindow::closing()
{
    closeDown(state_);
}

} // namespace tovrane
