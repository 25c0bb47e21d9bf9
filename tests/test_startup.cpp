// Start-up from the patch package and the small rules around it: paths,
// the error box's text, safe web addresses and window placement arithmetic.

#include "ErrorText.h"
#include "Geometry.h"
#include "JpegWriter.h"
#include "TestArchives.h"
#include "Paths.h"
#include "Startup.h"
#include "TestFiles.h"
#include "WebAddress.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace testsupport;

namespace {

// What start-up asked of the window, in the raw bytes it handed over.
class RecordingView : public tovrane::StartupView {
public:
    // Left unset until setText is called, so a start-up that never reached the call (nullopt) can
    // be told from one that handed over an empty string. The title works the same way.
    std::optional<std::string> text;
    std::optional<std::string> title;
    // Unset means that no banner was shown; runStartup turns that into the -1 its rows use.
    std::optional<int> bannerHeight;
    tovrane::Picture picture;
    // A count and not a flag: the rows expect exactly 0 or 1, so centring twice would fail as well
    // as not centring at all.
    int centred = 0;

    void setText(const std::string& t) override { text = t; }
    void setTitle(const std::string& t) override { title = t; }
    void showBanner(const tovrane::Picture& p, int height) override
    {
        // A copy, because the test looks at the picture's size after start-up has returned.
        picture = p;
        bannerHeight = height;
    }
    void centre() override { ++centred; }
};

// Runs start-up and gives back the message it raised, if any.
std::optional<std::string> startUp(tovrane::AppState& state, tovrane::StartupView& view)
{
    // Turns the exception into a value the tests can compare. Anything not derived from
    // std::exception passes through and ends the test.
    try {
        tovrane::runStartup(state, view);
    } catch (const std::exception& e) {
        // Copied into a string of its own, as what() points into the exception, which is gone
        // after the handler.
        return std::string(e.what());
    }
    // Kept apart from an empty message: callers that compare with nullopt demand that nothing was
    // thrown at all.
    return std::nullopt;
}

// The list is built from the same entries as are stored, so the two cannot drift apart when a test
// changes its entries.
void writePackage(const QString& path, const std::vector<MpqEntry>& entries)
{
    writeMpq(path.toStdString(), {entries, listOf(entries)});
}

} // namespace

