// The undo window that players get in a bundle, driven through its real
// handlers with a fake desktop: what its line says of the archive picked,
// that "Undo !" takes the recorded run out, and that a refused undo changes
// nothing and says why.

#include "ArchiveRead.h"
#include "FakeDesktop.h"
#include "PatchRun.h"
#include "Paths.h"
#include "PlayerUndo.h"
#include "TestArchives.h"
#include "TestFiles.h"
#include "UndoRecord.h"
#include "UndoRun.h"
#include "UndoWindow.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>

using namespace testsupport;

namespace {

// The game's own entries, and a mod that replaces one and adds one.
const std::vector<MpqEntry> GameEntries = {{"units\\a.txt", "game a"}, {"base.txt", "game base"}};
const std::vector<MpqEntry> ModEntries = {{"units\\a.txt", "mod a"}, {"units\\new.txt", "mod new"}};

const QString CaptionOfProgram = "mymod-undo"; // the error box's caption for the program below

} // namespace

class UndoWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    std::string path(const QString& name) const { return tmp->filePath(name).toStdString(); }
    std::string target() const { return path("war3.mpq"); }
    std::string program() const { return path("mymod-undo"); }

    // Installs entries from a package titled title, keeping an undo record
    // as the mod's window does with Undo=1, or none.
    void apply(const QString& package, const std::string& title, const std::vector<MpqEntry>& entries,
               bool record = true, std::string into = {})
    {
        std::vector<MpqEntry> all = {{"mpqtovrane.ini", "[Tovrane]\r\nTitle=" + title + "\r\nUndo=1\r\n"}};
        all.insert(all.end(), entries.begin(), entries.end());
        writeMpq(path(package), {all, listOf(entries), 0});
        tovrane::PatchJob job{path(package), into.empty() ? target() : into, "", program() + "temp"};
        if (record)
            job.undoRecord = tovrane::RecordedPackage{title, package.toStdString()};
        std::vector<std::string> names;
        tovrane::NoProgress progress;
        tovrane::runPatch(job, names, progress);
    }

    // Every name the game and the mod touch, with its content or nothing.
    std::map<std::string, std::optional<std::string>> snapshot() const
    {
        std::map<std::string, std::optional<std::string>> s;
        for (const auto* entries : {&GameEntries, &ModEntries})
            for (const MpqEntry& e : *entries)
                s[e.name] = readEntry(target(), e.name);
        return s;
    }

    // The window's line after the player picks answer in the prompt.
    static QString browse(TUndoForm& form, FakeDesktop& desktop, const std::optional<std::string>& answer)
    {
        desktop.files.answer = answer ? std::optional<QString>(QString::fromStdString(*answer)) : std::nullopt;
        form.Browse->click();
        return form.run->text();
    }

