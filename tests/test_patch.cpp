// The patch run: which names are installed, what the run shows, that the
// target is replaced whole or not at all, and the window around it.

#include "Widgets.h"
#include "ArchiveRead.h"
#include "TestArchives.h"
#include "AppendAndSwitch.h"
#include "ChangeChoice.h"
#include "PatchRun.h"
#include "SideFiles.h"
#include "TargetFiles.h"
#include "storm.h"
#include "TableEdits.h"
#include "UndoRecord.h"
#include "Paths.h"
#include "QtPlatform.h"
#include "TestFiles.h"
#include "TovraneAbout.h"
#include "main.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <random>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;
using tovrane::PatchJob;

namespace {

// Records what a run reports so that a test can compare it once runPatch has returned or thrown.
// The maximum starts at -1, a value no test expects of a run that went ahead, so a refused run can
// be shown to have stopped before it announced its length.
class RecordingProgress : public tovrane::PatchProgress {
public:
    int maximum = -1;
    int steps = 0;
    int idles = 0;
    QStringList statuses;
    void setMaximum(int m) override
    {
        maximum = m;
        steps = 0;
    }
    void setStatus(const std::string& t) override { statuses << QString::fromStdString(t); }
    // Steps stop at the maximum, so a surplus step does not show, and steps equal to maximum
    // proves only that at least that many came. A step before setMaximum would give min(1, -1),
    // that is -1.
    void step() override { steps = std::min(steps + 1, maximum); }
    void idle() override { ++idles; }
    void copied(std::uint64_t done, std::uint64_t total) override
    {
        // Bytes only ever grow, and never past the total announced.
        risingBytes = risingBytes && done > bytesDone && done <= total && (bytesTotal == 0 || total == bytesTotal);
        // Stored only after the check above, which compares with the previous call. The growth
        // must be strict, so a repeated count fails, and so does a first call with 0 bytes done.
        // Once false, risingBytes stays false, which lets a test look at it just once at the end.
        bytesDone = done;
        bytesTotal = total;
    }
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    bool risingBytes = true;
};

std::vector<MpqEntry> payload(int count, std::size_t size = 3000, const std::string& prefix = "data\\file")
{
    std::vector<MpqEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back({prefix + std::to_string(i) + ".bin",
                           sampleData(size + static_cast<std::size_t>(i), static_cast<unsigned>(i))});
    return entries;
}

// Stands in for the four platform services a form needs, so the window tests run without a real
// message box or file dialog. platform() passes this one object for each of them, so it has to
// outlive the form; the tests declare it first for that reason.
class Fakes : public ErrorBox, public ScreenInfo, public UrlOpener, public FilePrompt {
public:
    QStringList errors;
    std::optional<QString> answer;
    void show(const std::string&, const std::string& text) override { errors << fromSettings(text); }
    tovrane::Size primarySize() const override { return {1024, 768}; }
    void open(const std::string&) override {}
    std::optional<std::string> askOpen(const FilePromptOptions&) override
    {
        // With no answer set the prompt yields nothing. Tests set the answer after show() and
        // before they click Browse.
        return answer ? std::optional(answer->toStdString()) : std::nullopt;
    }
    Platform platform() { return {*this, *this, *this, *this}; }
};

} // namespace

class PatchTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    std::string path(const QString& name) const { return tmp->filePath(name).toStdString(); }

    // The package beside a program "setup.exe", with its settings first.
    void makePackage(const std::vector<MpqEntry>& entries, std::optional<std::string> list,
                     const std::string& settings = "[Tovrane]\r\nTitle=Test\r\n")
    {
        // The settings entry goes in first, so entries[i] becomes entry i + 1 of the package.
        // presentButUnopenableEntry counts on this when it picks a row of the block table to edit.
        std::vector<MpqEntry> all = {{"mpqtovrane.ini", settings}};
        all.insert(all.end(), entries.begin(), entries.end());
        // With nullopt for the list the package is written without a list file, which is a case of
        // its own; an empty string gives a list file that names nothing.
        writeMpq(path("setup.mpq"), {all, std::move(list), 0});
    }

    PatchJob job(const std::string& image = {}) const
    {
        // The last path is the run's temporary file, setup.exetemp. Tests that look for leftovers,
        // or block the file with a folder, spell this name out, so the two must stay the same.
        return {path("setup.mpq"), path("target.mpq"), image, path("setup.exe") + "temp"};
    }

    // Whether every entry but skip reads from the target as given.
    bool targetHolds(const std::vector<MpqEntry>& entries, const std::string& skip = {}) const
    {
        // An entry that is absent reads as nothing, which never equals its data, so a missing
        // entry counts as a mismatch. The entry to skip is the one whose content the patch
        // replaces.
        return std::all_of(entries.begin(), entries.end(), [&](const MpqEntry& e) {
            return e.name == skip || readEntry(path("target.mpq"), e.name) == e.data;
        });
    }

    void makeTarget(const std::vector<MpqEntry>& entries, std::uint32_t slots = 0)
    {
        // The list is made from the entries themselves, so every name in the target is known. A
        // run needs that to grow a full table; a test of the opposite case calls writeMpq itself.
        writeMpq(path("target.mpq"), {entries, listOf(entries), slots});
    }

    // The message of the exception of type E that the run ends with;
    // nothing when it ends any other way.
    template <class E> std::optional<QString> runFailsWith(const PatchJob& patchJob)
    {
        RecordingProgress progress;
        std::vector<std::string> names;
        try {
            tovrane::runPatch(patchJob, names, progress);
        } catch (const E& e) {
            return QString(e.what());
        } catch (...) {
        }
        // Reached both when the run succeeds and when it throws some other type. A caller that
        // compares the result with a message therefore fails in either case, without a separate
        // check.
        return std::nullopt;
    }

    // The state after any refused or failed run: the target byte for byte as before, no working
    // copy beside it and no temporary file. A check that fails here leaves this helper only, so
    // the calling test runs on, though it is already marked as failed.
    void expectUnchanged(const std::string& before)
    {
        QCOMPARE(readBytes(QString::fromStdString(path("target.mpq"))), before);
        QVERIFY(!fileExists(QString::fromStdString(tovrane::workingCopyPath(path("target.mpq")))));
        QVERIFY(!fileExists(QString::fromStdString(path("setup.exetemp"))));
    }

