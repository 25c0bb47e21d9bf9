// Whole runs and undos of mpqtovrane-pack with one file call failed, SQLite's
// way: for each kind of call beside the target (creates, reads, writes,
// flushes, renames, cuts), each error a disk gives (EIO, ENOSPC, EDQUOT) and
// N = 1, 2, ... until no call is hit, the Nth fails. After each run the
// target reads entry by entry as before or as the run meant to leave it,
// its records say the same, nothing is left beside it, the exit code is 1
// exactly when it is as before, and the message names the cause and the
// file. The figures go to qInfo.

#include "FaultRuns.h"
#include "TestArchives.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <memory>

using namespace testsupport;
using faults::Fault;
using faults::Snapshot;

namespace {

const std::vector<std::string> Kinds = {"create", "read", "write", "flush", "rename", "cut"};

// A read fails with an input/output error only; everything that may need
// room may find the disk or the user's share of it full.
std::vector<std::string> errorsFor(const std::string& kind)
{
    if (kind == "read")
        return {"EIO"};
    return {"EIO", "ENOSPC", "EDQUOT"};
}

// What a message must say for each error, in the player's words.
QString causeOf(const std::string& error)
{
    if (error == "ENOSPC")
        return "disk is full";
    if (error == "EDQUOT")
        return "quota";
    return "input/output error";
}

// The archives the runs change: a target of three entries, one of them
// replaced by the package, which adds one more. Targets of 64 MiB and more
// are changed in place: its padding entry is a hole in the file.
constexpr std::size_t InPlaceSize = std::size_t(64) << 20;
const std::vector<std::string> Names = {"units\\a.txt", "c.txt", "pad.bin", "b.txt"};

std::uint64_t inodeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

enum class State { Old, New, Damaged };

struct Figures {
    std::map<std::string, long> failedCalls;
    long old = 0, made = 0, damaged = 0, messagesRight = 0, messagesWrong = 0, succeeded = 0;
};

} // namespace

class FaultsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    QString package, small, big;
    Figures total;

    QString work() const { return tmp->filePath("work"); }
    QString target() const { return work() + "/t.mpq"; }

    QStringList applyArgs(bool record) const
    {
        QStringList args{"apply", "--package", package, "--target", target(), "--quiet"};
        if (!record)
            args << "--no-undo";
        return args;
    }

    // The folder as a run starts on it: the target, and for an undo the
    // record of a run made on it just before.
    void prepare(const QString& pristine, bool undo)
    {
        QDir(work()).removeRecursively();
        QDir().mkpath(work());
        faults::copySparse(pristine, target());
        if (undo) {
            const ProcessResult r = run(PACK_TOOL, applyArgs(true));
            if (r.exitCode != 0)
                QFAIL(r.err.constData());
        }
    }

    // The records history lists, and whether one of them is stale.
    std::pair<int, bool> records()
    {
        const ProcessResult r = run(PACK_TOOL, {"history", "--target", target(), "--json"});
        const QJsonArray runs = QJsonDocument::fromJson(r.out).object().value("runs").toArray();
        bool stale = false;
        for (const QJsonValue& v : runs)
            stale = stale || v.toObject().value("stale").toBool();
        return {r.exitCode == 0 ? int(runs.size()) : -1, stale};
    }

