// The main window's start-up, failure mode and closing, and the About
// dialog, driven through their real handlers with a fake desktop; and the
// real file prompt, driven through Qt's own dialog.

#include "FakeDesktop.h"
#include "Geometry.h"
#include "JpegWriter.h"
#include "TestArchives.h"
#include "Platform.h"
#include "QtPlatform.h"
#include "SFmpq.h"
#include "TestFiles.h"
#include "TovraneAbout.h"
#include "Widgets.h"
#include "main.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDirIterator>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <functional>

#include <unistd.h>

using namespace testsupport;

namespace {

// Takes the QString paths that QTemporaryDir yields. The second member handed to writeMpq is
// computed from the same entries, so a test states the contents of its archive once.
void writePackage(const QString& path, const std::vector<MpqEntry>& entries)
{
    writeMpq(path.toStdString(), {entries, listOf(entries)});
}

// A package holding only the given settings text.
void writeSettingsPackage(const QTemporaryDir& dir, const std::string& ini)
{
    // The name is tied to the default of programIn: for a program called setup.exe the package is
    // looked for as setup.mpq in the same folder. A test that passes another program name has to
    // write its package itself.
    writePackage(dir.filePath("setup.mpq"), {{"mpqtovrane.ini", ini}});
}

// Gives a path and creates no file there. The form takes the path as a string and derives its
// package and settings names from it, so the tests that build a TForm1 need no program on disk.
std::string programIn(const QTemporaryDir& dir, const QString& name = "setup.exe")
{
    return dir.filePath(name).toStdString();
}

// Showing the main window is what runs its start-up, so the results of start-up can be checked
// once this has returned. False means that the window was not exposed within Qt's time limit;
// callers wrap the call in QVERIFY so that they stop there.
bool showAndWait(QWidget& w)
{
    w.show();
    return QTest::qWaitForWindowExposed(&w);
}

// The real prompt, answered by a person: once Qt's dialog shows, act works
// it through the keyboard. A dialog still open afterwards is cancelled, so
// that a refused answer fails the test instead of hanging it.
struct PromptRun {
    // Stays empty when the prompt was cancelled, whether by act itself or by the clean-up in
    // runPrompt.
    std::optional<QString> answer;
    // Tells the two kinds of empty answer apart: true means that act had finished and the dialog
    // was still showing, so runPrompt had to reject it.
    bool leftOpen = false;
};

// askOpen blocks until the dialog is closed, so the work on the dialog has to come from inside its
// event loop. A timer started beforehand ticks in that loop, finds the dialog, runs act on it and
// makes sure that it is closed, which lets askOpen return. The answer is then copied into the
// result.
PromptRun runPrompt(const FilePromptOptions& options, const std::function<void(QFileDialog&)>& act)
{
    PromptRun run;
    QTimer poll;
    poll.setInterval(10);
    // The prompt does not hand out its dialog, so each tick searches the application's top-level
    // windows for a visible QFileDialog. Ticks that come too early find none, or one that is not
    // yet active, and simply wait for the next.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QFileDialog* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                dialog = d;
        // Keys reach the field only once the dialog is the active window.
        if (!dialog || !dialog->isActiveWindow())
            return;
        // Stopped before act runs, because simulated keys can process events: a timer still
        // ticking could enter this handler again and run act a second time on the same dialog.
        poll.stop();
        // A QVERIFY or QCOMPARE that fails inside act returns from act alone, not from the test.
        // The visibility check below therefore also closes the dialog after such a failure.
        act(*dialog);
        if (dialog->isVisible()) {
            run.leftOpen = true;
            dialog->reject();
        }
    });
    // Must come before askOpen, which does not return while the dialog is open.
    poll.start();
    QtFilePrompt prompt;
    if (const std::optional<std::string> answer = prompt.askOpen(options))
        run.answer = QString::fromStdString(*answer);
    return run;
}

// Keys go to the dialog's window, as from a keyboard: Qt hands them to the
// focused field, or to the completer's list while that is open.
void typeText(QFileDialog& dialog, const QString& text)
{
    // toLatin1 turns a character outside Latin-1 into 0, so the texts typed this way have to stay
    // within Latin-1. The dialog must already have been shown, or it has no window handle;
    // runPrompt calls act only then.
    for (QChar c : text)
        QTest::keyClick(dialog.windowHandle(), c.toLatin1());
}

void pressKey(QFileDialog& dialog, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The modifiers make shortcuts possible, such as Ctrl+A to select the field's text and Ctrl+V
    // to paste over it.
    QTest::keyClick(dialog.windowHandle(), key, modifiers);
}

// The options shared by the prompt tests, which differ only in where the prompt starts. An empty
// initialPath names neither a folder nor a file.
FilePromptOptions browseOptions(const QString& initialPath)
{
    FilePromptOptions options;
    options.title = "Browse for target mpq";
    options.filterName = "MPQ files";
    options.filterPattern = "*.mpq";
    // The suffix has a dot of its own: a typed "t" is expected to come back as "t.kestrune.mpq",
    // while "t.mpq" already has an extension and stays as it is.
    options.defaultSuffix = "kestrune.mpq";
    options.initialPath = initialPath.toStdString();
    return options;
}

} // namespace

// Qt Test calls the private slots in the order of their declaration, and a slot ending in _data
// supplies the rows for the slot of the same name. Tests of the window work in a fresh temporary
// folder and declare the FakeDesktop before the form and the form before the dialog: locals are
// destroyed in reverse, so the platform outlives the windows that use it.
class GuiTest : public QObject {
    Q_OBJECT

