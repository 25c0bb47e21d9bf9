/*
 * Builds the main window and carries traffic both ways between Qt and window_. Clicks, mouse
 * movement, the first showing and closing pass through guarded() into window_, and the view
 * methods change labels, buttons and geometry in return. The constructor lays everything out at
 * fixed coordinates, which showBanner later shifts down. A long job can keep the window alive
 * through whileRunning, which runs a nested event loop on the same thread.
 */
#include "main.h"

#include "Geometry.h"
#include "TovraneAbout.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QTimer>

TForm1::TForm1(std::string programPath, Platform platform, QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                  | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      platform_(platform), window_(std::move(programPath), *this, platform)
{
    setWindowTitle("Form1");
    setWindowIcon(programIcon());
    setFont(classicFont());
    setFixedSize(DesignWidth, DesignHeight);
    move(DesignPosition);
    // Movement over the free surface matters in the failure mode.
    setMouseTracking(true);

    tex = new QLabel(this);
    tex->setGeometry(8, 8, 321, 33);
    // The lines come broken (setText).
    tex->setWordWrap(false);
    tex->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setLabelText(tex, "tex");

    status = new QLabel(this);
    status->setGeometry(8, 40, 321, 17);
    status->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    Pic = new QLabel(this);
    Pic->setGeometry(8, 0, 320, 9);
    Pic->setAlignment(Qt::AlignCenter);

    pro = new QProgressBar(this);
    pro->setGeometry(8, 64, 321, 9);
    pro->setRange(0, 100);
    pro->setValue(0);
    pro->setTextVisible(false);
    // Keeps plain pointers to the label and the bar, so both must exist by now.
    progress_ = std::make_unique<WindowProgress>(status, pro);

    Exit = new PushButton("Exit", this);
    Exit->setGeometry(256, 80, 73, 25);
    Patch = new PushButton("Patch !", this);
    Patch->setGeometry(80, 80, 65, 25);
    // Stays off until enablePatch(true) is called.
    Patch->setEnabled(false);
    Browse = new PushButton("Browse...", this);
    Browse->setGeometry(8, 80, 65, 25);
    Button1 = new PushButton("About...", this);
    Button1->setGeometry(184, 80, 65, 25);
    for (QPushButton* b : {Exit, Patch, Browse, Button1}) {
        b->setAutoDefault(false);
        b->setDefault(false);
        b->setFocusPolicy(Qt::StrongFocus);
    }
    // Each call links one pair, so the pairs must come in sequence to form the chain Exit, Patch,
    // Browse, Button1.
    setTabOrder(Exit, Patch);
    setTabOrder(Patch, Browse);
    setTabOrder(Browse, Button1);
    pro->setFocusPolicy(Qt::NoFocus);
    Exit->setFocus();

    // Each slot enters through guarded() because Qt does not support exceptions passing through
    // its signal delivery.
    connect(Exit, &QPushButton::clicked, this, [this] { guarded([this] { ExitClick(); }); });
    connect(Button1, &QPushButton::clicked, this, [this] { guarded([this] { Button1Click(); }); });
    connect(Browse, &QPushButton::clicked, this, [this] { guarded([this] { BrowseClick(); }); });
    connect(Patch, &QPushButton::clicked, this, [this] { guarded([this] { PatchClick(); }); });
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Start-up runs once, at the first showing, before the window is drawn.
    if (!started_) {
        // Set before FormCreate, so that a second show event arriving during start-up, or after it
        // failed, does not run it again.
        started_ = true;
        guarded([this] { FormCreate(); });
        Exit->setFocus();
    }
}

void TForm1::FormCreate()
{
    window_.create();
}

void TForm1::setText(const std::string& text)
{
    setTextLines(tex, text);
}

void TForm1::setTitle(const std::string& title)
{
    setCaption(this, fromSettings(title));
}

// Makes room for a picture above the controls. The shift is relative to where they stand, so calls
// add up: with height 60 the bar goes from y 64 to 124 and the window from 111 to 171 high, and a
// second call would move them again.
void TForm1::showBanner(const tovrane::Picture& picture, int height)
{
    if (picture.width > 0 && picture.height > 0) {
        // The image only refers to the picture's bytes, which must stay alive until the pixmap is
        // made. Rows are packed at three bytes a pixel; without the explicit row length Qt would
        // expect padding to four bytes, 964 instead of 963 for a width of 321.
        QImage image(picture.rgb.data(), picture.width, picture.height, picture.width * 3, QImage::Format_RGB888);
        Pic->setPixmap(QPixmap::fromImage(image));
    }
    Pic->setGeometry(Pic->x(), Pic->y(), Pic->width(), height);
    for (QWidget* w : std::initializer_list<QWidget*>{tex, status, Browse, pro, Patch, Button1, Exit})
        w->move(w->x(), w->y() + height);
    setFixedSize(width(), this->height() + height);
}

void TForm1::centre()
{
    const tovrane::Size screen = platform_.screen.primarySize();
    // The frame counts the title bar and borders, which Qt knows only once the window has been
    // shown.
    const QSize outer = frameGeometry().size();
    const tovrane::Point at = tovrane::centredOnScreen(outer.width(), outer.height(), screen.width, screen.height);
    move(at.x, at.y);
}

void TForm1::mouseMoveEvent(QMouseEvent* event)
{
    guarded([&] { FormMouseMove(event->position().toPoint()); });
    QWidget::mouseMoveEvent(event);
}

void TForm1::FormMouseMove(const QPoint& pos)
{
    // Only the free surface counts: movement over a label, the picture or a
    // button belongs to that control.
    if (childAt(pos) == nullptr)
        window_.mouseOverFreeSurface();
}

void TForm1::ExitClick()
{
    window_.exitClicked();
}

void TForm1::Button1Click()
{
    window_.aboutClicked();
}

void TForm1::BrowseClick()
{
    window_.browseClicked();
}

void TForm1::PatchClick()
{
    window_.patchClicked();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // Runs before the base class accepts the event, and its outcome does not hold up the close.
    guarded([this] { FormClose(); });
    QWidget::closeEvent(event);
}

void TForm1::FormClose()
{
    window_.closing();
}

void TForm1::setStatus(const std::string& text)
{
    // Writes the label at once, whereas progress_ holds its own text back until show(); the later
    // of the two wins.
    setLabelText(status, fromSettings(text));
}

void TForm1::enablePatch(bool enabled)
{
    Patch->setEnabled(enabled);
}

void TForm1::enableBrowse(bool enabled)
{
    Browse->setEnabled(enabled);
}

void TForm1::closeWindow()
{
    // Sends a close event, so this route also ends in FormClose.
    close();
}

void TForm1::showAbout()
{
    // Without a dialog set, as in the screenshot run, nothing opens; otherwise exec() returns only
    // when the dialog is closed.
    if (about_)
        about_->exec();
}

void TForm1::showProgress()
{
    progress_->show();
}

// Blocks the caller but not the window: clicks are still delivered meanwhile, so buttons that must
// not act during the run have to be disabled first.
void TForm1::whileRunning(const std::function<bool()>& finished, const std::function<void()>& tick)
{
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(15);
    connect(&timer, &QTimer::timeout, &loop, [&] {
        // Ticking before asking lets a job that ended since the last timeout still show its final
        // state. A job already finished on entry gets no tick.
        tick();
        if (finished())
            loop.quit();
    });
    timer.start();
    // A loop that the program's end leaves at once.
    if (!finished() && !QCoreApplication::closingDown())
        loop.exec();
}