private slots:
    void initTestCase()
    {
        tmp = std::make_unique<QTemporaryDir>();
        std::vector<MpqEntry> mod = {{"units\\a.txt", sampleData(9000, 2)}, {"b.txt", "b, added\n"}};
        std::vector<MpqEntry> withSettings = {{"mpqtovrane.ini", "[Tovrane]\r\nTitle=Faults\r\n"}};
        withSettings.insert(withSettings.end(), mod.begin(), mod.end());
        package = tmp->filePath("mod.mpq");
        writeMpq(package.toStdString(), {withSettings, listOf(mod), 0});
        for (const bool large : {false, true}) {
            std::vector<MpqEntry> own = {{"units\\a.txt", sampleData(7000, 1)},
                                         {"c.txt", "c, untouched\n"},
                                         {"pad.bin", std::string(large ? InPlaceSize : 4096, '\0')}};
            const QString path = tmp->filePath(large ? "big.mpq" : "small.mpq");
            writeMpq(path.toStdString(), {own, listOf(own), 0});
            faults::punchZeros(path);
            (large ? big : small) = path;
        }
    }

    void cleanupTestCase()
    {
        QString calls;
        for (const auto& [kind, count] : total.failedCalls)
            calls += QString(" %1 %2").arg(QString::fromStdString(kind)).arg(count);
        qInfo("all runs: calls failed:%s; outcomes: %ld old, %ld new, %ld damaged (%ld new despite the failure); "
              "messages: %ld right, %ld wrong",
              qPrintable(calls), total.old, total.made, total.damaged, total.succeeded, total.messagesRight,
              total.messagesWrong);
    }

    void everyCallFails_data()
    {
        QTest::addColumn<bool>("undo");
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<bool>("record");
        QTest::newRow("apply through a copy") << false << false << true;
        QTest::newRow("apply through a copy, no record") << false << false << false;
        QTest::newRow("apply in place") << false << true << true;
        QTest::newRow("apply in place, no record") << false << true << false;
        QTest::newRow("undo through a copy") << true << false << true;
        QTest::newRow("undo in place") << true << true << true;
    }

    void everyCallFails()
    {
        QFETCH(bool, undo);
        QFETCH(bool, inPlace);
        QFETCH(bool, record);
        const QString pristine = inPlace ? big : small;
        const Snapshot original = faults::snapshot(pristine.toStdString(), Names);

        // The run without a fault: its counts, and what it leaves.
        prepare(pristine, undo);
        const Snapshot old = faults::snapshot(target().toStdString(), Names);
        const std::uint64_t inode = inodeOf(target());
        const QStringList args = undo ? QStringList{"undo", "--target", target(), "--quiet"} : applyArgs(record);
        const faults::FaultedRun clean = faults::runFaulted(FAULT_LIBRARY, work(), PACK_TOOL, args, {"write", "EIO", 0});
        QVERIFY2(clean.result.exitCode == 0, clean.result.err.constData());
        QCOMPARE(inodeOf(target()) == inode, inPlace);
        const Snapshot after = faults::snapshot(target().toStdString(), Names);
        QVERIFY(after != old);
        QVERIFY((undo ? after : old) == original);
        QString counted;
        for (const auto& [kind, count] : clean.calls)
            counted += QString(" %1 %2").arg(QString::fromStdString(kind)).arg(count);
        qInfo("calls of a run without a fault:%s", qPrintable(counted));

        Figures figures;
        QStringList wrong;
        for (const std::string& kind : Kinds) {
            for (const std::string& error : errorsFor(kind)) {
                for (long n = 1; n < 5000; ++n) {
                    prepare(pristine, undo);
                    const faults::FaultedRun r = faults::runFaulted(FAULT_LIBRARY, work(), PACK_TOOL, args,
                                                                    {kind, error, n});
                    if (r.failed == 0)
                        break;
                    ++figures.failedCalls[kind];
                    const QString where =
                        QString("%1 #%2 %3: ").arg(QString::fromStdString(kind)).arg(n).arg(QString::fromStdString(error));
                    const Snapshot now = faults::snapshot(target().toStdString(), Names);
                    const State state = now == old ? State::Old : now == after ? State::New : State::Damaged;
                    ++(state == State::Old ? figures.old : state == State::New ? figures.made : figures.damaged);
                    const QString err = QString::fromUtf8(r.result.err).trimmed();
                    if (state == State::Damaged)
                        wrong << where + "the target is damaged; " + err;
                    if (state == State::Old && r.result.exitCode != 1)
                        wrong << where + "nothing changed, yet exit " + QString::number(r.result.exitCode);
                    // Past its point of no return a run may end with the change
                    // made and a step left, which it says and the next run settles.
                    const bool settlesLater = state == State::New && err.contains("settles");
                    if (state == State::New && r.result.exitCode != 0 && !settlesLater)
                        wrong << where + "changed, yet exit " + QString::number(r.result.exitCode) + ": " + err;
                    if (state == State::New && r.result.exitCode == 0)
                        ++figures.succeeded;
                    if (r.result.exitCode != 0) {
                        const bool named = err.contains(causeOf(error), Qt::CaseInsensitive) && err.contains(work())
                            && !(inPlace && err.contains("working copy"));
                        ++(named ? figures.messagesRight : figures.messagesWrong);
                        if (!named)
                            wrong << where + "message: " + err;
                    }
                    // History lists the run exactly while the target holds it.
                    const bool holdsRun = record && (undo ? state == State::Old : state == State::New);
                    const auto [listed, stale] = records();
                    if (listed != (holdsRun ? 1 : 0) || stale)
                        wrong << where + QString("history lists %1 run(s)%2").arg(listed).arg(stale ? ", stale" : "");
                    if (settlesLater) {
                        run(PACK_TOOL, {"forget", "--target", target()});
                        if (faults::snapshot(target().toStdString(), Names) != after)
                            wrong << where + "the next run did not keep the change";
                    }
                    const QStringList left = faults::leftovers(
                        work(), {"t.mpq", "t.mpq.undo", "t.mpq.undo/*.record", "t.mpq.undo/*.reverse"});
                    if (!left.isEmpty())
                        wrong << where + "left " + left.join(", ");
                }
            }
        }
        QString calls;
        for (const auto& [kind, count] : figures.failedCalls) {
            calls += QString(" %1 %2").arg(QString::fromStdString(kind)).arg(count);
            total.failedCalls[kind] += count;
        }
        qInfo("calls failed:%s; outcomes: %ld old, %ld new, %ld damaged (%ld new despite the failure); "
              "messages: %ld right, %ld wrong",
              qPrintable(calls), figures.old, figures.made, figures.damaged, figures.succeeded, figures.messagesRight,
              figures.messagesWrong);
        total.old += figures.old;
        total.made += figures.made;
        total.damaged += figures.damaged;
        total.succeeded += figures.succeeded;
        total.messagesRight += figures.messagesRight;
        total.messagesWrong += figures.messagesWrong;
        for (const QString& line : wrong)
            qWarning("%s", qPrintable(line));
        QVERIFY2(wrong.isEmpty(), qPrintable(QString::number(wrong.size()) + " faults handled wrongly"));
    }
};

QTEST_GUILESS_MAIN(FaultsTest)

#include "test_faults.moc"
