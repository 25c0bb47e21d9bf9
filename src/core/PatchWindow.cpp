#include "PatchWindow.h"

#include "FileSystem.h"
#include "Paths.h"
#include "ProgressRelay.h"
#include "Target.h"

#include <atomic>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace tovrane {

namespace {

bool untouched(const platform::FileStatus& before, const platform::FileStatus& after)
{
    return before.kind == platform::FileKind::Regular && after.kind == before.kind && after.identity == before.identity
        && after.size == before.size && after.modified == before.modified;
}

bool acceptable(const std::string& target, const std::string& requiredFile)
{
    try {
        checkTarget(target, requiredFile);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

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
    accepted_ = {};
    try {
        checkTarget(state_.targetPath, state_.current().requiredFile);
        accepted_ = platform::statusOf(state_.targetPath);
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
    const platform::FileStatus before = platform::statusOf(state_.targetPath);
    // The last step reported is shown, whether the run ends well or not.
    PatchOutcome outcome;
    try {
        outcome = runAnswering(job);
    } catch (...) {
        view_.showProgress();
        // A run that left the target as it was (the game held it, say)
        // leaves the window where the player can do what its message says:
        // pick again, or patch again while the target is still one the
        // package takes. After a change the window stays as it is.
        // A target the game still holds cannot be read to check it again:
        // unchanged since Browse... accepted it, it is the one accepted.
        const platform::FileStatus after = platform::statusOf(state_.targetPath);
        if (!closeAfterRun_ && untouched(before, after)) {
            view_.enableBrowse(true);
            view_.enablePatch(untouched(accepted_, after)
                              || acceptable(state_.targetPath, state_.current().requiredFile));
        }
        throw;
    }
    view_.showProgress();
    view_.enableBrowse(true);
    view_.setStatus(doneText(outcome));
}

PatchOutcome PatchWindow::runAnswering(const PatchJob& job)
{
    ProgressRelay relay;
    std::vector<std::string> names;
    PatchOutcome outcome;
    std::exception_ptr failure;
    std::atomic<bool> finished{false};
    const auto run = [&] {
        try {
            outcome = runPatch(job, names, relay);
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
    };
    running_ = true;
    ShownProgress window(view_.progress());
    const auto handOn = [&] {
        relay.deliverTo(window);
        view_.showProgress();
    };
    std::optional<std::thread> runner;
    try {
        runner.emplace(run);
    } catch (const std::system_error&) {
        // No thread to be had: the run goes on this one, and the window
        // answers where the run lets it.
    }
    if (runner) {
        try {
            view_.whileRunning([&] { return finished.load(); }, handOn);
        } catch (...) {
            runner->join();
            running_ = false;
            throw;
        }
        // Told to end, the program still waits for the run.
        runner->join();
    } else {
        try {
            outcome = runPatch(job, names, window);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    running_ = false;
    handOn();
    state_.patchList = std::move(names);
    if (closeAfterRun_)
        closeDown(state_);
    if (failure)
        std::rethrow_exception(failure);
    return outcome;
}

void PatchWindow::closing()
{
    if (running_) {
        closeAfterRun_ = true;
        return;
    }
    closeDown(state_);
}

} // namespace tovrane
