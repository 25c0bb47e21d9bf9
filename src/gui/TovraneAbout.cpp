/*
 * Builds a fixed-size dialog once and refills its changing texts at every showing. The constructor
 * makes the controls, connects the clicks and has the library's version added to its credit; each
 * show event then places the dialog and reads the settings texts again. The link label's text is
 * also the stored address, which a click takes from there. Clicks, OnCreated() and FormShow() run
 * through guarded(), so an exception from them ends in an error box.
 */
#include "TovraneAbout.h"

#include "Geometry.h"
#include "Paths.h"
#include "SFmpq.h"
#include "WebAddress.h"

#include <QKeyEvent>

namespace {

constexpr const char* AuthorCredit = "mpqtovrane, written by the Tovrane team";

QLabel* makeLabel(QWidget* parent, int left, int top, const QString& text)
{
    auto* label = new QLabel(parent);
    label->move(left, top);
    setLabelText(label, text);
    label->adjustSize();
    return label;
}

// The labels are in no layout, so without adjustSize() a longer text would be cut off at the old
// width.
void setAutoSizedText(QLabel* label, const QString& text)
{
    setLabelText(label, text);
    label->adjustSize();
}

} // namespace

template <class Handler>
void TAboutdialog::guarded(Handler&& handler)
{
    runGuarded(platform_.errors,
               QString::fromStdString(tovrane::applicationTitle(state_.programPath)), handler);
}

TAboutdialog::TAboutdialog(const tovrane::AppState& state, Platform platform, QWidget* mainWindow)
    : QDialog(mainWindow, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint
                              | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , state_(state)
    , platform_(platform)
    , mainWindow_(mainWindow)
{
    setWindowTitle("About Tovrane");
    setWindowIcon(programIcon());
    setFont(classicFont());
    setFixedSize(DesignWidth, DesignHeight);

    Button1 = new PushButton("OK", this);
    Button1->setGeometry(240, 168, 65, 25);
    // QDialog makes its push buttons auto-default. With that off, Enter works through PushButton's
    // own key handling, which needs the focus.
    Button1->setAutoDefault(false);
    Button1->setDefault(false);
    Label1 = makeLabel(this, 8, 128, AuthorCredit);

    Label3 = new LinkLabel(this);
    Label3->move(80, 104);
    Label3->setCursor(Qt::PointingHandCursor);
    QFont linkFont = classicFont();
    linkFont.setUnderline(true);
    Label3->setFont(linkFont);
    QPalette linkPalette = Label3->palette();
    // The text is plain, not an HTML anchor, so Qt would not give it the link colour by itself.
    linkPalette.setColor(QPalette::WindowText, linkPalette.color(QPalette::Link));
    Label3->setPalette(linkPalette);
    setAutoSizedText(Label3, "http://www.example.org");

    SFMPQCREDIT = makeLabel(this, 11, 144, "MPQ library Thing");
    Label5 = makeLabel(this, 32, 104, "Site:");
    // The tops run from 8 to 88 in steps of 16, which keeps the last line above the "Site:" row at
    // 104. FormShow() replaces the texts.
    for (std::size_t i = 0; i < l.size(); ++i)
        l[i] = makeLabel(this, 32, 8 + 16 * static_cast<int>(i), "l1");
    Button1->setFocus();

    connect(Button1, &QPushButton::clicked, this, [this] { guarded([this] { Button1Click(); }); });
    connect(Label3, &LinkLabel::clicked, this, [this] { guarded([this] { Label3Click(); }); });
    guarded([this] { OnCreated(); });
}

// Adds to the credit already in the label, so it must run once, after SFMPQCREDIT is made; a
// second call would add the version again.
void TAboutdialog::OnCreated()
{
    const char* version = sfmpq::MpqGetVersionString();
    setAutoSizedText(SFMPQCREDIT, labelText(SFMPQCREDIT) + " " + QString::fromUtf8(version ? version : ""));
}

void TAboutdialog::showEvent(QShowEvent* event)
{
    // Comes before the base handler because QDialog places a dialog itself unless it has already
    // been moved.
    guarded([this] { FormShow(); });
    QDialog::showEvent(event);
}

void TAboutdialog::FormShow()
{
    if (mainWindow_) {
        QRect main = mainWindow_->frameGeometry();
        QSize outer = frameGeometry().size();
        tovrane::Point at = tovrane::centredOver({main.x(), main.y(), main.width(), main.height()},
                                                 outer.width(), outer.height());
        move(at.x, at.y);
    }

    tovrane::AboutTexts texts = tovrane::readAboutTexts(state_);
    for (std::size_t i = 0; i < l.size(); ++i)
        setAutoSizedText(l[i], fromSettings(texts.lines[i]));
    if (texts.url.empty()) {
        // "Site:" stays empty from now on: nothing ever sets it again.
        setAutoSizedText(Label5, QString());
        // An empty text also makes a click do nothing, as safeWebAddress() refuses it.
        setAutoSizedText(Label3, QString());
    } else {
        setAutoSizedText(Label3, fromSettings(texts.url));
    }
    Button1->setFocus();
}

void TAboutdialog::Label3Click()
{
    // The label's own text, not the setting read again; only web addresses
    // leave the program.
    if (auto address = tovrane::safeWebAddress(labelText(Label3).toStdString()))
        platform_.urls.open(QString::fromStdString(*address));
}

// The close box ends in reject() too, so both ways out give the same result.
void TAboutdialog::Button1Click()
{
    reject();
}

void TAboutdialog::keyPressEvent(QKeyEvent* event)
{
    // No button here is a cancel button, so Escape does nothing.
    if (event->key() == Qt::Key_Escape) {
        // QDialog's own handler would take this key as reject().
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
