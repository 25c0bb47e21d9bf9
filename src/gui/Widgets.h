#pragma once

// Small pieces the two windows share: label texts with the ampersand rule,
// captions shown as written, the prompt for a target archive, buttons that Enter presses, a clickable link
// label, the classic font, and the one guard through which every handler is
// entered.

#include "Platform.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include <exception>
#include <string>

// Settings texts are 8-bit: UTF-8 when valid, else Windows-1252.
QString fromSettings(const std::string& bytes);

// A label text shown by the ampersand rule: "&x" draws x underlined, "&&"
// draws one "&", a lone trailing "&" draws nothing.
QString mnemonicHtml(const QString& text);

// Sets a label's text by the ampersand rule; labelText() gives it back unaltered.
void setLabelText(QLabel* label, const QString& text);
QString labelText(const QLabel* label);

// Sets a window's caption to exactly the given text, as the window manager
// sees it: Qt's modified-marker placeholder "[*]" stays text, and an empty
// caption stays empty on X11, where Qt would name the window after the
// program.
void setCaption(QWidget* window, const QString& caption);

// The prompt that asks for a game's archive, opened on the one picked last.
FilePromptOptions targetPrompt(const std::string& lastTarget);

// The classic dialog font, with the platform's fallback when it is missing.
QFont classicFont();

// The program's icon, drawn at 16, 32 and 48 pixels: an arrow into an archive.
QIcon programIcon();

// A push button that Enter presses too, as on the classic desktop, when it has the focus.
class PushButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class LinkLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// Runs a handler; an exception that leaves it is shown in the error box,
// and the program goes on.
template <class Handler>
void runGuarded(ErrorBox& errors, const QString& caption, Handler&& handler);

void showException(ErrorBox& errors, const QString& caption, const std::exception* e);

template <class Handler>
void runGuarded(ErrorBox& errors, const QString& caption, Handler&& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        showException(errors, caption, &e);
    } catch (...) {
        showException(errors, caption, nullptr);
    }
}