private slots:
    // Qt Test calls this before each test function and again for each data row, so every row
    // starts in an empty folder. Replacing the pointer deletes the previous folder with all that a
    // test left in it.
    void init() { tmp = std::make_unique<QTemporaryDir>(); }

    void filter_data()
    {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QStringList>("installed");
        const QStringList special{"(listfile)", "(attributes)", "(signature)", "mpqtovrane.ini"};
        // Four names are dropped wherever they are listed, and only the ordinary name is left.
        QTest::newRow("special names dropped") << special + QStringList{"a"} << "" << QStringList{"a"};
        QTest::newRow("image dropped") << QStringList{"pic.jpg", "b"} << "pic.jpg" << QStringList{"b"};
        // The comparison is exact: neither the special names nor the image match in another letter
        // case, so all three names stay.
        QTest::newRow("letter case is not special") << QStringList{"(Listfile)", "MPQTOVRANE.INI", "Pic.jpg"} << "pic.jpg"
                                                    << QStringList{"(Listfile)", "MPQTOVRANE.INI", "Pic.jpg"};
        // A name is not trimmed before it is compared, since an archive can hold an entry whose
        // name ends in a blank. fullRunReadBackBySmpq installs such an entry.
        QTest::newRow("trailing blank is not special")
            << QStringList{"(listfile) ", "mpqtovrane.ini "} << "" << QStringList{"(listfile) ", "mpqtovrane.ini "};
        // This row and the next belong together. An empty name is dropped when the image is empty
        // too, and kept when an image is set, which is what comparing each name with the image
        // gives.
        QTest::newRow("empty names dropped without image") << QStringList{"", "a", ""} << "" << QStringList{"a"};
        QTest::newRow("empty names kept with image") << QStringList{"", "a"} << "p.jpg" << QStringList{"", "a"};
        QTest::newRow("order kept") << QStringList{"z", "a", "m"} << "" << QStringList{"z", "a", "m"};
    }

    void filter()
    {
        QFETCH(QStringList, listed);
        QFETCH(QString, image);
        QFETCH(QStringList, installed);
        std::vector<std::string> names;
        for (const QString& n : listed)
            names.push_back(n.toStdString());
        QStringList got;
        for (const std::string& n : tovrane::namesToInstall(names, image.toStdString()))
            got << QString::fromStdString(n);
        // Lists are compared in order, so a filter that kept the right names but sorted them would
        // fail, as the row with z, a, m shows.
        QCOMPARE(got, installed);
    }

    void listFileErrorMessages_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("no such file") << ENOENT << "File not found";
        QTest::newRow("folder in the path is a file") << ENOTDIR << "Invalid filename";
        QTest::newRow("too many open files") << EMFILE << "Too many open files";
        QTest::newRow("system-wide limit") << ENFILE << "Too many open files";
        QTest::newRow("access denied") << EACCES << "File access denied";
        // The number is put in from the constant, because errno values belong to the platform.
        // Where EIO is 5 the text is "I/O error 5".
        QTest::newRow("other") << EIO << QString("I/O error %1").arg(EIO);
    }

    void listFileErrorMessages()
    {
        QFETCH(int, code);
        QFETCH(QString, message);
        // The exception is built directly from the code, so rows such as the system-wide limit on
        // open files need no real shortage.
        QCOMPARE(QString(tovrane::EInOutError(code).what()), message);
    }

    void listFileThatCannotBeRead()
    {
        try {
            tovrane::readListedNames(path("no-such-list"), [](std::string&&) { return true; });
            // QFAIL returns from the test, so a call that does not throw cannot slip through to
            // the checks below.
            QFAIL("no exception");
        } catch (const tovrane::EInOutError& e) {
            QCOMPARE(QString(e.what()), QString("File not found"));
        }
        // "plain" is an ordinary file, so opening "plain/list" fails because a folder in the path
        // is a file, not because the name is missing. Only the exception type is checked here; the
        // text for that code has its own row above.
        writeBytes(tmp->filePath("plain"), "x");
        QVERIFY_THROWS_EXCEPTION(tovrane::EInOutError,
                                 tovrane::readListedNames(path("plain/list"), [](std::string&&) { return true; }));
    }

    void fullRunReadBackBySmpq()
    {
        auto entries = payload(40, 9000);
        entries.push_back({"units\\replaced.grp", "new content of a replaced entry"});
        // The trailing blank has to survive the list file, the lookup in the package and the write
        // to the target; trimming at any of these would lose the entry.
        entries.push_back({"name with blanks ", "blank-ended"});
        // The list names 45 entries: two special ones, the 42 of the payload and one the package
        // does not hold. The two are filtered out and the missing one stays, so the run works on
        // 43 names.
        makePackage(entries, "mpqtovrane.ini\r\n(listfile)\r\n" + listOf(entries) + "missing\\entry.txt\r\n");
        // 16 slots: far fewer than the payload needs.
        makeTarget({{"units\\replaced.grp", "old content"}, {"keep.txt", "kept"}}, 16);

        RecordingProgress progress;
        std::vector<std::string> list;
        tovrane::runPatch(job(), list, progress);

        // 42 entries and the missing one make 43. The missing name stays in the list handed back
        // to the caller.
        QCOMPARE(list.size(), entries.size() + 1);
        // 43 names and one step for finalizing make 44. The missing name has its step as well, so
        // the bar still reaches its end.
        QCOMPARE(progress.maximum, static_cast<int>(entries.size()) + 2);
        QCOMPARE(progress.steps, progress.maximum);
        // One line for each of the 42 entries installed and one for finalizing. The missing name
        // gets a step but no status line, as the check below confirms.
        QCOMPARE(progress.statuses.size(), static_cast<qsizetype>(entries.size()) + 1);
        QCOMPARE(progress.statuses.first(), QString("data\\file0.bin ..."));
        QCOMPARE(progress.statuses.last(), QString("Finalizing MPQ archive..."));
        QVERIFY(!progress.statuses.contains("missing\\entry.txt ..."));
        QCOMPARE(progress.idles, static_cast<int>(entries.size()) + 2);
        // The total counts only what is really copied: 40 entries of 9000 to 9039 bytes, one of 31
        // and one of 11 make 360822. The missing name adds nothing, so the byte count can still
        // end exactly at its total.
        std::uint64_t payloadBytes = 0;
        for (const MpqEntry& e : entries)
            payloadBytes += e.data.size();
        QVERIFY(progress.risingBytes);
        QCOMPARE(progress.bytesTotal, payloadBytes);
        QCOMPARE(progress.bytesDone, payloadBytes);

        const QString target = QString::fromStdString(path("target.mpq"));
        for (const MpqEntry& e : entries)
            QCOMPARE(smpqExtract(target, e.name, tmp->filePath("x")), e.data);
        // This entry was in the target before. It has to survive the growth of a table of 16 slots
        // into one that holds the 42 new entries.
        QCOMPARE(readEntry(path("target.mpq"), "keep.txt"), std::string("kept"));
        QVERIFY(!readEntry(path("target.mpq"), "missing\\entry.txt"));
        // The settings are in the package and on its list, yet they must not reach the target.
        QVERIFY(!readEntry(path("target.mpq"), "mpqtovrane.ini"));
        QVERIFY(!fileExists(QString::fromStdString(path("setup.exetemp"))));
        QVERIFY(!fileExists(QString::fromStdString(tovrane::workingCopyPath(path("target.mpq")))));
    }

    void keepsTargetPermissions()
    {
        // The run replaces the target by a copy, and a newly created file gets its mode from the
        // umask. The old mode has to be carried over on purpose, or this test fails.
        makePackage({{"a", "a"}}, "a\r\n");
        makeTarget({{"b", "b"}});
        ::chmod(path("target.mpq").c_str(), 0640);
        RecordingProgress progress;
        std::vector<std::string> list;
        tovrane::runPatch(job(), list, progress);
        struct stat st {};
        QCOMPARE(::stat(path("target.mpq").c_str(), &st), 0);
        // st_mode also holds the file type, as in 0100640 for a regular file. The mask leaves the
        // permission bits with setuid, setgid and sticky, so that 0640 can be compared.
        QCOMPARE(st.st_mode & 07777, 0640u);
        QCOMPARE(readEntry(path("target.mpq"), "a"), std::string("a"));
    }

    // Both rows leave no name to install. That is not an error: the run still goes through and
    // finalizes the target.
    void emptyListOrOnlySpecialNames_data()
    {
        QTest::addColumn<QString>("list");
        QTest::newRow("empty") << "";
        QTest::newRow("special only") << "(listfile)\r\n(attributes)\r\nmpqtovrane.ini\r\n";
    }

    void emptyListOrOnlySpecialNames()
    {
        QFETCH(QString, list);
        makePackage({{"a", "a"}}, list.toStdString());
        makeTarget({{"b", "b"}});
        RecordingProgress progress;
        std::vector<std::string> names;
        tovrane::runPatch(job(), names, progress);
        QCOMPARE(names.size(), std::size_t(0));
        // No names, so only the step for finalizing remains. A maximum of 0 would leave the bar
        // without an end to reach.
        QCOMPARE(progress.maximum, 1);
        QCOMPARE(progress.steps, 1);
        QCOMPARE(progress.statuses, QStringList{"Finalizing MPQ archive..."});
        QCOMPARE(readEntry(path("target.mpq"), "b"), std::string("b"));
    }

    void mostNamesTheTableHolds()
    {
        // 2048 names is the largest number a run accepts; the next test tries one more. With the
        // finalizing step the maximum is 2049.
        auto entries = payload(2048, 10, "n");
        makePackage(entries, listOf(entries));
        makeTarget({{"b", "b"}});
        RecordingProgress progress;
        std::vector<std::string> names;
        tovrane::runPatch(job(), names, progress);
        QCOMPARE(names.size(), std::size_t(2048));
        QCOMPARE(progress.maximum, 2049);
        // The first, a middle and the last entry are read back. Their lengths are 10, 1010 and
        // 2057 bytes, so a mix-up between them shows.
        for (int i : {0, 1000, 2047})
            QCOMPARE(readEntry(path("target.mpq"), entries[static_cast<std::size_t>(i)].name),
                     entries[static_cast<std::size_t>(i)].data);
    }

    void oneNameTooManyTouchesNothing()
    {
        // 2049 names is one past the limit, and all of them are really in the package, so the
        // count alone is the reason for the refusal.
        auto entries = payload(2049, 10, "n");
        makePackage(entries, listOf(entries));
        makeTarget({{"b", "b"}});
        std::string before = readBytes(QString::fromStdString(path("target.mpq")));
        RecordingProgress progress;
        std::vector<std::string> names;
        QVERIFY_THROWS_EXCEPTION(tovrane::ETooManyFiles, tovrane::runPatch(job(), names, progress));
        // The names are not handed out and the maximum is still -1, so the limit is checked before
        // anything is reported or written.
        QCOMPARE(names.size(), std::size_t(0));
        QCOMPARE(progress.maximum, -1);
        expectUnchanged(before);
    }

    void packageWithoutListFile()
    {
        // The package itself is sound and holds its entry. Only the list that says what to install
        // is absent, and the run cannot go on without it.
        makePackage({{"a", "a"}}, std::nullopt);
        makeTarget({{"b", "b"}});
        std::string before = readBytes(QString::fromStdString(path("target.mpq")));
        RecordingProgress progress;
        std::vector<std::string> names;
        try {
            tovrane::runPatch(job(), names, progress);
            QFAIL("no exception");
        } catch (const tovrane::Exception& e) {
            QCOMPARE(QString(e.what()), QString("Error opening file: (listfile)"));
        }
        expectUnchanged(before);
    }

    void targetsThatCannotBeUpdated_data()
    {
        // Each row gives a way to spoil the target and the reason that has to follow the path in
        // the message. For plain text no reason is added, so that row expects the message to end
        // with the path.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::newRow("missing") << "missing"
                                 << " (no such file)";
        QTest::newRow("not an archive") << "text" << QString();
        QTest::newRow("read-only file") << "readonly"
                                        << " (permission denied: the file is read-only)";
        QTest::newRow("a folder") << "folder"
                                  << " (is a folder)";
        QTest::newRow("damaged archive") << "damaged"
                                         << " (the archive is damaged: its tables lie outside the file)";
    }

    void targetsThatCannotBeUpdated()
    {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        makePackage({{"a", "a"}}, "a\r\n");
        const std::string target = path("target.mpq");
        if (kind == "damaged") {
            makeTarget({{"b", "b"}});
            std::string bytes = readBytes(QString::fromStdString(target));
            // The offset is a little-endian 32-bit number in bytes 16 to 19 of the header, so byte
            // 19 is its top byte. With 0x7F there the offset is at least 2130706432, whatever the
            // lower bytes hold.
            bytes[19] = '\x7F'; // the hash table's offset, far past the end
            writeBytes(QString::fromStdString(target), bytes);
        } else if (kind == "text")
            writeBytes(QString::fromStdString(target), "just text");
        else if (kind == "readonly") {
            makeTarget({{"b", "b"}});
            ::chmod(target.c_str(), 0444);
        } else if (kind == "folder")
            QDir().mkpath(QString::fromStdString(target));
        std::string before = fileExists(QString::fromStdString(target)) ? readBytes(QString::fromStdString(target)) : "";

        RecordingProgress progress;
        std::vector<std::string> names;
        try {
            tovrane::runPatch(job(), names, progress);
            QFAIL("no exception");
        } catch (const tovrane::ETargetOpen& e) {
            // The whole message is compared, path included, so a wrong or missing reason fails
            // even though the exception type is the same for all five rows.
            QCOMPARE(QString(e.what()), QString::fromStdString("Unable to open the target for update: " + target) + why);
        }
        // The refusal comes before the run announces its length, so the bar never starts to move.
        QCOMPARE(progress.maximum, -1);
        // A target opened with permission to create would leave an empty file behind here. The
        // folder has no bytes to compare, so it is left out of both checks.
        if (kind == "missing")
            QVERIFY(!QFileInfo::exists(QString::fromStdString(target)));
        else if (kind != "folder")
            expectUnchanged(before);
    }

    // A file-size limit makes writes fail as a full disk would.
    void fullDisk_data()
    {
        // The slack is added to the target's size to give the largest size a file may reach. At
        // -1000 not even a plain copy fits; at 40000 the copy fits, but the 30 entries of 20000
        // bytes and more do not.
        QTest::addColumn<int>("slack");
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<QString>("message");
        // The player learns which disk, its folder named without a "/" that
        // the message's full stop would follow.
        QTest::newRow("no room for the copy")
            << -1000 << false << "The disk is full: there is no room for a working copy of the target in %F";
        // Only the end of the message is compared, so the rows for entries need not say which
        // entry met the limit. %F is replaced by the test's folder.
        QTest::newRow("no room for the entries") << 40000 << false << "(the disk is full in %F)";
        // In place, the appended bytes are cut off again.
        QTest::newRow("in place, no room for the entries") << 40000 << true << "(the disk is full in %F)";
    }

    void fullDisk()
    {
        QFETCH(int, slack);
        QFETCH(bool, inPlace);
        QFETCH(QString, message);
        auto entries = payload(30, 20000);
        makePackage(entries, listOf(entries));
        const std::vector<MpqEntry> own = {{"b", sampleData(50000, 1)}};
        // 256 slots leave room for 30 more entries without a larger table. The row for a change in
        // place needs this, as the check that follows confirms.
        writeMpq(path("target.mpq"), {own, listOf(own), 256});
        // Checks the setup, not the run. If the target did not suit a change in place, that row
        // might quietly test the copy instead; the reason for the refusal is printed.
        QVERIFY2(tovrane::AppendAndSwitch::suits(path("target.mpq"), entries.size(), 600000),
                 tovrane::AppendWriter::unsuitable(path("target.mpq"), entries.size(), 600000).c_str());
        const std::string before = readBytes(QString::fromStdString(path("target.mpq")));

        ::signal(SIGXFSZ, SIG_IGN);
        // A write past the limit raises SIGXFSZ, which by default ends the process. Ignored as
        // above, it lets the write fail with an error that the run can report. The old limit is
        // kept because the limit holds for the whole test process.
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit limited = old;
        // Only the soft limit is lowered, because a process may raise that again up to the hard
        // limit without privileges. The size is made signed first, since the slack can be
        // negative.
        limited.rlim_cur = static_cast<rlim_t>(static_cast<long>(before.size()) + slack);
        ::setrlimit(RLIMIT_FSIZE, &limited);
        // The message is kept and checked only after the old limit is back. A failed check returns
        // from the test at once, and inside the try block that would leave the limit in force for
        // all later tests. If nothing is thrown it stays empty and the check fails.
        QString got;
        try {
            RecordingProgress progress;
            std::vector<std::string> names;
            PatchJob patchJob = job();
            // 0 lets a target of any size be changed in place; the largest 64-bit number keeps the
            // run to a working copy. Both ways are forced, so the row does not depend on the
            // default.
            patchJob.inPlaceFrom = inPlace ? 0 : UINT64_MAX;
            tovrane::runPatch(patchJob, names, progress);
        } catch (const tovrane::Exception& e) {
            got = e.what();
        }
        ::setrlimit(RLIMIT_FSIZE, &old);
        QVERIFY2(got.endsWith(message.replace("%F", tmp->path())), qPrintable(got));
        // A failed change in place has to remove its journal as well. expectUnchanged does not
        // look for one.
        QVERIFY(!fileExists(QString::fromStdString(tovrane::journalPath(path("target.mpq")))));
        expectUnchanged(before);
    }

    void leftoverCopyIsClearedByNextRun()
    {
        makePackage({{"a", "new"}}, "a\r\n");
        makeTarget({{"a", "old"}});
        // The leftover is not an archive at all, so a run that tried to continue from it would
        // fail. It has to be thrown away and the copy made afresh.
        writeBytes(QString::fromStdString(tovrane::workingCopyPath(path("target.mpq"))), "half-written leftover");
        RecordingProgress progress;
        std::vector<std::string> names;
        tovrane::runPatch(job(), names, progress);
        QCOMPARE(readEntry(path("target.mpq"), "a"), std::string("new"));
        QVERIFY(!fileExists(QString::fromStdString(tovrane::workingCopyPath(path("target.mpq")))));
    }

    // A run killed at any moment leaves the target as it was or fully
    // patched. The runner reports its progress, so kills can be aimed at the
    // entries, the compaction, the close and the final replace.
    void killedRunsNeverDamageTheTarget()
    {
        auto entries = payload(150, 30000);
        entries.push_back({"orig\\7", "replaced by the patch"});
        makePackage(entries, listOf(entries));
        const std::vector<MpqEntry> original = payload(200, 100000, "orig\\");
        makeTarget(original);
        const QString targetPath = QString::fromStdString(path("target.mpq"));
        const std::string before = readBytes(targetPath);
        // With --trace the runner prints a line for each progress call, and the test waits for
        // these lines to time its kills. The last run of the test leaves the flag out.
        const QStringList args{QString::fromStdString(path("setup.mpq")), targetPath,
                               QString::fromStdString(path("setup.exetemp")), "--trace"};

        // A kill is aimed by the start of a trace line, by how often that line must have come, and
        // by a delay after it. {"step", 75, 0} kills as soon as the 75th step is reported.
        struct Moment {
            QString after; // the progress line to wait for
            int occurrence;
            int delayMs;
        };
        const int n = static_cast<int>(entries.size());
        // With 151 entries these four fall at the announcement of the length, after the first
        // entry, after the 75th and after the last.
        QList<Moment> moments{{"max", 1, 0}, {"step", 1, 0}, {"step", n / 2, 0}, {"step", n, 0}};
        // Between the last entry and "Finalizing" the copy is compacted;
        // after it, the copy is closed, verified, flushed and renamed.
        for (int ms : {0, 1, 2, 4, 7, 10, 15, 25, 40})
            moments.append({"idle", n, ms});
        // The delays spread the kills over the final stage, whose length depends on the machine.
        // Short ones tend to fall before the rename and long ones after it.
        for (int ms : {0, 1, 2, 4, 7, 10, 15, 25, 40, 70, 120})
            moments.append({"status Finalizing MPQ archive...", 1, ms});

        int unchanged = 0, patched = 0;
        for (const Moment& m : moments) {
            // Each kill starts from the same target, since an earlier one may have left it
            // patched.
            writeBytes(targetPath, before);
            QProcess runner;
            runner.start(PATCH_RUNNER, args);
            QVERIFY(runner.waitForStarted());
            int seen = 0;
            QByteArray pending;
            QElapsedTimer waited;
            waited.start();
            // A runner that never prints the line is given up after 60 seconds, and the comparison
            // of seen below then fails. A single wait that times out is no failure; the loop just
            // waits again.
            while (seen < m.occurrence && waited.elapsed() < 60000) {
                if (!runner.canReadLine() && !runner.waitForReadyRead(1000))
                    continue;
                // Several lines may arrive together. Reading stops at the awaited one, so the kill
                // follows with no more delay than the moment asks for.
                while (runner.canReadLine() && seen < m.occurrence) {
                    if (runner.readLine().trimmed().startsWith(m.after.toUtf8()))
                        ++seen;
                }
            }
            QCOMPARE(seen, m.occurrence);
            if (m.delayMs > 0)
                ::usleep(static_cast<useconds_t>(m.delayMs) * 1000);
            ::kill(static_cast<pid_t>(runner.processId()), SIGKILL);
            // The process has to be gone before the target is read, or its last writes could fall
            // between the checks.
            runner.waitForFinished();

            // There are only two permitted results. A target that is not the old one byte for byte
            // must hold every entry of the patch, and the checks below are for that case alone.
            if (readBytes(targetPath) == before) {
                ++unchanged;
                continue;
            }
            for (const MpqEntry& e : entries)
                QCOMPARE(readEntry(path("target.mpq"), e.name), e.data);
            // A sample of the 200 old entries: every 23rd, from 0 to 184, makes nine.
            for (std::size_t i = 0; i < original.size(); i += 23) {
                if (original[i].name != "orig\\7")
                    QCOMPARE(readEntry(path("target.mpq"), original[i].name), original[i].data);
            }
            ++patched;
        }
        qInfo("%lld kills: %d left the target unchanged, %d fully patched", static_cast<long long>(moments.size()),
              unchanged, patched);
        // 4 moments, 9 after the last entry and 11 after the finalizing line make 24.
        QVERIFY(moments.size() >= 20);
        // Only the unchanged outcome is demanded. Whether a late kill falls after the rename
        // depends on the speed of the machine, so the number patched is just reported above.
        QVERIFY(unchanged > 0);

        // The next run clears whatever the killed ones left behind.
        writeBytes(targetPath, before);
        // A run without interruption must succeed beside whatever the kills left, and clear both
        // the working copy and the .tmp file that can stand next to it.
        QCOMPARE(run(PATCH_RUNNER, args.mid(0, 3)).exitCode, 0);
        QVERIFY(!fileExists(QString::fromStdString(tovrane::workingCopyPath(path("target.mpq")))));
        QVERIFY(!fileExists(QString::fromStdString(tovrane::workingCopyPath(path("target.mpq")) + ".tmp")));
        QCOMPARE(readEntry(path("target.mpq"), "orig\\7"), std::string("replaced by the patch"));
    }

    // A change in place ended at once after each of its writes, as a kill
    // or a crash would end it: the target then reads as it was or as fully
    // patched, and the next run finishes the job.
    void inPlaceRunStoppedAfterEachWrite()
    {
        const std::vector<MpqEntry> original = payload(40, 20000, "orig\\");
        auto entries = payload(12, 30000);
        // Taking the name from the original makes this a real replacement, so the old and the
        // patched state differ in an existing entry as well as in new ones.
        entries.push_back({original[7].name, "replaced by the patch"});
        makePackage(entries, listOf(entries));
        // 40 old and 12 new names fit easily into 256 slots, so the table need not grow and the
        // change can be made in place.
        makeTarget(original, 256);
        const QString targetPath = QString::fromStdString(path("target.mpq"));
        const std::string before = readBytes(targetPath);
        const QStringList args{QString::fromStdString(path("setup.mpq")), targetPath,
                               QString::fromStdString(path("setup.exetemp")), "--trace"};
        // Runs the patch in a process of its own, set by its environment to work in place. A
        // number above 0 ends it right after that write; with 0 it runs to its end. The exit code
        // and the trace come back as a pair.
        const auto runner = [&](int stopAfter) {
            QProcess process;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("TOVRANE_IN_PLACE", "1");
            if (stopAfter > 0)
                env.insert("TOVRANE_STOP_AFTER_WRITE", QString::number(stopAfter));
            process.setProcessEnvironment(env);
            process.start(PATCH_RUNNER, args);
            process.waitForFinished(120000);
            return std::pair(process.exitCode(), process.readAllStandardOutput());
        };
        // Checks what a reader finds, not the bytes, because a stopped run may have appended data
        // that the old tables do not mention. The first new entry must be absent, and all old ones
        // must hold their old content.
        const auto readsAsBefore = [&] {
            return targetHolds(original) && !readEntry(path("target.mpq"), entries[0].name);
        };
        const auto readsPatched = [&] { return targetHolds(entries) && targetHolds(original, original[7].name); };

        // A run without a stop comes first to learn how many writes there are. The loop below then
        // stops once after each of them.
        const auto [code, trace] = runner(0);
        QCOMPARE(code, 0);
        const int writes = static_cast<int>(trace.count("write\n"));
        QVERIFY(readsPatched());
        // The entries' bytes, the tables, the header: at least three.
        QVERIFY2(writes >= 3, "the run did not change the target in place");

        int asBefore = 0, patched = 0;
        for (int stop = 1; stop <= writes; ++stop) {
            writeBytes(targetPath, before);
            // The runner ends with 9 when it stops at the chosen write. Any other code would mean
            // that the stop was not reached and the state below proves nothing.
            QCOMPARE(runner(stop).first, 9);
            const bool wasBefore = readsAsBefore();
            QVERIFY2(wasBefore || readsPatched(),
                     qPrintable(QString("stopped after write %1 of %2").arg(stop).arg(writes)));
            // The conditional picks the counter itself, and the increment is applied to that one.
            ++(wasBefore ? asBefore : patched);
            // The following run gets whatever the stop left, finishes the patch and removes the
            // journal. It must succeed from the old state as well as from the patched one.
            QCOMPARE(runner(0).first, 0);
            QVERIFY(readsPatched());
            QVERIFY(!fileExists(QString::fromStdString(tovrane::journalPath(path("target.mpq")))));
        }
        qInfo("%d stops: %d left the target as it was, %d patched", writes, asBefore, patched);
        // Both outcomes have to occur. If all stops read alike, none of them fell on one of the
        // two sides of the write that switches the target over.
        QVERIFY(asBefore > 0 && patched > 0);
    }

    // A power cut during a change in place. From the run's writes and
    // flushes, the files a cut could leave: everything flushed, and of the
    // writes since, any subset, each torn at 512-byte sectors (a sector is
    // written whole or not at all; the header's sector is never torn). Each
    // must read as the target was or as fully patched, and so must it once
    // the next run has recovered it with the journal as written, without
    // it, or with a bit of it flipped; a damaged journal is refused and cuts
    // nothing.
    void inPlacePowerCutStates()
    {
        const std::vector<MpqEntry> original = payload(30, 20000, "orig\\");
        auto entries = payload(10, 70000);
        entries.push_back({original[3].name, "replaced by the patch"});
        makePackage(entries, listOf(entries));
        makeTarget(original, 256);
        const QString targetPath = QString::fromStdString(path("target.mpq"));
        const std::string before = readBytes(targetPath);

        // One write as the observer saw it. The power cuts are then played on strings in memory,
        // with no need for the run to be repeated.
        struct Write {
            std::uint64_t offset;
            std::string bytes;
        };
        // Starts with one empty epoch, so that the first write already finds a last element to
        // join; each flush opens the next.
        std::vector<std::vector<Write>> epochs(1); // the writes between two flushes
        PatchJob patchJob = job();
        patchJob.inPlaceFrom = 0;
        const QString journalPath = QString::fromStdString(tovrane::journalPath(path("target.mpq")));
        std::string journal;
        // The journal is read at the first write to the target, when it must already be on the
        // disk, and kept in memory, since a finished run has no more use for it. An empty read is
        // tried again at the next write.
        patchJob.appendObserver.wrote = [&](std::uint64_t offset, const std::string& bytes) {
            if (journal.empty())
                journal = readBytes(journalPath);
            epochs.back().push_back({offset, bytes});
        };
        patchJob.appendObserver.flushed = [&] { epochs.emplace_back(); };
        RecordingProgress progress;
        std::vector<std::string> names;
        QVERIFY_THROWS_NO_EXCEPTION(tovrane::runPatch(patchJob, names, progress));
        // The real run's result. The replay of the recorded writes is compared with it at the end,
        // which shows that no write was missed.
        const std::string after = readBytes(targetPath);
        // Three epochs mean at least two flushes. Without a flush between the data and the header,
        // a cut could keep the header and lose what it points to.
        QVERIFY(epochs.size() >= 3);

        const auto readsAsBefore = [&] {
            return targetHolds(original) && !readEntry(path("target.mpq"), entries[0].name);
        };
        const auto readsPatched = [&] { return targetHolds(entries) && targetHolds(original, original[3].name); };
        // Lays one write over the file, cut at multiples of 512 in the file. A write of 1000 bytes
        // at 700 falls into 700-1023, 1024-1535 and 1536-1699, which are sectors 0, 1 and 2 of its
        // vector. A null vector means the whole write.
        const auto apply = [](std::string& file, const Write& w, const std::vector<bool>* sectors) {
            const std::uint64_t end = w.offset + w.bytes.size();
            for (std::uint64_t at = w.offset; at < end;) {
                const std::uint64_t sectorEnd = std::min(end, (at / 512 + 1) * 512);
                if (!sectors || (*sectors)[(at - w.offset + w.offset % 512) / 512]) {
                    // A sector kept beyond the file's end lengthens the file, and the gap left by
                    // lost sectors before it reads as zeros.
                    if (file.size() < sectorEnd)
                        file.resize(sectorEnd, '\0');
                    file.replace(at, sectorEnd - at, w.bytes, at - w.offset, sectorEnd - at);
                }
                at = sectorEnd;
            }
        };

        // A fixed seed gives the same states on every run, so the number in a failure message
        // leads back to the same state.
        std::mt19937 random(20261215);
        // The file as it stands with all earlier epochs written in full. Each trial starts from it
        // and varies only the current epoch.
        std::string flushed = before;
        int states = 0, asBefore = 0, patched = 0, refusedJournals = 0;
        for (const std::vector<Write>& epoch : epochs) {
            // An epoch without writes, such as one opened by a final flush, has nothing to lose
            // and is skipped.
            for (int trial = 0; trial < 60 && !epoch.empty(); ++trial) {
                std::string file = flushed;
                for (const Write& w : epoch) {
                    const int fate = static_cast<int>(random() % 3); // lost, whole, torn
                    // Each write since the last flush meets its fate on its own, so a later write
                    // can survive an earlier one that was lost. A header write is lost or whole,
                    // never torn.
                    const bool header = w.offset < 512;
                    if (fate == 1 || (fate == 2 && header)) {
                        apply(file, w, nullptr);
                    } else if (fate == 2) {
                        // The number of sectors touched: the start within its sector and the
                        // length, rounded up. For 1000 bytes at 700 that is (188 + 1000 + 511) /
                        // 512, which gives 3.
                        std::vector<bool> sectors((w.offset % 512 + w.bytes.size() + 511) / 512);
                        for (std::size_t i = 0; i < sectors.size(); ++i)
                            sectors[i] = random() % 2;
                        apply(file, w, &sectors);
                    }
                }
                writeBytes(targetPath, file);
                // The state is read once before recovery, for a player who opens the target
                // without running the patch again, and once more after it.
                const bool wasBefore = readsAsBefore();
                QVERIFY2(wasBefore || readsPatched(), qPrintable(QString("state %1").arg(states)));
                ++(wasBefore ? asBefore : patched);
                ++states;

                // The trials take the three fates of the journal in turn, so a full 60 trials give
                // each of them 20 times.
                const int journalFate = trial % 3; // as written, lost, a bit flipped
                if (journalFate == 1) {
                    QFile::remove(journalPath);
                } else {
                    std::string damaged = journal;
                    // Flipping exactly one bit always changes the journal, wherever it falls;
                    // overwriting a byte with a random value could by chance leave it as it was.
                    if (journalFate == 2)
                        damaged[random() % damaged.size()] ^= static_cast<char>(1 << (random() % 8));
                    writeBytes(journalPath, damaged);
                }
                try {
                    tovrane::recoverInterruptedChange(path("target.mpq"));
                    // Recovery that ends without an exception is right for a whole or a lost
                    // journal, but a flipped bit must be noticed.
                    QVERIFY(journalFate != 2);
                } catch (const tovrane::ESideFileDamaged&) {
                    QCOMPARE(journalFate, 2);
                    // A refused journal must not have been acted on at all, so here the bytes are
                    // compared and not just what the entries read as.
                    QVERIFY2(readBytes(targetPath) == file, qPrintable(QString("state %1: recovery cut").arg(states)));
                    ++refusedJournals;
                }
                QVERIFY2(readsAsBefore() || readsPatched(), qPrintable(QString("state %1 recovered").arg(states)));
            }
            // The flush at the end of the epoch guarantees all its writes, so they are applied in
            // full before the next epoch's trials.
            for (const Write& w : epoch)
                apply(flushed, w, nullptr);
        }
        // The replay must reproduce the real file. It can only grow, so any tail beyond the final
        // size is left out of the comparison.
        QCOMPARE(flushed.substr(0, after.size()), after);
        qInfo("%d states a power cut could leave: %d read as before, %d as patched; %d damaged journals refused",
              states, asBefore, patched, refusedJournals);
        QVERIFY(asBefore > 0 && patched > 0);
    }

    // On a disk with room for the change but not for a copy of the target,
    // a change in place succeeds where the copy is refused: a tmpfs of its
    // own, in a mount namespace of its own (root only), holds both.
    void inPlaceNeedsRoomForTheChangeAlone()
    {
        // The sizes decide this test. The disk has 2200k, or 2252800 bytes. The target holds about
        // 1440000 and the package about 200000, which leaves some 610000: enough for the 200000 of
        // new entries, but not for a second target.
        const std::vector<MpqEntry> original = payload(12, 120000, "orig\\");
        const auto entries = payload(8, 25000);
        makePackage(entries, listOf(entries));
        makeTarget(original, 256);
        // The first argument is the mount point; after the shift, $1 is the package, $2 the
        // target, $3 the runner and $4 the prefix for results. The copy has to come first, because
        // the exported variable stays set. Results are copied off the disk, which vanishes with
        // its namespace. The "|| echo" keeps a failed run from ending the script under set -e.
        const std::string script = R"(
            set -e
            disk=$1; shift
            mount -t tmpfs -o size=2200k tmpfs "$disk"
            for way in copy inplace; do
                cp "$1" "$disk/setup.mpq"; cp "$2" "$disk/target.mpq"
                if [ $way = inplace ]; then export TOVRANE_IN_PLACE=1; fi
                "$3" "$disk/setup.mpq" "$disk/target.mpq" "$disk/setup.exetemp" 2>"$4.$way.err" && echo "$way done" || echo "$way failed"
                cp "$disk/target.mpq" "$4.$way.mpq"
                rm -f "$disk/target.mpq" "$disk/setup.mpq"
            done)";
        // The folder must exist before the script can mount anything on it.
        QDir().mkpath(QString::fromStdString(path("disk")));
        // The "sh" after the script becomes $0, so the folder that follows it is $1. Private
        // propagation keeps the mount from showing outside the namespace.
        const ProcessResult r = run(
            "unshare",
            {"--mount", "--propagation", "private", "sh", "-c", QString::fromStdString(script), "sh",
             QString::fromStdString(path("disk")), QString::fromStdString(path("setup.mpq")),
             QString::fromStdString(path("target.mpq")), PATCH_RUNNER, QString::fromStdString(path("result"))});
        // Only a refusal to create the namespace or to mount skips the test. Any other failure
        // goes on to the comparison of the output and is reported there.
        if (r.exitCode != 0 && (r.err.contains("Operation not permitted") || r.err.contains("mount")))
            QSKIP(qPrintable("no tmpfs of its own here: " + QString::fromUtf8(r.err)));
        QCOMPARE(QString::fromUtf8(r.out), QString("copy failed\ninplace done\n"));
        QVERIFY2(readBytes(QString::fromStdString(path("result.copy.err"))).find("The disk is full") != std::string::npos,
                 readBytes(QString::fromStdString(path("result.copy.err"))).c_str());
        // The refused copy left the target on the small disk exactly as it was brought there.
        QCOMPARE(readBytes(QString::fromStdString(path("result.copy.mpq"))),
                 readBytes(QString::fromStdString(path("target.mpq"))));
        for (const MpqEntry& e : entries)
            QCOMPARE(readEntry(path("result.inplace.mpq"), e.name), std::optional(e.data));
        for (const MpqEntry& e : original)
            QCOMPARE(readEntry(path("result.inplace.mpq"), e.name), std::optional(e.data));
    }

    void damagedCopyFailsVerification()
    {
        auto entries = payload(20, 20000);
        makePackage(entries, listOf(entries));
        makeTarget({{"b", "b"}});
        const std::string before = readBytes(QString::fromStdString(path("target.mpq")));
        PatchJob damaging = job();
        // The hook gets the path of the finished working copy before it is verified and put in
        // place of the target. Damage done here stands for a disk that did not keep what was
        // written.
        damaging.afterWrite = [](const std::string& copy) {
            // Flip bytes inside the stored entries, past the header.
            std::string raw = readBytes(QString::fromStdString(copy));
            // The 64 bytes start a third of the way into the file, well within the roughly 400000
            // bytes of entries. Which entry they hit is left open, so only the start of the
            // message is compared below.
            for (std::size_t i = raw.size() / 3; i < raw.size() / 3 + 64; ++i)
                raw[i] = static_cast<char>(raw[i] ^ 0xFF);
            writeBytes(QString::fromStdString(copy), raw);
        };
        RecordingProgress progress;
        std::vector<std::string> names;
        try {
            tovrane::runPatch(damaging, names, progress);
            QFAIL("no exception");
        } catch (const tovrane::EVerifyFailed& e) {
            QVERIFY2(QString(e.what()).startsWith("The patched target did not read back correctly"), e.what());
        }
        expectUnchanged(before);
    }

    // An entry larger than one segment of verification is read back in
    // pieces, each on its own; damage in a later piece is found as well.
    void largeEntryReadBackInSegments()
    {
        // 40 << 20 is 41943040 bytes, enough to need more than one segment.
        const std::string big = sampleData(40u << 20, 9);
        makePackage({{"movies\\intro.bin", big}}, "movies\\intro.bin\r\n");
        makeTarget({{"game\\kept.dat", "kept"}});
        const std::string before = readBytes(QString::fromStdString(path("target.mpq")));
        PatchJob damaging = job();
        damaging.afterWrite = [](const std::string& copy) {
            std::string raw = readBytes(QString::fromStdString(copy));
            // Nine tenths of the way in is near byte 37700000, far from the first segment. A
            // single bit is changed, so a check of the size or of the beginning would not find it.
            const std::size_t at = raw.size() * 9 / 10;
            raw[at] = static_cast<char>(raw[at] ^ 0x10);
            writeBytes(QString::fromStdString(copy), raw);
        };
        QCOMPARE(runFailsWith<tovrane::EVerifyFailed>(damaging),
                 "The patched target did not read back correctly, so it was left as it was: movies\\intro.bin");
        expectUnchanged(before);

        // The same package and target without the damage. This shows that large entries pass, and
        // that the failure above came from the changed bit.
        RecordingProgress progress;
        std::vector<std::string> names;
        tovrane::runPatch(job(), names, progress);
        QCOMPARE(readEntry(path("target.mpq"), "movies\\intro.bin"), big);
    }

    // Verification covers what the target held before, not only what the
    // run installed: an own entry damaged in the copy stops the run.
    void ownEntryDamagedInTheCopy()
    {
        const std::string kept = sampleData(30000, 77);
        makePackage({{"mod\\new.txt", "new"}}, "mod\\new.txt\r\n");
        makeTarget({{"game\\kept.dat", kept}, {"game\\other.dat", "other"}});
        const std::string before = readBytes(QString::fromStdString(path("target.mpq")));
        PatchJob damaging = job();
        damaging.afterWrite = [&](const std::string& copy) {
            std::string raw = readBytes(QString::fromStdString(copy));
            // Looks for the entry's first 64 bytes as they are, which works only while the copy
            // holds them unchanged. If they are not found, the check leaves just the hook, the
            // copy stays undamaged and the comparison below fails too.
            const std::size_t at = raw.find(kept.substr(0, 64));
            QVERIFY(at != std::string::npos);
            // 5000 bytes on is still well inside the 30000 of this entry, so the error must name
            // it and not its neighbour.
            raw[at + 5000] = static_cast<char>(raw[at + 5000] ^ 1);
            writeBytes(QString::fromStdString(copy), raw);
        };
        QCOMPARE(runFailsWith<tovrane::EVerifyFailed>(damaging),
                 "The patched target did not read back correctly, so it was left as it was: game\\kept.dat");
        expectUnchanged(before);
    }

    // Another program replaces or rewrites the target while the run works
    // on its copy: the newer target stays.
    void targetChangedDuringTheRun_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("replaced by another file") << true;
        QTest::newRow("written in place") << false;
    }

    void targetChangedDuringTheRun()
    {
        QFETCH(bool, replaced);
        makePackage({{"a", "new"}}, "a\r\n");
        makeTarget({{"a", "old"}});
        const QString target = QString::fromStdString(path("target.mpq"));
        // Both rows end with the same bytes in the target, so one expected content serves for
        // both.
        const std::string newer = readBytes(target) + "appended by another program";
        PatchJob changing = job();
        changing.afterWrite = [&](const std::string&) {
            // A rename puts a different file under the same name, while the append keeps the file
            // and changes its length. The run has to notice either one before it puts its copy in
            // place.
            if (replaced) {
                writeBytes(target + ".other", newer);
                QVERIFY(::rename(qPrintable(target + ".other"), qPrintable(target)) == 0);
            } else {
                QFile file(target);
                QVERIFY(file.open(QIODevice::Append));
                file.write("appended by another program");
            }
        };
        QCOMPARE(runFailsWith<tovrane::ETargetChanged>(changing),
                 "Another program changed the target during the run, so it was left as it is: " + target);
        // Compared with the newer content: going back to the old target would lose the other
        // program's work just as replacing it would.
        expectUnchanged(newer);
    }

    // A listed entry the package holds but cannot open is damage, not a
    // missing entry: the run stops before it writes anything.
    void presentButUnopenableEntry()
    {
        // "ghost" is listed but not in the package, and a run passes over such a name. "big" comes
        // after it, so the error has to tell the two cases apart.
        makePackage({{"a", "a"}, {"big", "small really"}}, "a\r\nghost\r\nbig\r\n");
        // The block table says "big" holds 2.5 GB: the library leaves it out.
        editBlockTable(path("setup.mpq"), [](BlockRows& rows) { rows[2 * 4 + 2] = 0xA0000000; });
        makeTarget({{"a", "old"}});
        const std::string before = readBytes(QString::fromStdString(path("target.mpq")));

        // The settings are row 0, "a" is row 1 and "big" is row 2. Each row has four numbers, the
        // third being the unpacked size, so the edit above changed rows[10].
        QCOMPARE(runFailsWith<tovrane::ESFileOpenFileEx>(job()), "Error opening file: big");
        expectUnchanged(before);
    }

    // An entry of the target that the archive library will not open, as one
    // whose size claims 2.5 GB, would be left behind by the compaction: the
    // target is refused as damaged instead, before anything is written.
    void targetEntryTheLibraryLeavesOut()
    {
        makePackage({{"a", "new"}}, "a\r\n");
        makeTarget({{"a", "old"}, {"big", sampleData(5000, 3)}, {"c", "kept"}});
        // makeTarget adds no settings entry, so here "big" is row 1 and its size is rows[6]. The
        // message counts from 0 as well and calls it entry number 1.
        editBlockTable(path("target.mpq"), [](BlockRows& rows) { rows[1 * 4 + 2] = 0xA0000000; });
        const std::string before = readBytes(QString::fromStdString(path("target.mpq")));
        QCOMPARE(runFailsWith<tovrane::ETargetOpen>(job()),
                 QString::fromStdString("Unable to open the target for update: " + path("target.mpq")
                                        + " (the archive is damaged: its entry number 1 cannot be read)"));
        expectUnchanged(before);
    }

    // A table can grow only when every name is known; without a list file
    // a full table stays full, and the player is told so.
    void fullTableWithoutListFile()
    {
        makePackage(payload(8, 100), listOf(payload(8, 100)));
        // 14 of the 16 slots are taken, so the 8 new entries cannot all fit. Moving entries to a
        // larger table takes their names, and without a list file those are unknown.
        writeMpq(path("target.mpq"), {payload(14, 100, "own\\"), std::nullopt, 16});
        const std::string before = readBytes(QString::fromStdString(path("target.mpq")));
        const std::optional<QString> message = runFailsWith<tovrane::EAddFile>(job());
        QVERIFY(message);
        QVERIFY2(
            message->endsWith("(its table of entries is full and cannot grow while some entries' names are unknown)"),
            qPrintable(*message));
        expectUnchanged(before);
    }

    // A lock held by another run, and one left behind by a killed run.
    void secondRunOnTheSameTarget()
    {
        makePackage({{"a", "new"}}, "a\r\n");
        makeTarget({{"a", "old"}});
        const std::string before = readBytes(QString::fromStdString(path("target.mpq")));
        const std::string lockPath = path("target.mpq") + ".patching.lock";
        // A flock lock belongs to one opening of the file, so the run is kept out even though it
        // is in this same process and opens the file anew.
        const int held = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
        QVERIFY(held >= 0 && ::flock(held, LOCK_EX) == 0);
        QCOMPARE(runFailsWith<tovrane::ETargetBusy>(job()),
                 QString::fromStdString(path("target.mpq") + " is being patched by another run"));
        expectUnchanged(before);

        // The holder is gone, its lock file is not.
        ::close(held);
        // Closing released the lock but left its file. The file's mere presence must not count as
        // a lock, or a killed run would block the target for good.
        RecordingProgress progress;
        std::vector<std::string> names;
        tovrane::runPatch(job(), names, progress);
        QCOMPARE(readEntry(path("target.mpq"), "a"), std::string("new"));
        // A finished run takes the lock file away, even one that it found there.
        QVERIFY(!QFileInfo::exists(QString::fromStdString(lockPath)));
    }

    // Two real runs started together on one target: whatever each says, a
    // run that says it is done has its entries in the final target.
    void twoRunsAtOnce()
    {
        auto first = payload(40, 20000, "first\\");
        auto second = payload(40, 20000, "second\\");
        // Each list names 40 entries but its package holds only the first and the last. The 38
        // others are passed over as missing. The last one in the target shows that its run got to
        // the end of its list.
        writeMpq(path("one.mpq"), {{{"mpqtovrane.ini", "[Tovrane]\r\n"}, first[0], first[39]}, listOf(first), 0});
        writeMpq(path("two.mpq"), {{{"mpqtovrane.ini", "[Tovrane]\r\n"}, second[0], second[39]}, listOf(second), 0});
        const QString target = QString::fromStdString(path("target.mpq"));
        int busy = 0;
        const auto own = payload(100, 30000, "orig\\");
        for (int trial = 0; trial < 6; ++trial) {
            makeTarget(own);
            QProcess one, two;
            one.start(PATCH_RUNNER,
                      {QString::fromStdString(path("one.mpq")), target, QString::fromStdString(path("one.exetemp"))});
            two.start(PATCH_RUNNER,
                      {QString::fromStdString(path("two.mpq")), target, QString::fromStdString(path("two.exetemp"))});
            // Without a time limit, as one run may take its time while both share the machine.
            // Both must have ended before the target is read.
            QVERIFY(one.waitForFinished(-1) && two.waitForFinished(-1));
            // Neither order is assumed: both may succeed one after the other, or one may find the
            // target busy. No other failure is accepted.
            for (auto [runner, entries] : {std::pair{&one, &first}, std::pair{&two, &second}}) {
                const QByteArray err = runner->readAllStandardError();
                if (runner->exitCode() == 0) {
                    QCOMPARE(readEntry(path("target.mpq"), (*entries)[39].name), (*entries)[39].data);
                } else {
                    QVERIFY2(err.contains("is being patched by another run"), err.constData());
                    ++busy;
                }
            }
            // An entry of the target's own must survive whichever run came last, so neither may
            // have worked from a half-written file.
            QCOMPARE(readEntry(path("target.mpq"), own[99].name), own[99].data);
        }
        // Only reported, because how far the two runs overlap depends on the machine.
        qInfo("6 trials: %d runs found the target busy", busy);
    }

    void targetThatIsThePackage()
    {
        makePackage({{"a", "a"}}, "a\r\n");
        const std::string before = readBytes(QString::fromStdString(path("setup.mpq")));
        PatchJob self = job();
        // The same file is given as package and as target. Without the refusal the run would
        // change the archive it is reading from.
        self.targetPath = path("setup.mpq");
        RecordingProgress progress;
        std::vector<std::string> names;
        QVERIFY_THROWS_EXCEPTION(tovrane::ETargetIsPackage, tovrane::runPatch(self, names, progress));
        QCOMPARE(readBytes(QString::fromStdString(path("setup.mpq"))), before);
    }

    void temporaryFileThatCannotBeWritten()
    {
        makePackage({{"a", "a"}}, "a\r\n");
        makeTarget({{"b", "b"}});
        const std::string before = readBytes(QString::fromStdString(path("target.mpq")));
        // A folder under the temporary file's name makes the file impossible to create, and does
        // so for the superuser too, whom permissions would not stop.
        QDir().mkpath(QString::fromStdString(path("setup.exetemp")));
        RecordingProgress progress;
        std::vector<std::string> names;
        try {
            tovrane::runPatch(job(), names, progress);
            QFAIL("no exception");
        } catch (const tovrane::ECreateFile& e) {
            QCOMPARE(std::string(e.what()), "Unable to create file: " + path("setup.exetemp"));
        }
        // Compared here and not by expectUnchanged, as setup.exetemp is meant to be there still:
        // the cleanup must not remove a folder it did not make.
        QCOMPARE(readBytes(QString::fromStdString(path("target.mpq"))), before);
        QVERIFY(QFileInfo(QString::fromStdString(path("setup.exetemp"))).isDir());
    }

    // Between "Browse..." and "Patch !" the user may change the files.
    void filesChangedAfterBrowse_data()
    {
        QTest::addColumn<QString>("change");
        // The start of the one message expected. It is empty for the cut package, where any text
        // will do, since every string starts with the empty one.
        QTest::addColumn<QString>("message");
        QTest::newRow("target deleted") << "delete target"
                                        << "Unable to open the target for update: ";
        QTest::newRow("target replaced by text") << "text target"
                                                 << "Unable to open the target for update: ";
        QTest::newRow("package truncated") << "truncate package"
                                           << "";
        QTest::newRow("package deleted") << "delete package"
                                         << "Error opening file: (listfile)";
        QTest::newRow("target folder read-only") << "lock folder"
                                                 << "Unable to open the target for update: ";
    }

    void filesChangedAfterBrowse()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        if (change == "lock folder" && ::geteuid() == 0)
            QSKIP("folder permissions do not bind the superuser");
        auto entries = payload(10, 30000);
        makePackage(entries, listOf(entries));
        // The target gets a folder of its own, so that it can be made read-only without touching
        // the package, and its files can be listed without the package among them.
        QDir().mkpath(tmp->filePath("game"));
        const std::string target = tmp->filePath("game/target.mpq").toStdString();
        writeMpq(target, {{{"b", "b"}}, "b\r\n", 0});
        Fakes fakes;
        TForm1 form(path("setup.exe"), fakes.platform());
        form.show();
        fakes.answer = QString::fromStdString(target);
        form.Browse->click();
        // At this point all is well and the button is on. The change comes only afterwards, so the
        // run itself has to check the files again.
        QVERIFY(form.Patch->isEnabled());

        const QString package = QString::fromStdString(path("setup.mpq"));
        if (change == "delete target")
            QFile::remove(QString::fromStdString(target));
        else if (change == "text target")
            writeBytes(QString::fromStdString(target), "no archive");
        else if (change == "truncate package")
            writeBytes(package, readBytes(package).substr(0, 5000));
        else if (change == "delete package")
            QFile::remove(package);
        else if (change == "lock folder")
            ::chmod(tmp->filePath("game").toUtf8().constData(), 0555);
        const bool targetThere = fileExists(QString::fromStdString(target));
        const std::string before = targetThere ? readBytes(QString::fromStdString(target)) : "";

        form.Patch->click();
        ::chmod(tmp->filePath("game").toUtf8().constData(), 0755);
        // The folder is made writable again above, before any check can end the test, or the
        // temporary folder could not be cleared. The run must show exactly one error box.
        QCOMPARE(fakes.errors.size(), 1);
        QVERIFY2(fakes.errors.first().startsWith(message), qPrintable(fakes.errors.first()));
        QVERIFY(labelText(form.status) != "Done !");
        if (targetThere)
            QCOMPARE(readBytes(QString::fromStdString(target)), before);
        // Nothing but the target may be listed in the folder, so a copy, lock or journal left
        // behind would show. A deleted target must not have been created again.
        QCOMPARE(QDir(tmp->filePath("game")).entryList(QDir::Files),
                 targetThere ? QStringList{"target.mpq"} : QStringList{});
    }

    // --- the window ---

    void windowRunEndsWithDone_data()
    {
        QTest::addColumn<bool>("strongSignature");
        QTest::addColumn<QString>("done");
        QTest::addColumn<bool>("undo");
        QTest::newRow("unsigned") << false << "Done !" << false;
        // Only the archive's maker can sign it again: the player is told.
        QTest::newRow("strong signature") << true << "Done ! Its strong signature no longer holds." << false;
        // A record beside the target only where the package asks for one.
        QTest::newRow("settings ask for an undo record") << false << "Done !" << true;
    }

    void windowRunEndsWithDone()
    {
        QFETCH(bool, strongSignature);
        QFETCH(QString, done);
        QFETCH(bool, undo);
        // The target made below holds need.txt, so Browse accepts it. Only the row for the undo
        // record adds the line that asks for one.
        makePackage({{"a", "a-data"}, {"b", "b-data"}}, "a\r\nb\r\n",
                    std::string("[Tovrane]\r\nRequiredFile=need.txt\r\n") + (undo ? "Undo=1\r\n" : ""));
        makeTarget({{"need.txt", "x"}});
        // The block appended to the archive is 260 bytes: the four letters and 256 filler bytes.
        // resize fills only the new part, so the letters stay.
        if (strongSignature) {
            std::string block = "NGIS";
            block.resize(4 + 256, '\x5A');
            writeBytes(QString::fromStdString(path("target.mpq")),
                       readBytes(QString::fromStdString(path("target.mpq"))) + block);
        }
        Fakes fakes;
        TForm1 form(path("setup.exe"), fakes.platform());
        form.show();
        QVERIFY(fakes.errors.isEmpty());
        fakes.answer = QString::fromStdString(path("target.mpq"));
        form.Browse->click();
        QVERIFY(form.Patch->isEnabled());
        QCOMPARE(labelText(form.status), QString("target.mpq Ready to be updated"));

        form.Patch->click();
        QVERIFY2(fakes.errors.isEmpty(), qPrintable(fakes.errors.join("|")));
        QCOMPARE(labelText(form.status), done);
        // The longest text also has to fit the label, or its end would be cut off in the window.
        QVERIFY(form.status->fontMetrics().horizontalAdvance(done) <= form.status->width());
        QVERIFY(form.Browse->isEnabled());
        // After a success Patch is off until a target is chosen again, while after a failed run
        // that changed nothing it stays on.
        QVERIFY(!form.Patch->isEnabled());
        // Two names and the finalizing step make three.
        QCOMPARE(form.pro->maximum(), 3);
        QCOMPARE(form.pro->value(), 3);
        QCOMPARE(readEntry(path("target.mpq"), "b"), std::string("b-data"));
        const std::vector<tovrane::UndoRecord> records = tovrane::readRecords(path("target.mpq"));
        QCOMPARE(records.size(), std::size_t(undo ? 1 : 0));
        if (undo) {
            // The settings give no title, so the record carries this one.
            QCOMPARE(records[0].title, std::string("MPQ tovrane"));
            QCOMPARE(records[0].package, std::string("setup.mpq"));
            QCOMPARE(records[0].added, (std::vector<tovrane::EntryName>{{"a"}, {"b"}}));
        }
    }

    void windowRefusesWrongTargetAndMissingPackage()
    {
        makePackage({{"a", "a"}}, "a\r\n", "[Tovrane]\r\nRequiredFile=need.txt\r\n");
        makeTarget({{"other.txt", "x"}});
        const std::string before = readBytes(QString::fromStdString(path("target.mpq")));
        Fakes fakes;
        TForm1 form(path("setup.exe"), fakes.platform());
        form.show();
        fakes.answer = QString::fromStdString(path("target.mpq"));
        form.Browse->click();
        QCOMPARE(fakes.errors, QStringList{"That's not the expected target file."});
        QVERIFY(!form.Patch->isEnabled());
        QCOMPARE(labelText(form.status), QString());
        // The refused path is kept in the state even though Patch stays off, so the state alone
        // does not tell that a target was accepted.
        QCOMPARE(form.state().targetPath, path("target.mpq"));
        QCOMPARE(readBytes(QString::fromStdString(path("target.mpq"))), before);

        Fakes noPackage;
        TForm1 failed(path("nothing.exe"), noPackage.platform());
        failed.show();
        noPackage.answer = QString::fromStdString(path("target.mpq"));
        failed.Browse->click();
        // One error when the window starts without its package and one from Browse, which this
        // time keeps no target path.
        QCOMPARE(noPackage.errors.size(), 2);
        QVERIFY(noPackage.errors.last().startsWith("No patch package is loaded"));
        QVERIFY(failed.state().targetPath.empty());

        // The package is there, but its settings are over 1 MiB: start-up
        // says so, and Browse... blames the settings, not a missing package.
        makePackage({{"a", "a"}}, "a\r\n", "[Tovrane]\r\nText=" + std::string(1u << 20, 'x') + "\r\n");
        Fakes refused;
        TForm1 refusedForm(path("setup.exe"), refused.platform());
        refusedForm.show();
        refused.answer = QString::fromStdString(path("target.mpq"));
        refusedForm.Browse->click();
        QCOMPARE(refused.errors.size(), 2);
        QCOMPARE(refused.errors.last(),
                 QString("The patch package's settings were refused when the tool started, so "
                         "there is nothing to install."));
        // As with the missing package, Browse gives up before it takes the path.
        QVERIFY(refusedForm.state().targetPath.empty());
    }

    // The package's fault leaves the target as it was: the player may pick
    // another target or try again, as after any run that changed nothing.
    void windowRunWithoutListFileLeavesTheButtons()
    {
        makePackage({{"a", "a"}}, std::nullopt);
        makeTarget({{"b", "b"}});
        Fakes fakes;
        TForm1 form(path("setup.exe"), fakes.platform());
        form.show();
        fakes.answer = QString::fromStdString(path("target.mpq"));
        form.Browse->click();
        form.Patch->click();
        QCOMPARE(fakes.errors, QStringList{"Error opening file: (listfile)"});
        QVERIFY(form.Browse->isEnabled());
        QVERIFY(form.Patch->isEnabled());
    }

    // Another run holds the target, as a game holds its archive on
    // Windows: refused, the target unchanged, and once it lets go the same
    // window patches it without a restart.
    void windowRunRefusedWhileHeldPatchesOnceLetGo()
    {
        makePackage({{"a", "new"}}, listOf({{"a", "new"}}));
        makeTarget({{"a", "old"}});
        Fakes fakes;
        TForm1 form(path("setup.exe"), fakes.platform());
        form.show();
        fakes.answer = QString::fromStdString(path("target.mpq"));
        form.Browse->click();
        {
            // The lock is held only to the end of this block. The second click comes after that,
            // on the same window and without another Browse.
            const tovrane::TargetLock held(path("target.mpq"));
            form.Patch->click();
            QCOMPARE(fakes.errors.size(), 1);
            QVERIFY2(fakes.errors[0].contains("is being patched by another run"), qPrintable(fakes.errors[0]));
            QVERIFY(form.Browse->isEnabled());
            QVERIFY(form.Patch->isEnabled());
            QCOMPARE(readEntry(path("target.mpq"), "a"), std::optional<std::string>("old"));
        }
        form.Patch->click();
        // Still the one error from the refused attempt, so the second run added none.
        QCOMPARE(fakes.errors.size(), 1);
        QCOMPARE(form.status->text(), QString("Done !"));
        QCOMPARE(readEntry(path("target.mpq"), "a"), std::optional<std::string>("new"));
        QVERIFY(form.Browse->isEnabled());
        QVERIFY(!form.Patch->isEnabled());
    }

    void closingAndAboutDuringRun()
    {
        auto entries = payload(20, 2000);
        makePackage(entries, listOf(entries));
        makeTarget({{"b", "b"}});
        Fakes fakes;
        TForm1 form(path("setup.exe"), fakes.platform());
        // Declared after the form, which is its parent, so it is destroyed first and takes itself
        // off the form's list of children.
        TAboutdialog about(form.state(), fakes.platform(), &form);
        form.setAboutDialog(&about);
        form.show();
        fakes.answer = QString::fromStdString(path("target.mpq"));
        form.Browse->click();

        // Queued now, delivered by the run's own message processing.
        bool aboutShown = false;
        // The inner call is queued before the dialog is opened, so it is already waiting if the
        // click does not return until the dialog closes. It notes that the dialog is visible and
        // then presses its button to close it.
        QTimer::singleShot(0, &form, [&] {
            QTimer::singleShot(0, &about, [&] {
                aboutShown = about.isVisible();
                about.Button1->click();
            });
            form.Button1->click();
            // Closing hides the window but must not break off the run: the checks below expect a
            // hidden form, "Done !" and every entry installed.
            form.close();
        });
        form.Patch->click();
        QVERIFY(aboutShown);
        QVERIFY(!form.isVisible());
        QVERIFY(fakes.errors.isEmpty());
        QCOMPARE(labelText(form.status), QString("Done !"));
        QVERIFY(!fileExists(QString::fromStdString(path("setup.ini"))));
        for (const MpqEntry& e : entries)
            QCOMPARE(readEntry(path("target.mpq"), e.name), e.data);
    }
};

// The class with Q_OBJECT stands in a .cpp file, so the code that moc generates for it has to be
// included here, after the class.
QTEST_MAIN(PatchTest)
#include "test_patch.moc"