private slots:
    void init()
    {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        writeMpq(target(), {GameEntries, listOf(GameEntries), 0});
    }

    // The player's whole errand: pick the archive, read what goes, take it out.
    void recordedRunIsTakenOut()
    {
        const auto before = snapshot();
        apply("mymod.mpq", "My Mod 1.2", ModEntries);
        QVERIFY(snapshot() != before);

        FakeDesktop desktop;
        TUndoForm form(program(), desktop.platform());
        form.show();
        QVERIFY(!form.Undo->isEnabled());
        const QString line = browse(form, desktop, target());
        QVERIFY2(QRegularExpression(
                     "^Takes out \"My Mod 1\\.2\" \\(mymod\\.mpq, \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\)$")
                     .match(line)
                     .hasMatch(),
                 qPrintable(line));
        QVERIFY(form.Undo->isEnabled());
        QCOMPARE(desktop.files.asked.size(), 1);
        QCOMPARE(desktop.files.asked[0].title, std::string("Browse for target mpq"));
        QCOMPARE(desktop.files.asked[0].filterName, std::string("MPQ files"));
        QCOMPARE(desktop.files.asked[0].filterPattern, std::string("*.mpq"));

        form.Undo->click();
        QVERIFY2(desktop.errors.shown.isEmpty(), qPrintable(errorsText(desktop.errors)));
        QCOMPARE(snapshot(), before);
        QVERIFY(!QFile::exists(QString::fromStdString(tovrane::undoFolder(target()))));
        QCOMPARE(form.status->text(), QString("Undone."));
        QCOMPARE(form.pro->value(), form.pro->maximum());
        QVERIFY(!form.Undo->isEnabled());
        QVERIFY(form.Browse->isEnabled());

        // The prompt opens on the archive picked last.
        QCOMPARE(browse(form, desktop, target()), QString(tovrane::NothingToUndoText));
        QCOMPARE(desktop.files.asked.last().initialPath, target());
        QVERIFY(!form.Undo->isEnabled());
        QCOMPARE(form.status->text(), QString());
        QVERIFY2(desktop.errors.shown.isEmpty(), qPrintable(errorsText(desktop.errors)));
    }

    void whatTheLineSays_data()
    {
        QTest::addColumn<QString>("history"); // what happened to the archive before it is picked
        QTest::addColumn<QString>("line");    // a pattern
        QTest::addColumn<bool>("undo");
        QTest::addColumn<QString>("error"); // %T: the target's path
        QTest::newRow("never patched") << "" << QRegularExpression::escape(tovrane::NothingToUndoText) << false << "";
        QTest::newRow("patched without a record")
            << "unrecorded" << QRegularExpression::escape(tovrane::NothingToUndoText) << false << "";
        QTest::newRow("restored from a backup since")
            << "recorded, restored" << QRegularExpression::escape(tovrane::StaleRecordText) << false << "";
        QTest::newRow("two recorded runs: the newer goes first")
            << "recorded, recorded again"
            << "^Takes out \"Second\" \\(second\\.mpq, .*\\)$" << true << "";
        QTest::newRow("a name that is no file") << "typo"
                                                << "^$" << false << "Unable to read the target: %T.typo (no such file)";
        QTest::newRow("prompt cancelled") << "cancel"
                                          << "^$" << false << "";
    }

    void whatTheLineSays()
    {
        QFETCH(QString, history);
        QFETCH(QString, line);
        QFETCH(bool, undo);
        QFETCH(QString, error);
        const std::string backup = readBytes(QString::fromStdString(target()));
        if (history.startsWith("recorded"))
            apply("mymod.mpq", "My Mod", ModEntries);
        if (history == "unrecorded")
            apply("mymod.mpq", "My Mod", ModEntries, false);
        if (history.endsWith("restored"))
            writeBytes(QString::fromStdString(target()), backup);
        if (history.endsWith("again"))
            apply("second.mpq", "Second", {{"units\\b.txt", "b"}});
        std::optional<std::string> answer = target();
        if (history == "typo")
            answer = target() + ".typo";
        if (history == "cancel")
            answer.reset();

        FakeDesktop desktop;
        TUndoForm form(program(), desktop.platform());
        form.show();
        // What an archive picked before said is gone once another is picked.
        const std::string earlier = path("earlier.mpq");
        writeMpq(earlier, {GameEntries, listOf(GameEntries), 0});
        apply("first.mpq", "First", {{"units\\c.txt", "c"}}, true, earlier);
        browse(form, desktop, earlier);
        QVERIFY(form.Undo->isEnabled());

        const QString shown = browse(form, desktop, answer);
        QVERIFY2(QRegularExpression(line).match(shown).hasMatch(), qPrintable(shown));
        QCOMPARE(form.Undo->isEnabled(), undo);
        QVERIFY(form.Browse->isEnabled());
        error.replace("%T", QString::fromStdString(target()));
        QCOMPARE(errorsText(desktop.errors), error.isEmpty() ? QString() : CaptionOfProgram + " | " + error);
    }

    // Another mod changed an entry the run installed: the undo would
    // overwrite it, so the window says which and changes nothing.
    void refusedUndoChangesNothing()
    {
        apply("mymod.mpq", "My Mod 1.2", ModEntries);
        apply("other.mpq", "Other", {{"units\\new.txt", "other's"}}, false);
        const std::string before = readBytes(QString::fromStdString(target()));
        const std::size_t records = tovrane::readRecords(target()).size();

        FakeDesktop desktop;
        TUndoForm form(program(), desktop.platform());
        form.show();
        QVERIFY(browse(form, desktop, target()).startsWith("Takes out \"My Mod 1.2\""));
        QVERIFY(form.Undo->isEnabled());
        form.Undo->click();

        QCOMPARE(desktop.errors.shown.size(), 1);
        QCOMPARE(desktop.errors.shown[0].caption, CaptionOfProgram);
        QCOMPARE(desktop.errors.shown[0].text, QString(tovrane::EUndoConflict({"units\\new.txt"}).what()) + ".");
        QCOMPARE(readBytes(QString::fromStdString(target())), before);
        QCOMPARE(tovrane::readRecords(target()).size(), records);
        QVERIFY(form.status->text() != "Undone.");
        QVERIFY(form.Undo->isEnabled());
        QVERIFY(form.Browse->isEnabled());
    }
};

QTEST_MAIN(UndoWindowTest)
#include "test_undo_window.moc"
