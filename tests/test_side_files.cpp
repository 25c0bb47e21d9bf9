// What a run keeps beside the target (the journal of a change in place, the
// undo records and their markers, the lock, the working copy) is read back by
// the next run. Damaged, or with something else planted at its path, it must
// never cut, change or block: each case either ends with the target as it was
// or as it should be, or stops with a message that names the file.

#include "AppendAndSwitch.h"
#include "ArchiveCheck.h"
#include "GameArchives.h"
#include "ChangeChoice.h"
#include "PatchRun.h"
#include "Seal.h"
#include "SideFiles.h"
#include "TargetState.h"
#include "TestArchives.h"
#include "TestFiles.h"
#include "UndoRun.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <map>
#include <sstream>

using namespace testsupport;

namespace {

using Snapshot = std::map<std::string, std::optional<std::string>>;

struct JournalFields {
    std::string device, inode, oldSize, headerPos, header;
};

JournalFields parseJournal(const std::string& text)
{
    std::istringstream in(text);
    std::string magic;
    JournalFields f;
    std::getline(in, magic);
    in >> f.device >> f.inode >> f.oldSize >> f.headerPos >> f.header;
    return f;
}

std::string journalText(const JournalFields& f, std::uint64_t oldSize, bool withChecksum)
{
    const std::string body = std::string("mpqtovrane journal ") + (withChecksum ? "2" : "1") + "\n" + f.device + " "
        + f.inode + " " + std::to_string(oldSize) + " " + f.headerPos + " " + f.header + "\n";
    return withChecksum ? tovrane::sealed(body) : body;
}

} // namespace

class SideFilesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    std::string path(const QString& name) const { return tmp->filePath(name).toStdString(); }
    std::string target() const { return path("target.mpq"); }
    QString targetPath() const { return QString::fromStdString(target()); }
    QString journal() const { return QString::fromStdString(tovrane::journalPath(target())); }
    QString undoFolder() const { return QString::fromStdString(tovrane::undoFolder(target())); }

    const std::vector<MpqEntry> original = {
        {"orig\\a", sampleData(40000, 1)}, {"orig\\b", sampleData(3000, 2)}, {"orig\\big", sampleData(300000, 3)}};
    const std::vector<MpqEntry> mod = {
        {"orig\\a", sampleData(30000, 7)}, {"orig\\big", sampleData(200000, 9)}, {"mod\\new", sampleData(20000, 8)}};

    std::string makePackage()
    {
        std::vector<MpqEntry> all = {{"mpqtovrane.ini", "[Tovrane]\r\nTitle=Mod\r\n"}};
        all.insert(all.end(), mod.begin(), mod.end());
        writeMpq(path("setup.mpq"), {all, listOf(mod), 0});
        return path("setup.mpq");
    }

    Snapshot snapshot() const
    {
        Snapshot s;
        for (const std::vector<MpqEntry>* list : {&original, &mod})
            for (const MpqEntry& e : *list)
                s[e.name] = stormRead(target(), e.name);
        return s;
    }

    // patch_runner on the target, in place, ended at once after its first
    // write as a kill would end it: the entries appended, the header not yet
    // switched, the journal beside the target.
    void stopAfterFirstAppend()
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TOVRANE_IN_PLACE", "1");
        env.insert("TOVRANE_STOP_AFTER_WRITE", "1");
        process.setProcessEnvironment(env);
        process.start(
            PATCH_RUNNER,
            {QString::fromStdString(makePackage()), targetPath(), QString::fromStdString(path("setup.exetemp"))});
        process.waitForFinished(120000);
        QCOMPARE(process.exitCode(), 9);
    }

    ProcessResult pack(const QStringList& args) { return run(PACK_TOOL, args, tmp->path()); }

    tovrane::UndoRecord undo()
    {
        tovrane::ChangeOptions options{target()};
        options.inPlaceFrom = UINT64_MAX;
        tovrane::NoProgress progress;
        return tovrane::undoLastRun(options, progress);
    }