    // Qt's file dialog keeps its last folder and history in the user's
    // settings; these runs keep theirs apart.
    QTemporaryDir config;

private slots:
    // Qt Test runs this slot before the tests, so the variable is set before the first file dialog
    // exists. The program started in stoppedProgramLeavesNothing gets it too, since its
    // environment is copied from this process.
    void initTestCase()
    {
        QVERIFY(config.isValid());
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    }

    // The tool keeps no preferences: the file prompt, which Qt would have
    // remember its history and last folder, writes no settings file.
    void filePromptLeavesNoSettings()
    {
        // Cancelling is enough here: Qt saves the state of a file dialog when the dialog is
        // destroyed, whatever the answer was.
        const PromptRun run = runPrompt(browseOptions(QString()), [](QFileDialog& dialog) { dialog.reject(); });
        QCOMPARE(run.answer, std::nullopt);
        // Looks at the whole folder and not at one file name, so a settings file under any visible
        // name fails the test.
        QCOMPARE(QDir(config.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    // Every row stops start-up somewhere: one error box, the window left
    // where it was designed to be, no picture and no temporary file.
    void startupFailure_data()
    {
        // The last three columns show how far start-up got. Without usable settings the window
        // keeps its designed "Form1" and "tex" and startFailed is true. When the settings file
        // cannot be written both texts stay as well, but startFailed is false. When only the
        // picture fails, title and text have already been taken from the settings.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("package");     // none, folder, garbage, archive
        QTest::addColumn<QByteArray>("settings"); // null: no settings entry
        QTest::addColumn<QByteArray>("picture");  // null: no picture entry
        QTest::addColumn<bool>("blockSettings");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("text"); // %P package path, %S settings path
        QTest::addColumn<bool>("startFailed");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("texText");

        const QByteArray ini = "[Tovrane]\r\nText=Hello\r\nTitle=Mod\r\nImage=banner.jpg\r\n";
        // A default-constructed QByteArray is null, which isNull tells apart from one that is
        // merely empty. The test leaves out the archive entry for a null value.
        const QByteArray none;
        // An upper-case program name shows up in the caption as "Mpqsetup", while the path in the
        // message keeps the spelling MPQSETUP.mpq. The rows with setup.exe expect the caption
        // "setup", with no capital added.
        QTest::newRow("no package") << "MPQSETUP.EXE"
                                    << "none" << none << none << false << "Mpqsetup"
                                    << "Unable to find File: %P." << true << "Form1"
                                    << "tex";
        // A folder that happens to bear the package's name counts as no file, so the message is
        // the one for an absent package.
        QTest::newRow("package is a folder") << "setup.exe"
                                             << "folder" << none << none << false << "setup"
                                             << "Unable to find File: %P." << true << "Form1"
                                             << "tex";
        QTest::newRow("package is no archive") << "setup.exe"
                                               << "garbage" << none << none << false << "setup"
                                               << "Invalid mpq tovrane file: %P." << true << "Form1"
                                               << "tex";
        // The archive itself is valid and holds readme.txt. Without an mpqtovrane.ini entry it
        // gets the same message as a file that is no archive.
        QTest::newRow("archive without settings") << "setup.exe"
                                                  << "archive" << none << none << false << "setup"
                                                  << "Invalid mpq tovrane file: %P." << true << "Form1"
                                                  << "tex";
        // A folder already standing at the path of the settings file keeps the file from being
        // created. This works for root too, whom file permissions would not stop.
        QTest::newRow("settings cannot be written") << "setup.exe"
                                                    << "archive" << ini << none << true << "setup"
                                                    << "Unable to create file: %S." << false << "Form1"
                                                    << "tex";
        // The settings name banner.jpg but the archive has no such entry. The message gives the
        // entry's name as the settings have it, not a path on disk.
        QTest::newRow("picture entry missing") << "setup.exe"
                                               << "archive" << ini << none << false << "setup"
                                               << "Error opening file: banner.jpg." << false << "Mod"
                                               << "Hello";
        // The length is passed explicitly because the data contains zero bytes; without it the
        // array would end at the first of them, after "BM6".
        QTest::newRow("picture is a bitmap")
            << "setup.exe"
            << "archive" << ini << QByteArray("BM6\0\0\0\0\0\0\0", 10) << false << "setup"
            << "JPEG error #53." << false << "Mod"
            << "Hello";
    }
    void startupFailure()
    {
        QFETCH(QString, program);
        QFETCH(QString, package);
        QFETCH(QByteArray, settings);
        QFETCH(QByteArray, picture);
        QFETCH(bool, blockSettings);
        QFETCH(QString, caption);
        QFETCH(QString, text);
        QFETCH(bool, startFailed);
        QFETCH(QString, title);
        QFETCH(QString, texText);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString programPath = dir.filePath(program);
        // The base name ends at the first dot, so "MPQSETUP.EXE" gives "MPQSETUP.mpq" here and
        // "MPQSETUP.ini" below.
        const QString packagePath = dir.filePath(program.section('.', 0, 0) + ".mpq");
        const QString settingsPath = dir.filePath(program.section('.', 0, 0) + ".ini");
        // The value "none" matches no branch, so nothing is written and the package is absent.
        if (package == "folder") {
            QVERIFY(QDir(dir.path()).mkdir(QFileInfo(packagePath).fileName()));
        } else if (package == "garbage") {
            writeBytes(packagePath, sampleData(4000, 3));
        } else if (package == "archive") {
            // One unrelated entry is there in each archive, so that the row without settings still
            // has an archive with something in it.
            std::vector<MpqEntry> entries{{"readme.txt", "hello"}};
            if (!settings.isNull())
                entries.push_back({"mpqtovrane.ini", settings.toStdString()});
            if (!picture.isNull())
                entries.push_back({"banner.jpg", picture.toStdString()});
            writePackage(packagePath, entries);
        }
        if (blockSettings)
            QVERIFY(QDir(dir.path()).mkdir(QFileInfo(settingsPath).fileName()));

        FakeDesktop desktop;
        TForm1 form(programPath.toStdString(), desktop.platform());
        QVERIFY(showAndWait(form));

        // The rows are built before the temporary folder exists, so they carry placeholders that
        // are filled in here.
        text.replace("%P", packagePath).replace("%S", settingsPath);
        // Exactly one box: a failure must neither pass silently nor set off a second message from
        // a later step.
        QCOMPARE(desktop.errors.shown.size(), 1);
        QCOMPARE(desktop.errors.shown[0].caption, caption);
        QCOMPARE(desktop.errors.shown[0].text, text);
        QCOMPARE(form.state().startFailed, startFailed);
        QCOMPARE(form.windowTitle(), title);
        QCOMPARE(labelText(form.tex), texText);

        // The designed position. A start-up that completes centres the window instead, as
        // bannerMovesControlsAndCentres checks, so this shows that the centring was not reached.
        QCOMPARE(form.pos(), QPoint(332, 257));
        QVERIFY(form.Pic->pixmap().isNull());
        // These are the unshifted places, the same 8, 80 and 111 to which
        // bannerMovesControlsAndCentres adds the height of its picture.
        QCOMPARE(form.tex->y(), 8);
        QCOMPARE(form.Exit->y(), 80);
        QCOMPARE(form.height(), 111);
        // The temporary picture is named by appending to the full program path, extension
        // included: setup.exe gives setup.exetemp.jpg.
        QVERIFY(!QFileInfo::exists(programPath + "temp.jpg"));
    }

    // Two screen sizes show that the centring follows the screen it is given. The row without a
    // picture shows that the window is centred even when nothing moves.
    void bannerMovesControlsAndCentres_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<bool>("withPicture");
        QTest::newRow("picture, 1024x768") << QSize(1024, 768) << true;
        QTest::newRow("picture, 800x600") << QSize(800, 600) << true;
        QTest::newRow("no picture, 1024x768") << QSize(1024, 768) << false;
    }
    void bannerMovesControlsAndCentres()
    {
        QFETCH(QSize, screen);
        QFETCH(bool, withPicture);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        std::vector<MpqEntry> entries{{"mpqtovrane.ini", "[Tovrane]\nText=Hi\n"}};
        // The backslash is part of the entry's name inside the archive, and the Image value spells
        // it in the same way.
        if (withPicture)
            entries = {{"mpqtovrane.ini", "[Tovrane]\nText=Hi\nImage=art\\banner.jpg\n"},
                       {"art\\banner.jpg", gradientJpeg(300, 120)}};
        writePackage(dir.filePath("setup.mpq"), entries);

        FakeDesktop desktop;
        // Set before the form is built and shown, since start-up reads the screen size to place
        // the window.
        desktop.screen.size = screen;
        TForm1 form(programIn(dir), desktop.platform());
        QVERIFY(showAndWait(form));
        QVERIFY2(desktop.errors.shown.isEmpty(), qPrintable(errorsText(desktop.errors)));
        QVERIFY(!form.state().startFailed);

        // The controls move down by the full height of the picture. With 120 pixels the text goes
        // from 8 to 128, the buttons from 80 to 200, and the window grows from 111 to 231; without
        // a picture the shift is 0.
        const int shift = withPicture ? 120 : 0;
        // The label stays 320 wide although the picture is 300 wide, and takes only its height
        // from the picture. Without one it keeps its own height of 9.
        QCOMPARE(form.Pic->geometry(), QRect(8, 0, 320, withPicture ? 120 : 9));
        QCOMPARE(form.Pic->pixmap().isNull(), !withPicture);
        if (withPicture)
            QCOMPARE(form.Pic->pixmap().size(), QSize(300, 120));
        QCOMPARE(form.tex->y(), 8 + shift);
        QCOMPARE(form.status->y(), 40 + shift);
        QCOMPARE(form.pro->y(), 64 + shift);
        for (QPushButton* b : {form.Browse, form.Patch, form.Button1, form.Exit})
            QCOMPARE(b->y(), 80 + shift);
        QCOMPARE(form.size(), QSize(333, 111 + shift));
        QVERIFY(!QFileInfo::exists(dir.filePath("setup.exetemp.jpg")));

        // Centring counts the window frame, not just the client area. If the frame added nothing,
        // a window of 333 by 231 on a 1024 by 768 screen would stand at (345, 268), both halves
        // rounded down.
        const QRect outer = form.frameGeometry();
        QCOMPARE(outer.topLeft(), QPoint((screen.width() - outer.width()) / 2, (screen.height() - outer.height()) / 2));
    }

    // Each row gives the settings bytes and three results: the title, the label's text as it was
    // set, and the text as it is drawn. The last two differ only where ampersands are read as
    // mnemonics.
    void titleAndText_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown"); // what the label draws
        const QString cafe = QString::fromUtf8("caf\u00e9");
        QTest::newRow("title absent") << QByteArray("[Tovrane]\nText=Hi\n") << "MPQ tovrane"
                                      << "Hi"
                                      << "Hi";
        // A key that is present but empty is honoured and gives an empty title. Only an absent key
        // brings in the default "MPQ tovrane".
        QTest::newRow("title empty") << QByteArray("[Tovrane]\nTitle=\nText=Hi\n") << ""
                                     << "Hi"
                                     << "Hi";
        QTest::newRow("text absent") << QByteArray("[Tovrane]\nTitle=Mod\n") << "Mod"
                                     << ""
                                     << "";
        // A lone byte E9 is not valid UTF-8, so it is read as Windows-1252, where it is the
        // accented e. The next row writes the same letter as the UTF-8 pair C3 A9 and expects the
        // same title.
        QTest::newRow("Windows-1252 bytes")
            << QByteArray("[Tovrane]\nTitle=caf\xE9\nText=caf\xE9\n") << cafe << cafe << cafe;
        // The text also has two spaces in a row, which must both survive.
        QTest::newRow("UTF-8 bytes") << QByteArray("[Tovrane]\nTitle=caf\xC3\xA9\nText=\xE2\x82\xAC  5\n") << cafe
                                     << QString::fromUtf8("\u20ac  5") << QString::fromUtf8("\u20ac  5");
        // The title is no label and keeps its ampersand. In the label "&&" is drawn as one
        // ampersand and "&c" as an underlined c, so "a&&b&c" is seen as "a&bc".
        QTest::newRow("ampersands") << QByteArray("[Tovrane]\nTitle=a&b\nText=a&&b&c\n") << "a&b"
                                    << "a&&b&c"
                                    << "a&bc";
        // Qt reads "[*]" as its modified marker and "[*][*]" as one "[*]".
        QTest::newRow("marker in the title") << QByteArray("[Tovrane]\nTitle=Mod [*] 2\n") << "Mod [*] 2"
                                             << ""
                                             << "";
        QTest::newRow("doubled marker in the title") << QByteArray("[Tovrane]\nTitle=[*][*]x[*]\n") << "[*][*]x[*]"
                                                     << ""
                                                     << "";
        // Angle brackets from the settings must reach the screen as characters and not be taken
        // for formatting.
        QTest::newRow("markup is text") << QByteArray("[Tovrane]\nText=<b>x</b>\n") << "MPQ tovrane"
                                        << "<b>x</b>"
                                        << "<b>x</b>";
    }
    void titleAndText()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, shown);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeSettingsPackage(dir, ini.toStdString());
        FakeDesktop desktop;
        TForm1 form(programIn(dir), desktop.platform());
        QVERIFY(showAndWait(form));
        QVERIFY2(desktop.errors.shown.isEmpty(), qPrintable(errorsText(desktop.errors)));

