/*
 * Builds the About box from labels and a button at fixed positions and leaves its behaviour to
 * about_. A show event, a click on the link or a click on OK goes through guarded() to a handler,
 * which calls about_; about_ in turn reads and changes the dialog through the private AboutView
 * methods. Those methods use the labels, so OnCreated() runs only after the constructor has made
 * them.
 */
#include "TovraneAbout.h"

#include <QKeyEvent>

namespace {

QLabel* makeLabel(QWidget* parent, int left, int top, const QString& text)
{
    auto* label = new QLabel(parent);
    label->move(left, top);
    setLabelText(label, text);
    label->adjustSize();
    return label;
}

// No layout manages these labels: without the new size a longer text would be cut off at the old
// width.
void setAutoSizedText(QLabel* label, const QString& text)
{
    setLabelText(label, text);
    label->adjustSize();
}

} // namespace

// about_ receives this view while the label pointers are still unset, so it must not call the view
// before created().
TAboutdialog::TAboutdialog(const tovrane::AppState& state, Platform platform, QWidget* mainWindow)
    : QDialog(mainWindow,
              Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                  | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      about_(state, *this, platform), mainWindow_(mainWindow)
{
    setWindowTitle(tovrane::AboutTitle);
    setWindowIcon(programIcon());
    setFont(classicFont());
    setFixedSize(DesignWidth, DesignHeight);

    Button1 = new PushButton("OK", this);
    Button1->setGeometry(240, 168, 65, 25);
    // A push button in a QDialog is auto-default unless told otherwise. With both off, Enter
    // presses OK only through PushButton, while it has the focus.
    Button1->setAutoDefault(false);
    Button1->setDefault(false);
    Label1 = makeLabel(this, 8, 128, tovrane::AuthorCredit);

    Label3 = new LinkLabel(this);
    Label3->move(80, 104);
    Label3->setCursor(Qt::PointingHandCursor);
    QFont linkFont = classicFont();
    linkFont.setUnderline(true);
    Label3->setFont(linkFont);
    QPalette linkPalette = Label3->palette();
    // A label draws plain text in the WindowText colour, so the link colour is put there.
    linkPalette.setColor(QPalette::WindowText, linkPalette.color(QPalette::Link));
    Label3->setPalette(linkPalette);
    setAutoSizedText(Label3, "http://www.example.org");

    SFMPQCREDIT = makeLabel(this, 11, 144, tovrane::LibraryCredit);
    Label5 = makeLabel(this, 32, 104, "Site:");
    // Rows are 16 pixels apart: the first is at 8 and the sixth at 8 + 16 * 5 = 88, above the
    // link's row at 104.
    for (std::size_t i = 0; i < l.size(); ++i)
        l[i] = makeLabel(this, 32, 8 + 16 * static_cast<int>(i), "l1");
    Button1->setFocus();

    connect(Button1, &QPushButton::clicked, this, [this] { guarded([this] { Button1Click(); }); });
    connect(Label3, &LinkLabel::clicked, this, [this] { guarded([this] { Label3Click(); }); });
    guarded([this] { OnCreated(); });
}

void TAboutdialog::OnCreated()
{
    about_.created();
}

void TAboutdialog::showEvent(QShowEvent* event)
{
    // Comes before QDialog's handler, which places a dialog that has not been moved yet; a
    // moveTo() made from here is then left alone.
    guarded([this] { FormShow(); });
    QDialog::showEvent(event);
}

void TAboutdialog::FormShow()
{
    about_.shown();
    Button1->setFocus();
}

void TAboutdialog::Label3Click()
{
    about_.linkClicked();
}

void TAboutdialog::Button1Click()
{
    about_.okClicked();
}

void TAboutdialog::setLibraryCredit(const std::string& text)
{
    setAutoSizedText(SFMPQCREDIT, QString::fromStdString(text));
}

void TAboutdialog::setCreditLine(std::size_t line, const std::string& text)
{
    // line runs from 0 to 5; at() throws std::out_of_range beyond that.
    setAutoSizedText(l.at(line), fromSettings(text));
}

void TAboutdialog::setLink(const std::string& text)
{
    setAutoSizedText(Label3, fromSettings(text));
}

std::string TAboutdialog::link() const
{
    // Gives the text as it was set. For "a?x=1&y=2" the label itself holds HTML with an underlined
    // y, which is no usable address.
    return labelText(Label3).toStdString();
}

void TAboutdialog::clearSiteLabel()
{
    setAutoSizedText(Label5, QString());
}

std::optional<tovrane::Rect> TAboutdialog::mainWindowFrame() const
{
    if (!mainWindow_)
        return std::nullopt;
    const QRect main = mainWindow_->frameGeometry();
    return tovrane::Rect{main.x(), main.y(), main.width(), main.height()};
}

tovrane::Size TAboutdialog::outerSize() const
{
    // The frame is included, as in mainWindowFrame() and in the position that move() sets, so the
    // three can be reckoned together.
    const QSize outer = frameGeometry().size();
    return {outer.width(), outer.height()};
}

void TAboutdialog::moveTo(tovrane::Point at)
{
    move(at.x, at.y);
}

void TAboutdialog::closeDialog()
{
    reject();
}

void TAboutdialog::keyPressEvent(QKeyEvent* event)
{
    // No button here is a cancel button, so Escape does nothing.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        // Returning keeps the key from QDialog, whose handler rejects the dialog on Escape.
        return;
    }
    QDialog::keyPressEvent(event);
}