// QtTest runs a slot once for each row that the slot of the same name ending in _data adds; slots
// without such a partner run once. Tests that need files make their own temporary folder and
// AppState, so no test depends on another or on their order.
class StartupTest : public QObject {
    Q_OBJECT

private slots:
    // The rows fix one rule: the extension starts at the last dot after the last slash and is
    // replaced, and where there is no such dot the new one is appended. The new extension brings
    // its own dot.
    void changeExtension_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no extension") << "/x/setup"
                                      << ".mpq"
                                      << "/x/setup.mpq";
        // Looking for the last dot in the whole path would find the one in Mods.old and give
        // /x/Mods.mpq.
        QTest::newRow("dot only in a folder") << "/x/Mods.old/setup"
                                              << ".mpq"
                                              << "/x/Mods.old/setup.mpq";
        QTest::newRow("last dot counts") << "/x/a.b.exe"
                                         << ".mpq"
                                         << "/x/a.b.mpq";
        QTest::newRow("exe to mpq") << "/x/setup.exe"
                                    << ".mpq"
                                    << "/x/setup.mpq";
        QTest::newRow("exe to ini") << "/x/setup.exe"
                                    << ".ini"
                                    << "/x/setup.ini";
        // A lone dot at the end counts as an empty extension and is replaced, so the result has
        // one dot and not two.
        QTest::newRow("trailing dot") << "/x/setup."
                                      << ".mpq"
                                      << "/x/setup.mpq";
        QTest::newRow("bare name") << "setup.exe"
                                   << ".mpq"
                                   << "setup.mpq";
    }
    void changeExtension()
    {
        QFETCH(QString, path);
        QFETCH(QString, extension);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(tovrane::changeExtension(path.toStdString(), extension.toStdString())), expected);
    }

    // The title is the file name up to its first dot, with everything after the first character in
    // lower case: MPQSETUP.EXE gives MPQSETUP, then Mpqsetup. It is the first dot here, where
    // changeExtension goes by the last one: a.b.exe becomes "a".
    void applicationTitle_data()
    {
        QTest::addColumn<QString>("programPath");
        QTest::addColumn<QString>("expected");
        QTest::newRow("upper case") << "/x/MPQSETUP.EXE"
                                    << "Mpqsetup";
        QTest::newRow("up to the first dot") << "/x/a.b.exe"
                                             << "a";
        QTest::newRow("no dot") << "/x/setup"
                                << "setup";
        QTest::newRow("dot in a folder ignored") << "/x/Mods.Old/SETUP.exe"
                                                 << "Setup";
        // The first character is not raised to a capital: m stays, PQ becomes pq, and the title is
        // "mpq", not "Mpq".
        QTest::newRow("first char kept as is") << "/x/mPQ.exe"
                                               << "mpq";
    }
    void applicationTitle()
    {
        QFETCH(QString, programPath);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(tovrane::applicationTitle(programPath.toStdString())), expected);
    }

    // A full stop is added after a letter, a digit, a slash, a colon, a backslash or a byte above
    // 0x7F. After the other endings listed here, a blank among them, the message stays as it is.
    void errorBoxText_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("letter") << QByteArray("Error reading file") << QByteArray("Error reading file.");
        QTest::newRow("digit") << QByteArray("JPEG error #53") << QByteArray("JPEG error #53.");
        QTest::newRow("slash") << QByteArray("Unable to find File: /x/") << QByteArray("Unable to find File: /x/.");
        QTest::newRow("colon") << QByteArray("a:") << QByteArray("a:.");
        QTest::newRow("backslash") << QByteArray("a\\") << QByteArray("a\\.");
        // A byte above 0x7F must not count as negative.
        QTest::newRow("non-ASCII last byte") << QByteArray("caf\xC3\xA9") << QByteArray("caf\xC3\xA9.");
        QTest::newRow("full stop") << QByteArray("Done.") << QByteArray("Done.");
        QTest::newRow("exclamation") << QByteArray("Done!") << QByteArray("Done!");
        QTest::newRow("comma") << QByteArray("a,") << QByteArray("a,");
        QTest::newRow("hyphen") << QByteArray("a-") << QByteArray("a-");
        QTest::newRow("bracket") << QByteArray("(a)") << QByteArray("(a)");
        QTest::newRow("blank") << QByteArray("a ") << QByteArray("a ");
        // With no last byte to judge, nothing is added: the result is empty and not a lone full
        // stop.
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    // Compared as bytes, so a message is not altered by a text conversion before the comparison.
    void errorBoxText()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, expected);
        QCOMPARE(QByteArray::fromStdString(tovrane::errorBoxText(message.toStdString())), expected);
    }

    void safeWebAddress_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected"); // null: nothing may leave the program
        QTest::newRow("http") << QByteArray("http://www.x.org/a?b=c&d") << QByteArray("http://www.x.org/a?b=c&d");
        QTest::newRow("https") << QByteArray("https://example.org") << QByteArray("https://example.org");
        // The scheme is recognised in any case, but the text is handed on as written and not
        // brought to lower case.
        QTest::newRow("scheme in capitals kept exactly")
            << QByteArray("HTTPS://Example.org") << QByteArray("HTTPS://Example.org");
        QTest::newRow("www") << QByteArray("www.x.org") << QByteArray("http://www.x.org");
        QTest::newRow("file") << QByteArray("file:///etc/passwd") << QByteArray();
        QTest::newRow("local path") << QByteArray("/usr/bin/xterm") << QByteArray();
        QTest::newRow("javascript") << QByteArray("javascript:alert(1)") << QByteArray();
        QTest::newRow("ftp") << QByteArray("ftp://x") << QByteArray();
        QTest::newRow("empty") << QByteArray("") << QByteArray();
        // A prefix with nothing after it names no host, so these three rows are refused although
        // their beginnings match.
        QTest::newRow("http alone") << QByteArray("http://") << QByteArray();
        QTest::newRow("https alone") << QByteArray("https://") << QByteArray();
        QTest::newRow("www alone") << QByteArray("www.") << QByteArray();
        QTest::newRow("blank inside") << QByteArray("http://x.org/a b") << QByteArray();
        // The blank is not trimmed off: the text is refused as a whole, not repaired into
        // something that would pass.
        QTest::newRow("leading blank") << QByteArray(" http://x.org") << QByteArray();
        QTest::newRow("newline") << QByteArray("http://x.org/\n--x") << QByteArray();
        QTest::newRow("tab") << QByteArray("http://x.org\t") << QByteArray();
        // The delete character lies above the printable ASCII range, so a check for bytes below
        // the blank alone would let it through.
        QTest::newRow("delete char") << QByteArray("http://x.org\x7f") << QByteArray();
    }
    void safeWebAddress()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        std::optional<std::string> address = tovrane::safeWebAddress(text.toStdString());
        // Tests for null and not for empty: a default QByteArray() is null and stands for "no
        // address", while QByteArray("") would be an empty but present one.
        if (expected.isNull())
            QCOMPARE(address, std::nullopt);
        else
            QCOMPARE(address, expected.toStdString());
    }

    // Each edge is half of what the screen has left over: (1024 - 339) / 2 = 342 and (768 - 137) /
    // 2 = 315 for the first row, the odd halves dropped.
    void centredOnScreen_data()
    {
        QTest::addColumn<int>("outerW");
        QTest::addColumn<int>("outerH");
        QTest::addColumn<int>("screenW");
        QTest::addColumn<int>("screenH");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top");
        QTest::newRow("design window") << 339 << 137 << 1024 << 768 << 342 << 315;
        QTest::newRow("fills the screen") << 1024 << 768 << 1024 << 768 << 0 << 0;
        // -3 / 2 is -1 toward zero, not -2 as a floor or shift would give.
        QTest::newRow("odd negative difference") << 1027 << 771 << 1024 << 768 << -1 << -1;
        // A window larger than the screen is not held at 0: (1024 - 1200) / 2 = -88 and (768 -
        // 900) / 2 = -66, so it sticks out equally on both sides.
        QTest::newRow("larger than the screen") << 1200 << 900 << 1024 << 768 << -88 << -66;
        QTest::newRow("small screen") << 339 << 257 << 640 << 480 << 150 << 111;
    }
    void centredOnScreen()
    {
        QFETCH(int, outerW);
        QFETCH(int, outerH);
        QFETCH(int, screenW);
        QFETCH(int, screenH);
        QFETCH(int, left);
        QFETCH(int, top);
        // The parentheses round the Point keep the preprocessor from taking the comma in its
        // braces as one between macro arguments.
        QCOMPARE(tovrane::centredOnScreen(outerW, outerH, screenW, screenH), (tovrane::Point{left, top}));
    }

    // The dialog's edge is the window's edge plus half the difference in size: 100 + (333 - 305) /
    // 2 = 114 and 50 + (111 - 199) / 2 = 6.
    void centredOver_data()
    {
        QTest::addColumn<int>("winLeft");
        QTest::addColumn<int>("winTop");
        QTest::addColumn<int>("winW");
        QTest::addColumn<int>("winH");
        QTest::addColumn<int>("dlgW");
        QTest::addColumn<int>("dlgH");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top");
        QTest::newRow("wider window, taller dialog") << 100 << 50 << 333 << 111 << 305 << 199 << 114 << 6;
        // The difference is halved first, toward zero, and added after: -87 / 2 = -43, so 50 - 43
        // = 7. Halving one sum, (2 * 50 - 87) / 2, would give 6.
        QTest::newRow("difference -87") << 100 << 50 << 333 << 112 << 305 << 199 << 114 << 7;
        // The result is not moved back onto the screen: -200 + 14 = -186 and -150 - 44 = -194.
        QTest::newRow("window off the screen") << -200 << -150 << 337 << 115 << 309 << 203 << -186 << -194;
        QTest::newRow("dialog wider, odd") << 0 << 0 << 100 << 100 << 103 << 99 << -1 << 0;
    }
    void centredOver()
    {
        QFETCH(int, winLeft);
        QFETCH(int, winTop);
        QFETCH(int, winW);
        QFETCH(int, winH);
        QFETCH(int, dlgW);
        QFETCH(int, dlgH);
        QFETCH(int, left);
        QFETCH(int, top);
        QCOMPARE(tovrane::centredOver({winLeft, winTop, winW, winH}, dlgW, dlgH), (tovrane::Point{left, top}));
    }

    // Each row stops start-up at a different step (or lets it finish) and
    // states what must be left behind.
    void runStartup_data()
    {
        QTest::addColumn<QString>("package");     // none, folder, garbage, archive
        QTest::addColumn<QByteArray>("settings"); // null: no settings entry
        QTest::addColumn<QByteArray>("picture");  // null: no picture entry
        QTest::addColumn<bool>("blockSettings");  // a folder where the settings file goes
        QTest::addColumn<QString>("message");     // %P package path, %S settings path
        QTest::addColumn<bool>("startFailed");
        QTest::addColumn<bool>("settingsFile");
        QTest::addColumn<bool>("reader");
        QTest::addColumn<bool>("filled"); // text and title handed to the window
        QTest::addColumn<int>("banner");  // -1: none
        QTest::addColumn<bool>("centred");

        // The rows marked filled expect exactly this text and title, so runStartup's "Hello" and
        // "Mod" must change with them.
        const QByteArray plain = "[Tovrane]\r\nText=Hello\r\nTitle=Mod\r\n";
        const QByteArray withPicture = plain + "Image=banner.jpg\r\n";
        // The height of 120 is what the rows with a shown banner expect back, and 300 by 120 is
        // what runStartup checks in the picture.
        const QByteArray jpeg = QByteArray::fromStdString(gradientJpeg(300, 120));
        // Null and not merely empty, which is how runStartup knows to leave the entry out of the
        // package.
        const QByteArray none;

        QTest::newRow("no package") << "none" << none << none << false << "Unable to find File: %P" << true << false
                                    << false << false << -1 << false;
        QTest::newRow("package is a folder") << "folder" << none << none << false << "Unable to find File: %P" << true
                                             << false << false << false << -1 << false;
        QTest::newRow("package is no archive") << "garbage" << none << none << false << "Invalid mpq tovrane file: %P"
                                               << true << false << false << false << -1 << false;
        QTest::newRow("archive without settings") << "archive" << none << none << false << "Invalid mpq tovrane file: %P"
                                                  << true << false << false << false << -1 << false;
        // The message is raised but startFailed stays false: in these rows the flag goes only with
        // a package that cannot be found or used, not with what fails later.
        QTest::newRow("settings cannot be written") << "archive" << plain << none << true << "Unable to create file: %S"
                                                    << false << false << false << false << -1 << false;
        // This row shows the order of the steps: the settings are extracted and the text and title
        // handed over before the picture is read, so a failure there leaves these done and only
        // the banner and the centring undone.
        QTest::newRow("picture entry missing")
            << "archive" << withPicture << none << false << "Error opening file: banner.jpg" << false << true << true
            << true << -1 << false;
        // The length is given because the data holds zero bytes; without it the QByteArray would
        // end at the first one.
        QTest::newRow("picture is a bitmap") << "archive" << withPicture << QByteArray("BM6\0\0\0\0\0\0\0", 10) << false
                                             << "JPEG error #53" << false << true << true << true << -1 << false;
        // Far beyond any real settings file or banner: refused before a byte is written.
        QTest::newRow("settings over 1 MiB") << "archive" << plain + QByteArray(1 << 20, ';') << none << false
                                             << "The settings file in the package is larger than 1 MiB: mpqtovrane.ini"
                                             << false << false << false << false << -1 << false;
        // The data begins with the same picture that the "picture" row shows, so its size alone is
        // the reason to refuse it.
        QTest::newRow("picture over 16 MiB") << "archive" << withPicture << jpeg + QByteArray(16 << 20, '\0') << false
                                             << "The banner picture in the package is larger than 16 MiB: banner.jpg"
                                             << false << true << true << true << -1 << false;
        QTest::newRow("picture") << "archive" << withPicture << jpeg << false << "" << false << true << true << true
                                 << 120 << true;
        // libjpeg only warns about a cut-off picture and shows what is there.
        QTest::newRow("picture cut short") << "archive" << withPicture << jpeg.left(jpeg.size() / 2) << false << ""
                                           << false << true << true << true << 120 << true;
        // Settings that name no picture are no error: no banner is shown, and the window is still
        // centred.
        QTest::newRow("no picture") << "archive" << plain << none << false << "" << false << true << true << true << -1
                                    << true;
    }
    void runStartup()
    {
        QFETCH(QString, package);
        QFETCH(QByteArray, settings);
        QFETCH(QByteArray, picture);
        QFETCH(bool, blockSettings);
        QFETCH(QString, message);
        QFETCH(bool, startFailed);
        QFETCH(bool, settingsFile);
        QFETCH(bool, reader);
        QFETCH(bool, filled);
        QFETCH(int, banner);
        QFETCH(bool, centred);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Start-up is given only the path of setup.exe and derives both names from it by changing
        // the extension, so the package and the settings file lie beside the program.
        const QString packagePath = dir.filePath("setup.mpq");
        const QString settingsPath = dir.filePath("setup.ini");
        // The kind "none" matches no branch, which leaves the folder without a package.
        if (package == "folder") {
            QVERIFY(QDir(dir.path()).mkdir("setup.mpq"));
        } else if (package == "garbage") {
            writeBytes(packagePath, sampleData(5000, 7));
        } else if (package == "archive") {
            // The extra entry keeps the archive from being empty when neither settings nor picture
            // is added, so that row tests a good archive that lacks the settings.
            std::vector<MpqEntry> entries{{"readme.txt", "not the settings"}};
            if (!settings.isNull())
                entries.push_back({"mpqtovrane.ini", settings.toStdString()});
            if (!picture.isNull())
                entries.push_back({"banner.jpg", picture.toStdString()});
            writePackage(packagePath, entries);
        }
        if (blockSettings)
            QVERIFY(QDir(dir.path()).mkdir("setup.ini"));

        tovrane::AppState state;
        // The program file itself is not created: start-up works from its path alone.
        state.programPath = dir.filePath("setup.exe").toStdString();
        RecordingView view;
        std::optional<std::string> raised = startUp(state, view);

        message.replace("%P", packagePath).replace("%S", settingsPath);
        // An empty message in a row means that nothing may be raised.
        QCOMPARE(QString::fromStdString(raised.value_or("")), message);
        QCOMPARE(state.startFailed, startFailed);
        // isFile is false for the folder that blockSettings puts there, so that row rightly counts
        // as having no settings file.
        QCOMPARE(QFileInfo(settingsPath).isFile(), settingsFile);
        QCOMPARE(state.settings != nullptr, reader);
        QCOMPARE(view.text, filled ? std::optional<std::string>("Hello") : std::nullopt);
        QCOMPARE(view.title, filled ? std::optional<std::string>("Mod") : std::nullopt);
        QCOMPARE(view.bannerHeight.value_or(-1), banner);
        QCOMPARE(view.centred, centred ? 1 : 0);
        // Checked in all rows: whether the picture was shown, refused or unreadable, no temporary
        // copy may stay beside the program.
        QVERIFY(!QFileInfo::exists(dir.filePath("setup.exetemp.jpg")));
        if (banner > 0) {
            QCOMPARE(view.picture.width, 300);
            QCOMPARE(view.picture.height, 120);
        }
    }

    // A second run on the same state must not keep the first run's failure.
    void rerunClearsStartFailed()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        tovrane::AppState state;
        state.programPath = dir.filePath("setup.exe").toStdString();
        RecordingView view;
        // No package has been written yet, so this first run must fail and set the flag that the
        // second has to clear.
        QVERIFY(startUp(state, view).has_value());
        QVERIFY(state.startFailed);

        writePackage(dir.filePath("setup.mpq"), {{"mpqtovrane.ini", "[Tovrane]\nText=x\n"}});
        QCOMPARE(startUp(state, view), std::nullopt);
        QVERIFY(!state.startFailed);
    }

    // The six lines are the keys c1 to c6 in that order, and a key that is not there gives an
    // empty string in its own place.
    void readAboutTexts()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        tovrane::AppState state;
        state.programPath = dir.filePath("setup.exe").toStdString();

        // Before start-up has a reader there is nothing to read, and no file is touched.
        tovrane::AboutTexts empty = tovrane::readAboutTexts(state);
        for (const std::string& line : empty.lines)
            QCOMPARE(line, std::string());
        QCOMPARE(empty.url, std::string());

        writePackage(dir.filePath("setup.mpq"),
                     {{"mpqtovrane.ini", "[Tovrane]\nc1=one\nc2=two\nc3=three\nc4=four\nc6=six\nUrl=www.x.org\n"}});
        RecordingView view;
        QCOMPARE(startUp(state, view), std::nullopt);

        tovrane::AboutTexts texts = tovrane::readAboutTexts(state);
        // The package has no c5, so the fifth line is empty and "six" stays sixth instead of
        // moving up.
        QCOMPARE(texts.lines, (std::array<std::string, 6>{"one", "two", "three", "four", "", "six"}));
        QCOMPARE(texts.url, std::string("www.x.org"));

        // The extracted file is read afresh at every call.
        writeBytes(QString::fromStdString(state.settingsPath), "[Tovrane]\nc5=five\n");
        texts = tovrane::readAboutTexts(state);
        // The lines and the address read before are gone: nothing is carried over or merged from
        // the earlier call.
        QCOMPARE(texts.lines, (std::array<std::string, 6>{"", "", "", "", "five", ""}));
        QCOMPARE(texts.url, std::string());
    }

    void closeDownDeletesSettingsFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writePackage(dir.filePath("setup.mpq"), {{"mpqtovrane.ini", "[Tovrane]\nText=x\n"}});
        tovrane::AppState state;
        state.programPath = dir.filePath("setup.exe").toStdString();
        RecordingView view;
        QCOMPARE(startUp(state, view), std::nullopt);
        // Makes sure the file was there first; otherwise its absence after closeDown would prove
        // nothing.
        QVERIFY(QFileInfo(dir.filePath("setup.ini")).isFile());

        tovrane::closeDown(state);
        QVERIFY(!QFileInfo::exists(dir.filePath("setup.ini")));
        QVERIFY(!state.settings);
    }

    // When a folder stood where the settings file should go, closing must
    // leave that folder alone: it is the user's, not an extracted file.
    void closeDownLeavesFolderInPlace()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writePackage(dir.filePath("setup.mpq"), {{"mpqtovrane.ini", "[Tovrane]\nText=x\n"}});
        QVERIFY(QDir(dir.path()).mkdir("setup.ini"));
        tovrane::AppState state;
        state.programPath = dir.filePath("setup.exe").toStdString();
        RecordingView view;
        // Start-up must have failed on the folder, so that closeDown runs on the state such a
        // failure leaves.
        QVERIFY(startUp(state, view).has_value());

        tovrane::closeDown(state);
        QVERIFY(QFileInfo(dir.filePath("setup.ini")).isDir());
    }
};

// No GUI application is needed, as the tests hand start-up a recording view in place of a window.
QTEST_GUILESS_MAIN(StartupTest)
#include "test_startup.moc"