        // The title as handed to the window system, not the widget's property.
        QVERIFY(form.windowHandle());
        QCOMPARE(form.windowHandle()->title(), title);
        QCOMPARE(labelText(form.tex), text);
        // Texts without an ampersand are shown as plain text, the others as markup.
        QString drawn = form.tex->text();
        // A label set to markup returns its HTML, so the document is used to strip the tags and
        // resolve the entities. What is left is what a person would read.
        if (form.tex->textFormat() != Qt::PlainText) {
            QTextDocument document;
            document.setHtml(drawn);
            drawn = document.toPlainText();
        }
        QCOMPARE(drawn, shown);
    }

    // Checks the conversion by itself, without a window. contains is used so that the surrounding
    // markup may change without breaking the test.
    void ampersandRule()
    {
        QVERIFY(::mnemonicHtml("a&&b&c").contains("a&amp;b<u>c</u>"));
        // A single ampersand at the end has no character to underline and disappears.
        QVERIFY(::mnemonicHtml("x&").contains(">x</span>"));
        // The character after the ampersand is escaped like the others, so an underlined "<"
        // cannot open a tag.
        QVERIFY(::mnemonicHtml("<b>&<").contains("&lt;b&gt;<u>&lt;</u>"));
    }

    // A failed start-up leaves a window that goes away as soon as the mouse
    // crosses its free surface; a good one never does.
    void mouseMoveInFailureMode_data()
    {
        QTest::addColumn<bool>("withPackage");
        QTest::newRow("start-up failed") << false;
        QTest::newRow("start-up succeeded") << true;
    }
    void mouseMoveInFailureMode()
    {
        QFETCH(bool, withPackage);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        if (withPackage)
            writeSettingsPackage(dir, "[Tovrane]\nText=Hi\n");
        FakeDesktop desktop;
        TForm1 form(programIn(dir), desktop.platform());
        QVERIFY(showAndWait(form));
        QCOMPARE(form.state().startFailed, !withPackage);

        const QPoint freePoint(300, 60);
        // Guards the test's own premise: were a control ever laid over this point, the checks
        // below would no longer be about the free surface.
        QCOMPARE(form.childAt(freePoint), nullptr);
        // The controls come first because the free point closes the window in the failed row.
        // Patch is disabled at start and still has to count as a control.
        for (QWidget* w : std::initializer_list<QWidget*>{form.tex, form.Exit, form.Patch, form.Pic}) {
            // The handler is called directly with a position in the window's coordinates, which is
            // what geometry() gives for the window's own children.
            form.FormMouseMove(w->geometry().center());
            QVERIFY2(form.isVisible(), qPrintable(w->objectName() + w->metaObject()->className()));
        }
        form.FormMouseMove(freePoint);
        // The window remains visible exactly when there was a package, that is, when start-up
        // succeeded.
        QCOMPARE(form.isVisible(), withPackage);
    }

    // The same through real mouse events, which reach the window only while
    // the pointer is over no control.
    void realMouseMoveInFailureMode()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        FakeDesktop desktop;
        TForm1 form(programIn(dir), desktop.platform());
        QVERIFY(showAndWait(form));
        QVERIFY(form.state().startFailed);

        QTest::mouseMove(&form, form.tex->geometry().center());
        QTest::mouseMove(&form, form.Browse->geometry().center());
        // The disabled Patch button is no free surface either.
        QTest::mouseMove(&form, form.Patch->geometry().center());
        QVERIFY(form.isVisible());
        QTest::mouseMove(&form, QPoint(300, 60));
        // Waits for the window to go, because a simulated pointer move may arrive only as the
        // event loop runs.
        QTRY_VERIFY(!form.isVisible());
    }

    // Start-up belongs to the first showing only.
    void startupRunsOnce()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        FakeDesktop desktop;
        TForm1 form(programIn(dir), desktop.platform());
        QVERIFY(showAndWait(form));
        form.hide();
        // Were start-up to run again, it would now find a good package, clear startFailed and set
        // the label to "Hi". The unchanged failure state below shows that it did not.
        writeSettingsPackage(dir, "[Tovrane]\nText=Hi\n");
        QVERIFY(showAndWait(form));
        QCOMPARE(desktop.errors.shown.size(), 1);
        QVERIFY(form.state().startFailed);
        QCOMPARE(labelText(form.tex), QString("tex"));
    }

    void closeDeletesSettingsFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeSettingsPackage(dir, "[Tovrane]\nText=Hi\n");
        FakeDesktop desktop;
        TForm1 form(programIn(dir), desktop.platform());
        QVERIFY(showAndWait(form));
        // Start-up unpacks the settings entry to setup.ini beside the program, and the file stays
        // there while the window is open. Checking it here gives the check after closing its
        // meaning.
        QVERIFY(QFileInfo(dir.filePath("setup.ini")).isFile());

        QVERIFY(form.close());
        QVERIFY(!QFileInfo::exists(dir.filePath("setup.ini")));
        // The rest of the folder is not the program's to clean up.
        QVERIFY(QFileInfo(dir.filePath("setup.mpq")).isFile());
        QVERIFY2(desktop.errors.shown.isEmpty(), qPrintable(errorsText(desktop.errors)));
    }

    // The program itself, started as a player starts it, and ended as a
    // desktop or a terminal ends it: its working files go with it. From a
    // folder that the player cannot write (unpacked into a system folder
    // by an administrator) it keeps them in a private scratch folder, and
    // starts as from any other. Root may write anywhere, so as root the
    // program runs as "nobody".
    void stoppedProgramLeavesNothing_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("readOnlyFolder");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGINT") << int(SIGINT) << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false;
        QTest::newRow("read-only folder, SIGTERM") << int(SIGTERM) << true;
    }
    // Copies the built program next to a package, starts it, waits until its settings file
    // appears, sends the signal, and compares the folders with their state before the start. The
    // rows vary the signal and whether the program's folder can be written.
    void stoppedProgramLeavesNothing()
    {
        QFETCH(int, signal);
        QFETCH(bool, readOnlyFolder);
        QTemporaryDir dir;
        QTemporaryDir tmp;
        QVERIFY(dir.isValid() && tmp.isValid());
        const QString program = dir.filePath("setup");
        // The program finds its package by its own name and folder, so it has to be copied to
        // "setup" next to setup.mpq. MPQTOVRANE is the path of the built program.
        QVERIFY(QFile::copy(MPQTOVRANE, program));
        writePackage(dir.filePath("setup.mpq"),
                     {{"mpqtovrane.ini", "[Tovrane]\nText=Hi\nImage=b.jpg\n"}, {"b.jpg", gradientJpeg(40, 20)}});
        const auto everyone = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther;
        // Leaving out the owner's write permission makes the folder read-only. The others get read
        // and execute permission because the program may run as a different user and must still
        // reach its own file.
        QVERIFY(QFile::setPermissions(dir.path(), everyone | (readOnlyFolder ? QFile::Permissions() : QFile::WriteOwner)));
        // QTemporaryDir creates a folder that is private to its owner. It is opened to all users
        // so that a program running as "nobody" can make its scratch folder there.
        QVERIFY(QFile::setPermissions(tmp.path(), everyone | QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther));
        // Taken after the program and package are in place and before the start, with hidden files
        // included, so that the final comparison finds anything left behind.
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

        QProcess window;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the window open without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Directs the scratch folder to a place that the test can search and check.
        env.insert("TMPDIR", tmp.path());
        window.setProcessEnvironment(env);
        if (readOnlyFolder && ::geteuid() == 0)
            window.setChildProcessModifier([] {
                // Runs in the child between fork and exec. The group has to change first, since
                // after setuid the process no longer has the right to change it. On failure _exit
                // ends the child at once, without running the exit handlers copied from the test
                // process.
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(126);
            });
        window.start(program, {});
        QVERIFY(window.waitForStarted());
        // Start-up has run once the settings file is there.
        const auto settingsFiles = [&] {
            QStringList found;
            for (const QString& base : {dir.path(), tmp.path()}) {
                QDirIterator it(base, {"setup.ini"}, QDir::Files, QDirIterator::Subdirectories);
                while (it.hasNext())
                    found << it.next();
            }
            return found;
        };
        // Also stops waiting when the program has ended by itself, so an early exit fails at the
        // size check below and not after the full two minutes.
        QTRY_VERIFY_WITH_TIMEOUT(!settingsFiles().isEmpty() || window.state() == QProcess::NotRunning, 120000);
        const QStringList settings = settingsFiles();
        QCOMPARE(settings.size(), 1);
        // The file lies directly in the program's folder exactly when that folder can be written;
        // otherwise it must have been found below the temporary folder.
        QCOMPARE(QFileInfo(settings[0]).path() == dir.path(), !readOnlyFolder);

        ::kill(static_cast<pid_t>(window.processId()), signal);
        QVERIFY(window.waitForFinished(120000));
        // A process ended by the default action of a signal is reported as CrashExit. A normal
        // exit with code 0 therefore shows that the program caught the signal and shut down in the
        // ordinary way.
        QCOMPARE(window.exitStatus(), QProcess::NormalExit);
        QCOMPARE(window.exitCode(), 0);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
        // Looks only for names that begin with "mpqtovrane-", so that files of other origin in the
        // temporary folder do not count.
        QCOMPARE(QDir(tmp.path()).entryList({"mpqtovrane-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
        // Gives back write permission so that QTemporaryDir can delete the folder's contents.
        QVERIFY(QFile::setPermissions(dir.path(), everyone | QFile::WriteOwner));
    }

    void exitClickCloses()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeSettingsPackage(dir, "[Tovrane]\nText=Hi\n");
        FakeDesktop desktop;
        TForm1 form(programIn(dir), desktop.platform());
        QVERIFY(showAndWait(form));

        QTest::mouseClick(form.Exit, Qt::LeftButton);
        QVERIFY(!form.isVisible());
        // The Exit button must go through the same clean-up as closing the window, and not merely
        // hide it.
        QVERIFY(!QFileInfo::exists(dir.filePath("setup.ini")));
    }

    void focusAndTabOrder_data()
    {
        QTest::addColumn<bool>("withPackage");
        QTest::newRow("start-up failed") << false;
        QTest::newRow("start-up succeeded") << true;
    }
    void focusAndTabOrder()
    {
        QFETCH(bool, withPackage);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        if (withPackage)
            writeSettingsPackage(dir, "[Tovrane]\nText=Hi\n");
        FakeDesktop desktop;
        TForm1 form(programIn(dir), desktop.platform());
        QVERIFY(showAndWait(form));
        QApplication::processEvents();

        // focusWidget tells which child would have the focus even while the window is inactive.
        // hasFocus is true only in the active window, hence the wait before that check.
        QCOMPARE(form.focusWidget(), form.Exit);
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QVERIFY(form.Exit->hasFocus());

        // Patch is disabled at start, so the chain itself is checked, not a Tab press.
        QList<QWidget*> order;
        QWidget* w = form.Exit;
        // The focus chain is a ring, so the walk ends on coming back to Exit. The limit of 20
        // stops it should the chain never lead back there.
        do {
            // Tests the Tab bit of the policy, which is part of strong focus as well. A disabled
            // widget keeps its policy, so Patch is still listed.
            if (w->focusPolicy() & Qt::TabFocus)
                order << w;
            w = w->nextInFocusChain();
        } while (w != form.Exit && order.size() < 20);
        QCOMPARE(order, (QList<QWidget*>{form.Exit, form.Patch, form.Browse, form.Button1}));
    }

    void aboutCredit()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeSettingsPackage(dir, "[Tovrane]\nc1=one\n");
        FakeDesktop desktop;
        TForm1 form(programIn(dir), desktop.platform());
        QVERIFY(showAndWait(form));
        TAboutdialog dlg(form.state(), desktop.platform(), &form);

        const QString expected = QString("MPQ library Thing ") + sfmpq::MpqGetVersionString();
        // Checked before the first showing, so the version must already be in the label once the
        // dialog has been built.
        QCOMPARE(labelText(dlg.SFMPQCREDIT), expected);
        // Shown twice because handlers run at each showing; a version that was appended each time
        // would appear more than once by the end.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(showAndWait(dlg));
            dlg.hide();
        }
        QCOMPARE(labelText(dlg.SFMPQCREDIT), expected);
    }

    // A one-pixel picture makes the main window 87 pixels shorter than the
    // dialog, where truncation (-43) and flooring (-44) part ways.
    void aboutCentredOverMainWindow()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writePackage(dir.filePath("setup.mpq"),
                     {{"mpqtovrane.ini", "[Tovrane]\nImage=b.jpg\n"}, {"b.jpg", gradientJpeg(300, 1)}});
        FakeDesktop desktop;
        TForm1 form(programIn(dir), desktop.platform());
        QVERIFY(showAndWait(form));
        QVERIFY2(desktop.errors.shown.isEmpty(), qPrintable(errorsText(desktop.errors)));
        TAboutdialog dlg(form.state(), desktop.platform(), &form);
        // Connects the dialog to the window, which the About click further down needs in order to
        // open this very dialog.
        form.setAboutDialog(&dlg);

        // Computed anew at each call, because the window moves between the two showings. C++
        // division truncates towards zero, so a difference of -87 gives -43.
        auto expectedPlace = [&] {
            QRect main = form.frameGeometry();
            QSize outer = dlg.frameGeometry().size();
            return QPoint(main.x() + (main.width() - outer.width()) / 2, main.y() + (main.height() - outer.height()) / 2);
        };

        // A place partly off the screen: the dialog has to follow the window there and not be
        // pushed back into view.
        form.move(-250, -120);
        QVERIFY(showAndWait(dlg));
        QCOMPARE(form.frameGeometry().height() - dlg.frameGeometry().height(), -87);
        QCOMPARE(dlg.frameGeometry().topLeft(), expectedPlace());
        QCOMPARE(dlg.frameGeometry().top(), form.frameGeometry().top() - 43);
        dlg.hide();

        // The second showing comes from the About button, as modal, and
        // follows the window to its new place.
        form.move(500, 400);
        QPoint placed;
        bool visible = false;
        bool modal = false;
        // Queued before the click, which does not return while the modal dialog is open. It fires
        // inside the dialog's event loop, notes what it sees, and closes the dialog so that the
        // click can return.
        QTimer::singleShot(0, &dlg, [&] {
            visible = dlg.isVisible();
            modal = dlg.isModal();
            placed = dlg.frameGeometry().topLeft();
            dlg.Button1Click();
        });
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QVERIFY(visible);
        QVERIFY(modal);
        QCOMPARE(placed, expectedPlace());
        QVERIFY(!dlg.isVisible());
    }

    void aboutLinesRereadAtEveryShowing()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeSettingsPackage(dir, "[Tovrane]\nc1=one\nc2=two\nc3=three\nc4=four\nc5=five\nc6=caf\xE9\n");
        FakeDesktop desktop;
        TForm1 form(programIn(dir), desktop.platform());
        QVERIFY(showAndWait(form));
        TAboutdialog dlg(form.state(), desktop.platform(), &form);

        QVERIFY(showAndWait(dlg));
        const QStringList first{"one", "two", "three", "four", "five", QString::fromUtf8("caf\u00e9")};
        for (int i = 0; i < 6; ++i)
            QCOMPARE(labelText(dlg.l[i]), first[i]);
        dlg.hide();

        // Changes the unpacked settings file and not the package, since the dialog reads that file
        // again each time it is shown. Keys that are now absent must empty their lines and not
        // leave the earlier text standing.
        writeBytes(dir.filePath("setup.ini"), "[Tovrane]\nc2=deux\nc6=a&&b\n");
        QVERIFY(showAndWait(dlg));
        const QStringList second{"", "deux", "", "", "", "a&&b"};
        for (int i = 0; i < 6; ++i)
            QCOMPARE(labelText(dlg.l[i]), second[i]);
        // The credit lines follow the same ampersand rule as the main label: the markup holds one
        // escaped ampersand for "&&".
        QVERIFY(dlg.l[5]->text().contains("a&amp;b"));
    }

    // Once a showing without an address has emptied "Site:", it stays empty.
    void aboutSiteLabels()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The key is present but empty, which makes the first showing one without an address.
        writeSettingsPackage(dir, "[Tovrane]\nUrl=\n");
        FakeDesktop desktop;
        TForm1 form(programIn(dir), desktop.platform());
        QVERIFY(showAndWait(form));
        TAboutdialog dlg(form.state(), desktop.platform(), &form);

        QVERIFY(showAndWait(dlg));
        QCOMPARE(labelText(dlg.Label5), QString());
        QCOMPARE(labelText(dlg.Label3), QString());
        dlg.hide();

        writeBytes(dir.filePath("setup.ini"), "[Tovrane]\nUrl=https://example.org\n");
        QVERIFY(showAndWait(dlg));
        QCOMPARE(labelText(dlg.Label3), QString("https://example.org"));
        // The address has come back in Label3, while the label that held "Site:" remains empty
        // from the first showing.
        QCOMPARE(labelText(dlg.Label5), QString());
        dlg.hide();

        // Here the Url key is absent and not just empty; both must leave the address blank.
        writeBytes(dir.filePath("setup.ini"), "[Tovrane]\nc1=x\n");
        QVERIFY(showAndWait(dlg));
        QCOMPARE(labelText(dlg.Label3), QString());
        QVERIFY2(desktop.errors.shown.isEmpty(), qPrintable(errorsText(desktop.errors)));
    }

    void aboutLinkClick_data()
    {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QStringList>("opened");
        QTest::newRow("ampersand kept") << QByteArray("https://example.org/a&b")
                                        << QStringList{"https://example.org/a&b"};
        QTest::newRow("www") << QByteArray("www.example.org") << QStringList{"http://www.example.org"};
        QTest::newRow("file") << QByteArray("file:///etc/passwd") << QStringList{};
        QTest::newRow("program") << QByteArray("/usr/bin/xterm") << QStringList{};
    }
    void aboutLinkClick()
    {
        QFETCH(QByteArray, url);
        QFETCH(QStringList, opened);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeSettingsPackage(dir, "[Tovrane]\nUrl=" + url.toStdString() + "\n");
        FakeDesktop desktop;
        TForm1 form(programIn(dir), desktop.platform());
        QVERIFY(showAndWait(form));
        TAboutdialog dlg(form.state(), desktop.platform(), &form);
        QVERIFY(showAndWait(dlg));

        // The label shows the address as written in the settings, even where a click on it will
        // open nothing.
        QCOMPARE(labelText(dlg.Label3), QString::fromUtf8(url));
        // A simulated click goes to the middle of the widget, so the label must have an area to be
        // hit.
        QVERIFY(!dlg.Label3->size().isEmpty());
        QTest::mouseClick(dlg.Label3, Qt::LeftButton);
        QCOMPARE(desktop.urls.opened, opened);
        QVERIFY2(desktop.errors.shown.isEmpty(), qPrintable(errorsText(desktop.errors)));
    }

    // After a failed start-up there is no settings file to read. The dialog must still open, with
    // its lines and site labels empty and without an error box of its own.
    void aboutAfterFailedStartup()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        FakeDesktop desktop;
        TForm1 form(programIn(dir), desktop.platform());
        QVERIFY(showAndWait(form));
        QVERIFY(form.state().startFailed);
        QCOMPARE(desktop.errors.shown.size(), 1);

        TAboutdialog dlg(form.state(), desktop.platform(), &form);
        QVERIFY(showAndWait(dlg));
        for (QLabel* line : dlg.l)
            QCOMPARE(labelText(line), QString());
        QCOMPARE(labelText(dlg.Label3), QString());
        QCOMPARE(labelText(dlg.Label5), QString());
        // With no address, a click must neither open anything nor add to the one error that
        // start-up has already shown.
        dlg.Label3Click();
        QVERIFY(desktop.urls.opened.isEmpty());
        QCOMPARE(desktop.errors.shown.size(), 1);
    }

    // The prompt opens on the folder of the last target, as at a second
    // browse; the person replaces the name with what they type or paste.
    // The folders a, b and shown are each the only entry of their parent, so
    // each lies in the first row under its parent however far the dialog has
    // listed them. Typed through such folders, a full path once left "shown"
    // itself selected unseen, and the dialog took that folder for the answer:
    // "Open" greyed out and Return never closed it.
    void promptTakesTypedName_data()
    {
        QTest::addColumn<QString>("typed"); // %F: the folder of t.mpq
        QTest::addColumn<bool>("paste");
        QTest::addColumn<QString>("expected");

        QTest::newRow("full path typed") << "%F/t.mpq" << false << "%F/t.mpq";
        QTest::newRow("full path pasted") << "%F/t.mpq" << true << "%F/t.mpq";
        QTest::newRow("bare name") << "t.mpq" << false << "%F/t.mpq";
        QTest::newRow("name without extension") << "t" << false << "%F/t.kestrune.mpq";
        QTest::newRow("full path of a new file") << "%F/new.mpq" << false << "%F/new.mpq";
    }
    void promptTakesTypedName()
    {
        QFETCH(QString, typed);
        QFETCH(bool, paste);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath("a/b/shown");
        QVERIFY(QDir().mkpath(folder));
        writeBytes(folder + "/t.mpq", sampleData(100000, 5));
        // The prompt starts on this second file, so the field opens with a name other than the
        // expected one, and an answer taken from the preset could not pass.
        writeBytes(folder + "/other.mpq", "x");
        typed.replace("%F", folder);
        expected.replace("%F", folder);

        bool openEnabled = false;
        PromptRun run = runPrompt(browseOptions(folder + "/other.mpq"), [&](QFileDialog& dialog) {
            // The name field must have the focus as soon as the prompt opens, so that a person can
            // type at once.
            auto* field = qobject_cast<QLineEdit*>(dialog.focusWidget());
            QVERIFY(field);
            // Selects the preset name so that the input replaces it instead of being added to it.
            pressKey(dialog, Qt::Key_A, Qt::ControlModifier);
            if (paste) {
                QApplication::clipboard()->setText(typed);
                pressKey(dialog, Qt::Key_V, Qt::ControlModifier);
            } else {
                typeText(dialog, typed);
            }
            // Makes sure that the keys all arrived and that completion has not altered the text
            // before Return is pressed.
            QCOMPARE(field->text(), typed);
            auto* buttons = dialog.findChild<QDialogButtonBox*>();
            QVERIFY(buttons && buttons->button(QDialogButtonBox::Open));
            // Noted before Return, while the dialog is still open, and kept outside the lambda so
            // that a failure message can tell whether the button was greyed out.
            openEnabled = buttons->button(QDialogButtonBox::Open)->isEnabled();
            pressKey(dialog, Qt::Key_Return);
        });
        QVERIFY2(!run.leftOpen,
                 qPrintable(QString("the prompt stayed open, Open %1").arg(openEnabled ? "enabled" : "disabled")));
        QVERIFY(openEnabled);
        QCOMPARE(run.answer, std::optional<QString>(expected));
    }

    // The filter reads as its name alone and still lists only archives.
    void promptFilter()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QStringList shown;
        QStringList matched;
        PromptRun run = runPrompt(browseOptions(dir.filePath("x.mpq")), [&](QFileDialog& dialog) {
            // Gathers the entries of every combo box in the dialog, so the test need not know
            // which of them holds the filters.
            for (QComboBox* box : dialog.findChildren<QComboBox*>())
                for (int i = 0; i < box->count(); ++i)
                    shown << box->itemText(i);
            auto* model = dialog.findChild<QFileSystemModel*>();
            QVERIFY(model);
            // False means that files not matching the filter are hidden; true would list them
            // greyed out.
            QVERIFY(!model->nameFilterDisables());
            matched = model->nameFilters();
            dialog.reject();
        });
        QCOMPARE(run.answer, std::nullopt);
        QVERIFY2(shown.contains("MPQ files"), qPrintable(shown.join(" | ")));
        // filter() looks for the text as a substring, so an entry such as "MPQ files (*.mpq)"
        // would be caught.
        QVERIFY2(shown.filter("*.mpq").isEmpty(), qPrintable(shown.join(" | ")));
        QCOMPARE(matched, QStringList{"*.mpq"});
    }

    void aboutEscapeStaysOkCloses()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeSettingsPackage(dir, "[Tovrane]\nc1=one\n");
        FakeDesktop desktop;
        TForm1 form(programIn(dir), desktop.platform());
        QVERIFY(showAndWait(form));
        TAboutdialog dlg(form.state(), desktop.platform(), &form);
        QVERIFY(showAndWait(dlg));

        // QDialog normally closes on Escape, so staying open is something the dialog has to see to
        // itself. The key is sent both to the dialog and to its button, as it may arrive either
        // way.
        QTest::keyClick(&dlg, Qt::Key_Escape);
        // The key as the user types it goes to the focused OK button first.
        QTest::keyClick(dlg.Button1, Qt::Key_Escape);
        QVERIFY(dlg.isVisible());

        QTest::mouseClick(dlg.Button1, Qt::LeftButton);
        QVERIFY(!dlg.isVisible());
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc include that follows is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(GuiTest)
#include "test_gui.moc"
