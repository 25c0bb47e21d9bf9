#pragma once

#include "AboutWindow.h"
#include "Platform.h"
#include "Widgets.h"

#include <QDialog>
#include <QLabel>

#include <array>

// The modal About box in Qt; what it shows and does is the core's AboutWindow.
class TAboutdialog : public QDialog, private tovrane::AboutView {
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
    template <class Handler> void guarded(Handler&& handler) { about_.guarded(handler); }

    // AboutView
    void setLibraryCredit(const std::string& text) override;
    void setCreditLine(std::size_t line, const std::string& text) override;
    void setLink(const std::string& text) override;
    std::string link() const override;
    void clearSiteLabel() override;
    std::optional<tovrane::Rect> mainWindowFrame() const override;
    tovrane::Size outerSize() const override;
    void moveTo(tovrane::Point at) override;
    void closeDialog() override;

    tovrane::AboutWindow about_;
    QWidget* mainWindow_;
};
