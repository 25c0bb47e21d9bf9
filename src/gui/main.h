#pragma once

#include "PatchRun.h"
#include "Platform.h"
#include "Startup.h"
#include "Widgets.h"
#include "WindowProgress.h"

#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include <memory>

class TAboutdialog;

// The main window. Its handlers keep to wiring: start-up, the patch run and
// their rules live in the core; this class shows what they produce.
class TForm1 : public QWidget, private tovrane::StartupView {
    Q_OBJECT
public:
    static constexpr int DesignWidth = 333;
    static constexpr int DesignHeight = 111;
    static constexpr QPoint DesignPosition{332, 257};

    TForm1(std::string programPath, Platform platform, QWidget* parent = nullptr);

    void setAboutDialog(TAboutdialog* dialog) { about_ = dialog; }
    tovrane::AppState& state() { return state_; }
    const tovrane::AppState& state() const { return state_; }
    QString applicationTitle() const { return appTitle_; }

    // Controls, named as the window's designer named them.
    QLabel* tex;
    QLabel* status;
    QLabel* Pic;
    QProgressBar* pro;
    PushButton* Exit;
    PushButton* Patch;
    PushButton* Browse;
    PushButton* Button1;

    // Handlers, each entered through the error-box guard.
    void FormCreate();
    void FormMouseMove(const QPoint& pos);
    void ExitClick();
    void Button1Click();
    void BrowseClick();
    void PatchClick();
    void FormClose();

protected:
    void showEvent(QShowEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    template <class Handler>
    void guarded(Handler&& handler) { runGuarded(platform_.errors, appTitle_, handler); }

    // StartupView
    void setText(const std::string& text) override;
    void setTitle(const std::string& title) override;
    void showBanner(const tovrane::Picture& picture, int height) override;
    void centre() override;

    Platform platform_;
    tovrane::AppState state_;
    QString appTitle_;
    TAboutdialog* about_ = nullptr;
    bool started_ = false;
    std::unique_ptr<WindowProgress> progress_;
};
