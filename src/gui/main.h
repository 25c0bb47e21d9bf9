/*
 * Declares a widget that serves as the view of its own window_ member. The private base keeps
 * other code from calling the view methods on the form, while the constructor may still hand *this
 * to window_. The controls are children of the form, so Qt deletes them with it.
 */
#pragma once

#include "PatchWindow.h"
#include "Platform.h"
#include "Widgets.h"
#include "WindowProgress.h"

#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include <memory>

class TAboutdialog;

// The main window in Qt. Its handlers only wire: what each one decides is
// the core's PatchWindow; this class shows what it produces.
class TForm1 : public QWidget, private tovrane::PatchWindowView {
    Q_OBJECT
public:
    // The size before any banner; showBanner adds to the height.
    static constexpr int DesignWidth = 333;
    static constexpr int DesignHeight = 111;
    static constexpr QPoint DesignPosition{332, 257};

    TForm1(std::string programPath, Platform platform, QWidget* parent = nullptr);

    // The dialog is not owned. It is set after construction because the dialog itself is built
    // from this form's state().
    void setAboutDialog(TAboutdialog* dialog) { about_ = dialog; }
    tovrane::AppState& state() { return window_.state(); }
    const tovrane::AppState& state() const { return window_.state(); }
    QString applicationTitle() const { return QString::fromStdString(window_.caption()); }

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
    template <class Handler> void guarded(Handler&& handler) { window_.guarded(handler); }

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
    // Valid only once the constructor body has created progress_.
    tovrane::PatchProgress& progress() override { return *progress_; }
    void showProgress() override;
    void whileRunning(const std::function<bool()>& finished, const std::function<void()>& tick) override;

    Platform platform_;
    // Constructed before the controls exist, so its constructor must not call the view it
    // receives.
    tovrane::PatchWindow window_;
    TAboutdialog* about_ = nullptr;
    bool started_ = false;
    // Destroyed before the QWidget base deletes the label and bar it points to.
    std::unique_ptr<WindowProgress> progress_;
};
