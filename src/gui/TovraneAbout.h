#pragma once

#include "Platform.h"
#include "Startup.h"
#include "Widgets.h"

#include <QDialog>
#include <QLabel>

#include <array>

// The modal About box: credit lines and web address from the settings, the
// author's line and the archive library's credit with its version.
class TAboutdialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int DesignWidth = 305;
    static constexpr int DesignHeight = 199;

    // mainWindow is the window the dialog centres itself over at every showing.
    TAboutdialog(const tovrane::AppState& state, Platform platform, QWidget* mainWindow);

    PushButton* Button1;
    QLabel* Label1;
    LinkLabel* Label3;
    QLabel* SFMPQCREDIT;
    QLabel* Label5;
    std::array<QLabel*, 6> l;

    void OnCreated();
    void FormShow();
    void Label3Click();
    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    template <class Handler>
    void guarded(Handler&& handler);

    const tovrane::AppState& state_;
    Platform platform_;
    QWidget* mainWindow_;
};
