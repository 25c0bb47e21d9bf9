#pragma once

// Small pieces the Qt windows share: label texts with the ampersand rule,
// captions shown as written, buttons that Enter presses, a clickable link
// label, the classic font and the program's icon.

#include "Platform.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include <string>

// Settings texts are 8-bit: UTF-8 when valid, else Windows-1252.
QString fromSettings(const std::string& bytes);

// A label text shown by the ampersand rule: "&x" draws x underlined, "&&"
// draws one "&", a lone trailing "&" draws nothing.
QString mnemonicHtml(const QString& text);

// Sets a label's text by the ampersand rule; labelText() gives it back unaltered.
void setLabelText(QLabel* label, const QString& text);
// A settings text in the lines where the Windows label breaks it, which
// the text check counts (TextFit.h), for a label that does not wrap.
void setTextLines(QLabel* label, const std::string& settingsText);
QString labelText(const QLabel* label);

// Sets a window's caption to exactly the given text, as the window manager
// sees it: Qt's modified-marker placeholder "[*]" stays text, and an empty
// caption stays empty on X11, where Qt would name the window after the
// program.
void setCaption(QWidget* window, const QString& caption);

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
