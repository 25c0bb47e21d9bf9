// A power cut during a run or an undo, both ways, under the lenient model of
// the disk and the strict one (PowerCuts.h): once the next run has settled
// what the cut left, the target is byte for byte as before or as after, and
// its records agree with it.

#include "AppendAndSwitch.h"
#include "Paths.h"
#include "ChangeChoice.h"
#include "PatchRun.h"
#include "PowerCuts.h"
#include "RecordMatch.h"
#include "TestArchives.h"
#include "TestFiles.h"
#include "UndoRecord.h"
#include "UndoRun.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace testsupport;

class PowerCutTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    std::string path(const QString& name) const { return tmp->filePath(name).toStdString(); }
    std::string target() const { return path("target.mpq"); }

    std::string makePackage(const QString& name, const std::vector<MpqEntry>& entries, const std::string& title)
    {
        std::vector<MpqEntry> all = {{"mpqtovrane.ini", "[Tovrane]\r\nTitle=" + title + "\r\n"}};
        all.insert(all.end(), entries.begin(), entries.end());
        writeMpq(path(name), {all, listOf(entries), 0});
        return path(name);
    }

    void apply(const std::string& package, bool inPlace, const tovrane::AppendObserver& observer = {})
    {
        tovrane::PatchJob job{package, target(), "", path("setup.exetemp")};
        job.inPlaceFrom = inPlace ? 0 : UINT64_MAX;
        job.undoRecord = tovrane::RecordedPackage{tovrane::fileNameOf(package), tovrane::fileNameOf(package)};
        job.appendObserver = observer;
        std::vector<std::string> names;
        tovrane::NoProgress progress;
        tovrane::runPatch(job, names, progress);
    }

    void undo(bool inPlace, const tovrane::AppendObserver& observer)
    {
        tovrane::ChangeOptions options{target()};
        options.inPlaceFrom = inPlace ? 0 : UINT64_MAX;
        options.appendObserver = observer;
        tovrane::NoProgress progress;
        tovrane::undoLastRun(options, progress);
    }

private slots:
    void init() { tmp = std::make_unique<QTemporaryDir>(); }

    void statesAfterACut_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("inPlace");
        // The first run makes the record folder; a later one writes beside
        // an earlier record, whose exact undo holds the target to its length.
        QTest::newRow("first run in place") << "first run" << true;
        QTest::newRow("first run through a copy") << "first run" << false;
        QTest::newRow("second run in place") << "second run" << true;
        QTest::newRow("exact undo") << "undo" << true;
        QTest::newRow("undo through a copy") << "undo" << false;
    }
    void statesAfterACut()
    {
        QFETCH(QString, step);
        QFETCH(bool, inPlace);
        // An entry no run touches keeps the space the runs leave unused below
        // the share at which a change in place would take a copy instead.
        const std::vector<MpqEntry> original = {
            {"orig\\a", sampleData(30000, 1)}, {"orig\\b", sampleData(3000, 2)}, {"orig\\big", sampleData(400000, 3)}};
        writeMpq(target(), {original, listOf(original), 64});
        const std::string a = makePackage("a.mpq", {{"orig\\a", sampleData(20000, 7)}, {"mod\\a", "A"}}, "A");
        const std::string b = makePackage("b.mpq", {{"orig\\b", sampleData(5000, 8)}, {"mod\\b", "B"}}, "B");
        if (step != "first run")
            apply(a, inPlace);
        if (step == "undo")
            apply(b, inPlace);
        const QString targetPath = QString::fromStdString(target());
        const std::string before = readBytes(targetPath);
        const std::size_t recordsBefore = tovrane::readRecords(target()).size();

        PowerCutLog log(tmp->path(), targetPath);
        tovrane::AppendObserver observer;
        observer.wrote = [&](std::uint64_t, const std::string&) { log.wrote(); };
        observer.flushed = [&] { log.flushed(); };
        if (step == "undo")
            undo(inPlace, observer);
        else
            apply(step == "first run" ? a : b, inPlace, observer);
        log.finish();
        const std::string after = readBytes(targetPath);
        const std::size_t recordsAfter = tovrane::readRecords(target()).size();
        QVERIFY(after != before && recordsAfter != recordsBefore);

        std::mt19937 random(20270101);
        int lenient = 0, strict = 0, asBefore = 0, asAfter = 0;
        for (const PowerCutLog::State& state : log.states(random)) {
            log.restore(state);
            const char* what = state.what.c_str();
            tovrane::settleLeftovers(target());
            const std::string now = readBytes(targetPath);
            QVERIFY2(now == before || now == after, what);
            const std::vector<tovrane::UndoRecord> records = tovrane::readRecords(target());
            QVERIFY2(records.size() == (now == before ? recordsBefore : recordsAfter), what);
            if (!records.empty())
                QVERIFY2(tovrane::changedSince(target(), records.front()).empty(), what);
            QVERIFY2(!QFile::exists(QString::fromStdString(tovrane::journalPath(target()))), what);
            ++(state.strict ? strict : lenient);
            ++(now == before ? asBefore : asAfter);
        }
        qInfo("%d states under the lenient model, %d more under the strict one: %d as before, %d as after", lenient,
              strict, asBefore, asAfter);
        QVERIFY(strict > 0 && asBefore > 0 && asAfter > 0);
    }
};

QTEST_GUILESS_MAIN(PowerCutTest)
#include "test_power_cuts.moc"
