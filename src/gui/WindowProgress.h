#pragma once

// A run's progress as a window shows it: a status label and a bar, changed
// on screen at a pace the eye can follow. The main window and the undo
// window both run inside a click.

#include "PatchRun.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QString>

class WindowProgress : public tovrane::PatchProgress {
public:
    WindowProgress(QLabel* status, QProgressBar* bar) : status_(status), bar_(bar) {}

    void setMaximum(int maximum) override;
    void setStatus(const std::string& text) override;
    void step() override;
    void idle() override;
    // Puts the run's latest status and position on screen.
    void show();

private:
    QLabel* status_;
    QProgressBar* bar_;
    // What the run reported last: thousands of small entries can pass in a second.
    QString pendingStatus_;
    bool statusChanged_ = false;
    int pendingValue_ = 0;
    QElapsedTimer sinceShown_;
    static constexpr qint64 PaintIntervalMs = 15;
};
