#pragma once

#include "Platform.h"
#include "PlayerUndo.h"
#include "Widgets.h"
#include "WindowProgress.h"

#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include <memory>

// The undo window that a bundle carries beside the mod's window. It only
// wires its controls: what they say and when they work is PlayerUndo's.
class TUndoForm : public QWidget, private tovrane::PlayerUndoView {
    Q_OBJECT
public:
    static constexpr int DesignWidth = 393;
    static constexpr int DesignHeight = 151;

    TUndoForm(const std::string& programPath, Platform platform, QWidget* parent = nullptr);

    QLabel* tex;
    QLabel* run;
    QLabel* status;
    QProgressBar* pro;
    PushButton* Browse;
    PushButton* Undo;
    PushButton* Exit;

    // Handlers, each entered through the error-box guard.
    void BrowseClick();
    void UndoClick();
    void ExitClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    template <class Handler> void guarded(Handler&& handler)
    {
        tovrane::runGuarded(platform_.errors, caption_, handler);
    }

    // PlayerUndoView
    void showRun(const std::string& text) override;
    void showStatus(const std::string& text) override;
    void enableUndo(bool enabled) override;
    void enableBrowse(bool enabled) override;

    Platform platform_;
    std::string caption_;
    tovrane::PlayerUndo undo_;
    std::unique_ptr<WindowProgress> progress_;
    bool placed_ = false;
};