private slots:
    void init()
    {
        tmp = std::make_unique<QTemporaryDir>();
        writeMpq(target(), {original, listOf(original), 64});
    }

    void journalLengths_data()
    {
        QTest::addColumn<QString>("length");
        QTest::addColumn<bool>("withChecksum");
        QTest::addColumn<bool>("recovers");
        for (bool withChecksum : {true, false}) {
            const char* kind = withChecksum ? "" : ", an earlier version's journal";
            QTest::newRow(qPrintable(QString("0%1").arg(kind))) << "zero" << withChecksum << false;
            QTest::newRow(qPrintable(QString("one byte short%1").arg(kind))) << "byte short" << withChecksum << false;
            QTest::newRow(qPrintable(QString("one sector short%1").arg(kind))) << "sector short" << withChecksum << false;
            QTest::newRow(qPrintable(QString("the old end%1").arg(kind))) << "old end" << withChecksum << true;
            QTest::newRow(qPrintable(QString("past today's length%1").arg(kind))) << "past" << withChecksum << false;
        }
    }

    // A journal whose own checksum holds, or an earlier version's without
    // one, may still name an old length that would cut into the archive or
    // lie past the file's end: recovery then cuts nothing and says so. Only
    // the archive's true old end lets it cut the appended bytes off.
    void journalLengths()
    {
        QFETCH(QString, length);
        QFETCH(bool, withChecksum);
        QFETCH(bool, recovers);
        const std::string clean = readBytes(targetPath());
        stopAfterFirstAppend();
        const std::string stopped = readBytes(targetPath());
        QVERIFY(stopped.size() > clean.size());
        const JournalFields fields = parseJournal(readBytes(journal()));
        QCOMPARE(fields.oldSize, std::to_string(clean.size()));
        const auto layout = sfmpq::check::inspectArchive(target().c_str()).layout;
        QVERIFY(layout && layout->end == clean.size());

        const std::map<QString, std::uint64_t> lengths = {{"zero", 0},
                                                          {"byte short", clean.size() - 1},
                                                          {"sector short", clean.size() - 512},
                                                          {"old end", clean.size()},
                                                          {"past", stopped.size() + 1}};
        writeBytes(journal(), journalText(fields, lengths.at(length), withChecksum));
        if (recovers) {
            tovrane::recoverInterruptedChange(target());
            QCOMPARE(readBytes(targetPath()), clean);
            QVERIFY(!QFile::exists(journal()));
            return;
        }
        try {
            tovrane::recoverInterruptedChange(target());
            QFAIL("recovery acted on the journal");
        } catch (const tovrane::ESideFileDamaged& e) {
            QVERIFY2(QString(e.what()).contains(": " + journal() + ". "), e.what());
        }
        QCOMPARE(readBytes(targetPath()), stopped);
        QVERIFY(QFile::exists(journal()));
        // The run that meets it says the same and leaves the target alone,
        // and deleting the journal, as the message says, lets it go ahead.
        const QStringList apply{"apply",    "--package",  QString::fromStdString(path("setup.mpq")),
                                "--target", targetPath(), "--quiet"};
        ProcessResult r = pack(apply);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(("A file the tool keeps beside the target is damaged, so nothing was changed: "
                                 + journal() + ". The archive itself is whole; delete that file and try again.")
                                    .toUtf8()),
                 r.err.constData());
        QCOMPARE(readBytes(targetPath()), stopped);
        QVERIFY(QFile::remove(journal()));
        QCOMPARE(pack(apply).exitCode, 0);
        QCOMPARE(stormRead(target(), "mod\\new"), std::optional<std::string>(mod[2].data));
        QCOMPARE(stormRead(target(), "orig\\b"), std::optional<std::string>(original[1].data));
    }

    // Every bit of a journal flipped in turn: each is refused whole, and
    // recovery cuts nothing. The journal as written cuts the appended bytes.
    void everyBitOfTheJournal()
    {
        const std::string clean = readBytes(targetPath());
        stopAfterFirstAppend();
        const std::string stopped = readBytes(targetPath());
        const std::string written = readBytes(journal());
        int refused = 0;
        for (std::size_t bit = 0; bit < written.size() * 8; ++bit) {
            std::string flipped = written;
            flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
            writeBytes(journal(), flipped);
            try {
                tovrane::recoverInterruptedChange(target());
            } catch (const tovrane::ESideFileDamaged&) {
                ++refused;
            }
            QVERIFY2(QFileInfo(targetPath()).size() == static_cast<qint64>(stopped.size()),
                     qPrintable(QString("bit %1 cut the target").arg(bit)));
        }
        QCOMPARE(refused, static_cast<int>(written.size() * 8));
        QCOMPARE(readBytes(targetPath()), stopped);
        writeBytes(journal(), written);
        tovrane::recoverInterruptedChange(target());
        QCOMPARE(readBytes(targetPath()), clean);
    }

    void damagedRecord_data()
    {
        QTest::addColumn<bool>("pending");
        QTest::newRow("a record") << false;
        QTest::newRow("a pending record whose state the target is in") << true;
    }

    // A byte changed in each part of a record (its header, its tables, the
    // stored bytes of its metadata and of each original) and at even steps
    // all through it: undo either refuses, naming the record and changing
    // nothing, or brings back exactly the target before the run.
    void damagedRecord()
    {
        QFETCH(bool, pending);
        const Snapshot before = snapshot();
        tovrane::PatchJob job{makePackage(), target(), "", path("setup.exetemp")};
        job.inPlaceFrom = UINT64_MAX;
        job.undoRecord = tovrane::RecordedPackage{"Mod", "setup.mpq"};
        std::vector<std::string> names;
        tovrane::NoProgress progress;
        tovrane::runPatch(job, names, progress);
        const std::string patched = readBytes(targetPath());
        const QString recordPath = undoFolder() + "/00000001.record";
        const std::string record = readBytes(recordPath);

        std::vector<std::size_t> positions;
        const auto layout = sfmpq::check::inspectArchive(recordPath.toStdString().c_str()).layout;
        QVERIFY(layout);
        positions.push_back(layout->mpqPos + 8);                   // the header's size
        positions.push_back(layout->mpqPos + layout->hashPos + 5); // the hash table
        for (const sfmpq::check::Block& b : layout->blocks) {
            if (b.storedSize > 0)
                positions.push_back(layout->mpqPos + b.pos + b.storedSize / 2); // each entry
        }
        for (std::size_t at = 0; at < record.size(); at += record.size() / 64 + 1)
            positions.push_back(at);

        const QString placed = pending ? undoFolder() + "/00000001.pending" : recordPath;
        tovrane::platform::FileStatus st = tovrane::platform::statusOf(target());
        QVERIFY(st.kind == tovrane::platform::FileKind::Regular);
        int refused = 0, undone = 0;
        for (std::size_t at : positions) {
            QDir(undoFolder()).removeRecursively();
            QVERIFY(QDir().mkpath(undoFolder()));
            writeBytes(targetPath(), patched);
            std::string damaged = record;
            damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
            writeBytes(placed, damaged);
            if (pending) {
                st = tovrane::platform::statusOf(target());
                writeBytes(undoFolder() + "/00000001.state", tovrane::sealed(tovrane::fileState(st) + "\n"));
            }
            try {
                undo();
                QVERIFY2(snapshot() == before, qPrintable(QString("byte %1 was undone wrongly").arg(at)));
                ++undone;
            } catch (const tovrane::Exception& e) {
                QVERIFY2(QString(e.what()).contains(undoFolder() + "/00000001."), e.what());
                QVERIFY2(readBytes(targetPath()) == patched, qPrintable(QString("byte %1 changed the target").arg(at)));
                ++refused;
            }
        }
        qInfo("%zu damaged records: %d refused, %d undone exactly", positions.size(), refused, undone);
        // The header, the hash table and every entry's bytes are refused.
        QVERIFY(refused >= static_cast<int>(layout->blocks.size()));

        // A dry run refuses the same record, as the undo would.
        if (!pending) {
            writeBytes(targetPath(), patched);
            std::string damaged = record;
            const auto kept = sfmpq::check::findEntry(recordPath.toStdString().c_str(), *layout, "original\\0");
            QVERIFY(kept && kept->storedSize > 0);
            damaged[layout->mpqPos + kept->pos + kept->storedSize / 2] ^= 0x5A;
            writeBytes(recordPath, damaged);
            const ProcessResult r = pack({"undo", "--target", targetPath(), "--dry-run"});
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.err.contains(("The undo record cannot be read: " + recordPath).toUtf8()), r.err.constData());
        }
    }

    void plantedSidePaths_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("refusal"); // empty when the run goes ahead
        const QStringList kinds{"link to a folder", "dangling link", "pipe", "folder"};
        const std::map<QString, QString> says{
            {"link to a folder", "a link"}, {"dangling link", "a link"}, {"pipe", "a pipe"}, {"folder", "a folder"}};
        for (const QString& what : kinds) {
            QTest::newRow(qPrintable("lock: " + what)) << ".patching.lock" << what << "apply" << says.at(what);
            QTest::newRow(qPrintable("journal: " + what)) << ".patching.journal" << what << "apply" << says.at(what);
            // A leftover working copy, or a link in its place, is cleared.
            QTest::newRow(qPrintable("working copy: " + what))
                << ".patching" << what << "apply" << (what == "folder" ? "a folder" : "");
            QTest::newRow(qPrintable("record: " + what)) << ".undo/00000001.record" << what << "undo" << says.at(what);
        }
        QTest::newRow("undo folder: link to a folder") << ".undo"
                                                       << "link to a folder"
                                                       << "apply"
                                                       << "a link";
        QTest::newRow("undo folder: dangling link") << ".undo"
                                                    << "dangling link"
                                                    << "apply"
                                                    << "a link";
        QTest::newRow("undo folder: pipe") << ".undo"
                                           << "pipe"
                                           << "apply"
                                           << "a pipe";
        QTest::newRow("undo folder: a file") << ".undo"
                                             << "file"
                                             << "history"
                                             << "a file";
    }

    // Something planted at one of the paths beside the target: no run
    // blocks, nothing outside those paths changes, and every refusal names
    // the path and leaves the target as it was.
    void plantedSidePaths()
    {
        QFETCH(QString, where);
        QFETCH(QString, what);
        QFETCH(QString, command);
        QFETCH(QString, refusal);
        const QString package = QString::fromStdString(makePackage());
        // Another folder, with files named like a record folder's own.
        const QString elsewhere = QString::fromStdString(path("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere + "/00000003.originals"));
        writeBytes(elsewhere + "/00000003.originals/0", "kept");
        writeBytes(elsewhere + "/00000007.state", "kept");
        writeBytes(elsewhere + "/00000009.undoing", "kept");
        const QString planted = targetPath() + where;
        QVERIFY(QDir().mkpath(QFileInfo(planted).path()));
        if (what == "link to a folder")
            QVERIFY(QFile::link(elsewhere, planted));
        else if (what == "dangling link")
            QVERIFY(QFile::link(elsewhere + "/made-by-the-run", planted));
        else if (what == "pipe")
            QCOMPARE(::mkfifo(planted.toStdString().c_str(), 0600), 0);
        else if (what == "folder")
            QVERIFY(QDir().mkpath(planted));
        else
            writeBytes(planted, "not a folder");
        const std::string before = readBytes(targetPath());

        const QStringList args = command == "apply"
            ? QStringList{"apply", "--package", package, "--target", targetPath(), "--quiet"}
            : QStringList{command, "--target", targetPath()};
        QProcess process;
        process.setWorkingDirectory(tmp->path());
        process.start(PACK_TOOL, args);
        QVERIFY2(process.waitForFinished(120000), "the run blocked");
        const QByteArray err = process.readAllStandardError();
        if (refusal.isEmpty()) {
            QVERIFY2(process.exitCode() == 0, err.constData());
            QCOMPARE(stormRead(target(), "mod\\new"), std::optional<std::string>(mod[2].data));
        } else {
            QCOMPARE(process.exitCode(), 1);
            QVERIFY2(err.contains((": " + planted + " (" + refusal + ")").toUtf8()), err.constData());
            QCOMPARE(readBytes(targetPath()), before);
        }
        QCOMPARE(QDir(elsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList({"00000003.originals", "00000007.state", "00000009.undoing"}));
        QCOMPARE(readBytes(elsewhere + "/00000003.originals/0"), std::string("kept"));
        QCOMPARE(readBytes(elsewhere + "/00000007.state"), std::string("kept"));
        QCOMPARE(readBytes(elsewhere + "/00000009.undoing"), std::string("kept"));
    }

    // An undo whose record cannot be removed (here a mount point, which not
    // even the superuser can delete) does not say "Undone": it says what is
    // left, and the record never counts again. Root only, in a mount
    // namespace of its own.
    void recordThatCannotBeRemoved()
    {
        if (::geteuid() != 0)
            QSKIP("a mount needs the superuser");
        const Snapshot before = snapshot();
        const QString package = QString::fromStdString(makePackage());
        QCOMPARE(pack({"apply", "--package", package, "--target", targetPath(), "--quiet"}).exitCode, 0);
        const QString record = undoFolder() + "/00000001.record";
        const std::string script = R"(
            mount --bind "$2" "$2" || exit 77
            "$1" undo --target "$3"
            echo "exit $?"
            "$1" history --target "$3")";
        const ProcessResult r = run("unshare",
                                    {"--mount", "--propagation", "private", "sh", "-c", QString::fromStdString(script),
                                     "sh", PACK_TOOL, record, targetPath()});
        if (r.out.isEmpty() && r.exitCode == 77)
            QSKIP(qPrintable("no bind mount here: " + QString::fromUtf8(r.err)));
        QVERIFY2(r.err.contains(("The entries were restored, but the undo record could not be removed: " + record
                                 + " (Device or resource busy). It stays marked as undone; delete it by hand.")
                                    .toUtf8()),
                 r.err.constData());
        QVERIFY2(r.out.contains("exit 1") && r.out.contains("no recorded runs in"), r.out.constData());
        QCOMPARE(snapshot(), before);
        // Out of the namespace the record can go: the next run settles it.
        QVERIFY(QFile::exists(record));
        QCOMPARE(pack({"history", "--target", targetPath()}).out,
                 ("no recorded runs in " + targetPath() + "\n").toUtf8());
        QCOMPARE(pack({"apply", "--package", package, "--target", targetPath(), "--no-undo", "--quiet"}).exitCode, 0);
        QVERIFY(!QDir(undoFolder()).exists());
    }

    // A record that cannot take its name once its change counts (a folder
    // planted there, which no file replaces), even when settled again at
    // once, does not say "Done": it says that the change is made and that
    // the next run settles the record, which counts meanwhile, and that run
    // settles it once it can.
    void recordThatCannotTakeItsName()
    {
        const QString record = undoFolder() + "/00000001.record";
        {
            tovrane::RecordWriter writer(target(), "Mod", path("setup.mpq"));
            writer.keepOriginals(target(), {});
            writer.write({{"mod\\new", 0}}, {});
            QVERIFY(QDir().mkpath(record + "/planted"));
            writer.atCommitPoint(tovrane::fileState(tovrane::platform::statusOf(target())));
            try {
                writer.commit();
                QFAIL("the record was taken as in place");
            } catch (const tovrane::ERecordUnsettled& e) {
                QCOMPARE(QString(e.what()),
                         "The change is made and its undo record is written, but the record could not be put in "
                         "place in "
                             + undoFolder() + " (Is a directory). The next run or undo settles it.");
            }
        }
        QCOMPARE(tovrane::readRecords(target()).size(), std::size_t(1));
        QVERIFY(QDir(record).removeRecursively());
        tovrane::settleRecords(target());
        QCOMPARE(QDir(undoFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"00000001.record"});
        QCOMPARE(tovrane::readRecords(target()).front().added.front().name, std::string("mod\\new"));
    }

    // A marker of an undo names one record: planted beside an older one,
    // whose undo can never have begun, it hides nothing.
    void markerOfAnOlderRecordHidesNothing()
    {
        const QString package = QString::fromStdString(makePackage());
        const QStringList apply{"apply", "--package", package, "--target", targetPath(), "--quiet"};
        QCOMPARE(pack(apply).exitCode, 0);
        QCOMPARE(pack(apply).exitCode, 0);
        const tovrane::platform::FileStatus st = tovrane::platform::statusOf(target());
        writeBytes(undoFolder() + "/00000001.undoing", tovrane::sealed(tovrane::fileState(st) + "\n"));
        QCOMPARE(tovrane::readRecords(target()).size(), std::size_t(2));
        tovrane::settleLeftovers(target());
        QCOMPARE(tovrane::readRecords(target()).size(), std::size_t(2));
        QVERIFY(!QFile::exists(undoFolder() + "/00000001.undoing"));
    }

    // A failed run leaves a record folder that it found, even an empty one.
    void failedRunKeepsAFolderItFound()
    {
        QVERIFY(QDir().mkpath(undoFolder()));
        // The target changes under the run: its copy is refused at the commit.
        tovrane::PatchJob job{makePackage(), target(), "", path("setup.exetemp")};
        job.inPlaceFrom = UINT64_MAX;
        job.undoRecord = tovrane::RecordedPackage{"Mod", "setup.mpq"};
        job.afterWrite = [&](const std::string&) { writeBytes(targetPath(), readBytes(targetPath()) + "x"); };
        std::vector<std::string> names;
        tovrane::NoProgress progress;
        QVERIFY_THROWS_EXCEPTION(tovrane::ETargetChanged, tovrane::runPatch(job, names, progress));
        QVERIFY(QDir(undoFolder()).exists());
        QCOMPARE(QDir(undoFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }
};

QTEST_GUILESS_MAIN(SideFilesTest)
#include "test_side_files.moc"
