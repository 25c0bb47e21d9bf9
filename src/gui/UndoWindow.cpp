/*
 * Builds the undo window and connects its buttons to undo_, which decides what happens. A click
 * goes through guarded() to a handler and on to undo_, which answers through the private
 * PlayerUndoView methods by setting texts and switching buttons. The status label has two writers,
 * progress_ during an undo and showStatus(), so showStatus() lets progress_ finish first.
 */
#include "UndoWindow.h"

#include "Geometry.h"
#include "Paths.h"

// undo_ receives this view before any control exists, so it must not call the view until start().
TUndoForm::TUndoForm(const std::string& programPath, Platform platform, QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                  | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      platform_(platform), caption_(tovrane::applicationTitle(programPath)), undo_(*this)
{
    setCaption(this, tovrane::PlayerUndoTitle);
    setWindowIcon(programIcon());
    setFont(classicFont());
    setFixedSize(DesignWidth, DesignHeight);

    tex = new QLabel(this);
    tex->setGeometry(8, 8, 381, 33);
    tex->setWordWrap(true);
    tex->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setLabelText(tex, tovrane::PlayerUndoIntro);

    run = new QLabel(this);
    run->setGeometry(8, 46, 381, 33);
    run->setWordWrap(true);
    run->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A title is shown as written: an "&" in it underlines nothing.
    run->setTextFormat(Qt::PlainText);

    status = new QLabel(this);
    status->setGeometry(8, 84, 381, 17);
    status->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    pro = new QProgressBar(this);
    pro->setGeometry(8, 104, 381, 9);
    pro->setRange(0, 100);
    pro->setValue(0);
    pro->setTextVisible(false);
    pro->setFocusPolicy(Qt::NoFocus);
    // Has to exist before undo_.start(), since showStatus() uses it unchecked.
    progress_ = std::make_unique<WindowProgress>(status, pro);

    Browse = new PushButton("Browse...", this);
    Browse->setGeometry(8, 120, 65, 25);
    Undo = new PushButton("Undo !", this);
    Undo->setGeometry(80, 120, 65, 25);
    Exit = new PushButton("Exit", this);
    Exit->setGeometry(316, 120, 73, 25);
    for (QPushButton* b : {Browse, Undo, Exit}) {
        b->setAutoDefault(false);
        b->setDefault(false);
        b->setFocusPolicy(Qt::StrongFocus);
    }
    setTabOrder(Browse, Undo);
    setTabOrder(Undo, Exit);

    connect(Browse, &QPushButton::clicked, this, [this] { guarded([this] { BrowseClick(); }); });
    connect(Undo, &QPushButton::clicked, this, [this] { guarded([this] { UndoClick(); }); });
    connect(Exit, &QPushButton::clicked, this, [this] { guarded([this] { ExitClick(); }); });

    undo_.start();
    // A disabled button takes no focus, so this follows whatever start() switches on or off.
    Browse->setFocus();
}

void TUndoForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Centred once, when the frame's size is known; afterwards it stays
    // where the player moves it.
    if (!placed_) {
        placed_ = true;
        const tovrane::Size screen = platform_.screen.primarySize();
        // Measured with the frame because move() places the frame's corner; the fixed 393 by 151
        // leaves out the title bar.
        const QSize outer = frameGeometry().size();
        const tovrane::Point at = tovrane::centredOnScreen(outer.width(), outer.height(), screen.width, screen.height);
        move(at.x, at.y);
    }
}

void TUndoForm::BrowseClick()
{
    // The prompt is built from the current target path. A cancelled prompt gives nullopt, which is
    // passed on as it is, so picked() has to accept it.
    undo_.picked(platform_.files.askOpen(tovrane::targetPrompt(undo_.targetPath())));
}

void TUndoForm::UndoClick()
{
    // The last step reported stays on screen when the undo is refused.
    try {
        undo_.undo(*progress_);
    } catch (...) {
        progress_->show();
        // Thrown on so that the guard around the click still gets the error; a direct caller of
        // UndoClick() has to catch it.
        throw;
    }
}

void TUndoForm::ExitClick()
{
    // Takes the same way as the window's close box, through a close event.
    close();
}

void TUndoForm::showRun(const std::string& text)
{
    // Bypasses setLabelText() on purpose of the plain format: "Rock & Roll" keeps its "&", where
    // the ampersand rule would drop it and underline the blank. The bytes are read as UTF-8.
    run->setText(QString::fromStdString(text));
}

void TUndoForm::showStatus(const std::string& text)
{
    // What the undo reported last comes first, so that this text stays.
    progress_->show();
    // Unlike the run text, this one follows the ampersand rule, so "&&" shows one "&", and bytes
    // that are not valid UTF-8 are read as Windows-1252.
    setLabelText(status, fromSettings(text));
}

void TUndoForm::enableUndo(bool enabled)
{
    // A disabled button emits no clicked(), so UndoClick() cannot be reached from the window then.
    Undo->setEnabled(enabled);
}

void TUndoForm::enableBrowse(bool enabled)
{
    Browse->setEnabled(enabled);
}
