// Taking runs back out: what a run records, that undo brings the target back
// exactly as it was before the matching run, refuses when an installed entry
// changed since, and is all or nothing; and the commands around it.

#include "AppendAndSwitch.h"
#include "GameArchives.h"
#include "ChangeChoice.h"
#include "PatchRun.h"
#include "Seal.h"
#include "SideFiles.h"
#include "Paths.h"
#include "TestArchives.h"
#include "TestFiles.h"
#include "UndoRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <map>

using namespace testsupport;

namespace {

// Every entry's content by name, as StormLib reads it; absent ones as nothing.
using Snapshot = std::map<std::string, std::optional<std::string>>;

} // namespace

// The methods above the private slots are helpers and not tests. The tests install with apply or
// the tools, take runs back out, and compare the target's entries as StormLib reads them or its
// raw bytes. The library is called directly where a result or exception is checked, and through a
// separate process where a run has to be stopped, killed or made to fail.
class UndoTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    std::string path(const QString& name) const { return tmp->filePath(name).toStdString(); }
    // One fixed name, so apply, undo, snapshot and the record helpers all work on the same archive
    // without passing it round.
    std::string target() const { return path("target.mpq"); }

    // A package of entries, under the name given, titled title.
    std::string makePackage(const QString& name, const std::vector<MpqEntry>& entries, const std::string& title)
    {
        // The settings entry is stored with the others but left out of the list, which is made
        // from the caller's entries alone.
        std::vector<MpqEntry> all = {{"mpqtovrane.ini", "[Tovrane]\r\nTitle=" + title + "\r\n"}};
        all.insert(all.end(), entries.begin(), entries.end());
        writeMpq(path(name), {all, listOf(entries), 0});
        return path(name);
    }

    // Runs one installation in this process. With record false the job gets no undoRecord, and the
    // run leaves nothing to undo; tests use that to play a change made by something else.
    void apply(const std::string& package, const std::string& title, bool inPlace, bool record = true)
    {
        tovrane::PatchJob job{package, target(), "", path("setup.exetemp")};
        // The two extremes force the way the run is done whatever the target's size: 0 writes into
        // the target itself, the largest value goes through a copy.
        job.inPlaceFrom = inPlace ? 0 : UINT64_MAX;
        if (record)
            job.undoRecord = tovrane::RecordedPackage{title, tovrane::fileNameOf(package)};
        std::vector<std::string> names;
        tovrane::NoProgress progress;
        tovrane::runPatch(job, names, progress);
    }

    // Takes out the newest run, in place or through a copy by the same two extremes as apply, and
    // returns its record so that a test can check which run it was.
    tovrane::UndoRecord undo(bool inPlace)
    {
        tovrane::ChangeOptions options{target()};
        options.inPlaceFrom = inPlace ? 0 : UINT64_MAX;
        tovrane::NoProgress progress;
        return tovrane::undoLastRun(options, progress);
    }

    Snapshot snapshot(const std::vector<std::string>& names) const
    {
        Snapshot s;
        // A name the target lacks is kept in the map as nullopt, so an added entry that undo fails
        // to remove, or an original that goes missing, makes two snapshots differ.
        for (const std::string& name : names)
            s[name] = stormRead(target(), name);
        return s;
    }

    // The names a target and the packages touch.
    std::vector<std::string> allNames(const std::vector<GameEntry>& own, const std::vector<std::vector<MpqEntry>>& mods)
    {
        // A name may come up twice, when a mod replaces one of the target's own entries; that does
        // no harm, since snapshot keys its map by name.
        std::vector<std::string> names;
        for (const GameEntry& e : own)
            names.push_back(e.name);
        for (const auto& mod : mods)
            for (const MpqEntry& e : mod)
                names.push_back(e.name);
        return names;
    }

    // Read from the disk at each call, so it also sees what another process has written or
    // deleted.
    std::size_t recordCount() const { return tovrane::readRecords(target()).size(); }

    // patch_runner, which a test may stop at any of its writes.
    int runner(const QStringList& args, int stopAfterWrite, bool inPlace, int* writes = nullptr)
    {
        // A process of its own, because a run stopped at a write ends on the spot, as in a crash,
        // and would take the test down with it. The return value is the exit code; the tests
        // expect 9 from a run that was stopped.
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TOVRANE_RECORD", "1");
        if (inPlace)
            env.insert("TOVRANE_IN_PLACE", "1");
        // Left unset at 0, so the run goes through to its end. Tests use that first to learn how
        // many writes there are to stop at.
        if (stopAfterWrite > 0)
            env.insert("TOVRANE_STOP_AFTER_WRITE", QString::number(stopAfterWrite));
        process.setProcessEnvironment(env);
        process.start(PATCH_RUNNER, args + QStringList{"--trace"});
        process.waitForFinished(120000);
        // With --trace the runner prints a line for each write, and counting these lines gives the
        // number of stopping points.
        if (writes)
            *writes = static_cast<int>(process.readAllStandardOutput().count("write\n"));
        return process.exitCode();
    }

    // The pack tool, in the folder, with the Nth call of a kind on the
    // target's own file failed (failing_file.c), or with every one from
    // the Nth on, as a failing disk's reads fail; at 0 it only counts them.
    struct Faulted {
        ProcessResult result;
        // What bounds the callers' loops: they count the calls in one run with no failure, then
        // fail them from 1 up to this number.
        long calls = 0; // of the kind, on the target
    };
    Faulted packFaulted(const QStringList& args, const QString& kind, int error = 0, long at = 0, bool on = false)
    {
#ifdef FAILING_FILE_LIBRARY
        const QString report = tmp->filePath("failing-report.txt");
        // An old report must go first, or its count could be taken for this run's.
        QFile::remove(report);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The dynamic loader takes this library before the ones the tool was linked with, so its
        // versions of the file calls are the ones used.
        env.insert("LD_PRELOAD", FAILING_FILE_LIBRARY);
        // The path with symbolic links resolved, as the temporary folder may itself lie behind
        // one.
        env.insert("TOVRANE_FAILING_FILE", QFileInfo(QString::fromStdString(target())).canonicalFilePath());
        env.insert("TOVRANE_FAILING_KIND", kind);
        env.insert("TOVRANE_FAILING_AT", QString::number(at));
        env.insert("TOVRANE_FAILING_ERRNO", QString::number(error));
        env.insert("TOVRANE_FAILING_ON", on ? "1" : "0");
        env.insert("TOVRANE_FAILING_REPORT", report);
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(tmp->path());
        process.start(PACK_TOOL, args);
        process.waitForFinished(60000);
        // A report that is empty gives a count of 0, and the callers' check for calls > 0 then
        // stops the test instead of letting its loop run no rounds.
        return {{process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()},
                QString::fromStdString(readBytes(report)).trimmed().toLong()};
#else
        // Both tests that use this helper skip themselves in a build without the library, so the
        // empty result is not judged.
        Q_UNUSED(args)
        Q_UNUSED(kind)
        Q_UNUSED(error)
        Q_UNUSED(at)
        Q_UNUSED(on)
        return {};
#endif
    }

    // The record folder's files, to put back between runs.
    QMap<QString, std::string> recordFiles() const
    {
        // Keyed by bare file name, so the map serves twice: putBack writes the files again from
        // it, and comparing two maps shows whether a command touched any record.
        const QString folder = QString::fromStdString(tovrane::undoFolder(target()));
        QMap<QString, std::string> files;
        for (const QString& name : QDir(folder).entryList(QDir::Files))
            files[name] = readBytes(folder + "/" + name);
        return files;
    }
    // Brings target and records back to one known moment. The folder is emptied first and the
    // journal deleted, since what an earlier round left there belongs to other target bytes and
    // could be acted on by the next command.
    void putBack(const std::string& targetBytes, const QMap<QString, std::string>& records)
    {
        const QString folder = QString::fromStdString(tovrane::undoFolder(target()));
        QDir(folder).removeRecursively();
        QFile::remove(QString::fromStdString(tovrane::journalPath(target())));
        QVERIFY(QDir().mkpath(folder));
        for (auto it = records.cbegin(); it != records.cend(); ++it)
            writeBytes(folder + "/" + it.key(), it.value());
        writeBytes(QString::fromStdString(target()), targetBytes);
    }

private slots:
    void init()
    {
        // QtTest calls init before each test and each row of its data. Replacing the pointer
        // deletes the former folder, so archives and records do not carry over.
        tmp = std::make_unique<QTemporaryDir>();
    }

    // The rows vary what undo has to give back: the archive's format, whether it holds a list file
    // and attributes, the game whose compression it uses, and whether the run writes in place or
    // through a copy. The enums travel as int and are cast back in the test.
    void applyThenUndo_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("list");
        QTest::addColumn<bool>("attributes");
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<int>("game");
        const int mixed = int(Game::Mixed);
        QTest::newRow("format 1, list, attributes, copy") << 1 << int(ListKind::Full) << true << false << mixed;
        QTest::newRow("format 1, list, attributes, in place") << 1 << int(ListKind::Full) << true << true << mixed;
        QTest::newRow("format 1, no list, in place") << 1 << int(ListKind::None) << false << true << mixed;
        QTest::newRow("format 2, no list, attributes, copy") << 2 << int(ListKind::None) << true << false << mixed;
        QTest::newRow("format 4, list, attributes") << 4 << int(ListKind::Full) << true << false << mixed;
        QTest::newRow("format 4, no list") << 4 << int(ListKind::None) << true << false << mixed;
        QTest::newRow("StarCraft, no list, in place")
            << 1 << int(ListKind::None) << false << true << int(Game::StarCraft);
        QTest::newRow("Diablo, list, copy") << 1 << int(ListKind::Full) << false << false << int(Game::Diablo);
    }

    // Apply, then undo: every entry reads exactly as before, the added ones
    // are gone, and so is the record, with the folder that held it.
    void applyThenUndo()
    {
        QFETCH(int, format);
        QFETCH(int, list);
        QFETCH(bool, attributes);
        QFETCH(bool, inPlace);
        QFETCH(int, game);
        GameArchiveKind kind{"target", format, static_cast<ListKind>(list), attributes};
        kind.game = static_cast<Game>(game);
        const std::vector<GameEntry> own = writeGameArchive(target(), kind);
        // The mod below replaces own[0] and own[2], so there must be at least three entries.
        QVERIFY(own.size() >= 3);
        // Two entries that replace and two that are new, one of them empty, so that both halves of
        // a record are filled and an entry without content is covered.
        const std::vector<MpqEntry> mod = {{own[0].name, sampleData(70000, 1)},
                                           {own[2].name, "short replacement"},
                                           {"mod\\new one.txt", sampleData(5000, 2)},
                                           {"mod\\empty.bin", ""}};
        const std::string package = makePackage("mod.mpq", mod, "My Mod");
        const std::vector<std::string> names = allNames(own, {mod});
        // Taken over the mod's names too, so the new entries are noted as absent before the run
        // and must be absent again after the undo.
        const Snapshot before = snapshot(names);
        const std::optional<std::string> listBefore = stormListFile(target());
        std::map<std::string, std::string> verifiedBefore;
        for (const GameEntry& e : own)
            verifiedBefore[e.name] = stormVerify(target(), e.name);

        apply(package, "My Mod", inPlace);
        // Proves that the run changed the target; without it, an apply and an undo that both did
        // nothing would pass.
        for (const MpqEntry& e : mod)
            QCOMPARE(stormRead(target(), e.name), std::optional(e.data));
        const std::vector<tovrane::UndoRecord> records = tovrane::readRecords(target());
        QCOMPARE(records.size(), std::size_t(1));
        QCOMPARE(records[0].title, std::string("My Mod"));
        QCOMPARE(records[0].package, std::string("mod.mpq"));
        // The added and replaced names are each expected in the order the package holds them.
        QCOMPARE(records[0].added, (std::vector<tovrane::EntryName>{{"mod\\new one.txt"}, {"mod\\empty.bin"}}));
        QCOMPARE(records[0].replaced, (std::vector<tovrane::EntryName>{{own[0].name}, {own[2].name}}));

        const tovrane::UndoRecord undone = undo(inPlace);
        QCOMPARE(undone.title, std::string("My Mod"));
        QVERIFY(snapshot(names) == before);
        // The originals go back stored as the target's game reads them.
        if (kind.game != Game::Mixed)
            QCOMPARE(storedCompression(target(), own[0].name),
                     std::string(kind.game == Game::StarCraft ? "pkware" : "implode"));
        // Whether there is a list file must not change either way: undo neither leaves one in an
        // archive that had none nor drops one that was there.
        QCOMPARE(stormListFile(target()).has_value(), listBefore.has_value());
        if (listBefore)
            QVERIFY(stormListFile(target())->find("new one") == std::string::npos);
        // The integrity records agree with the content as before (StormLib
        // cannot read back the LZMA entries it writes, before or after).
        for (const GameEntry& e : own)
            QCOMPARE(stormVerify(target(), e.name), verifiedBefore.at(e.name));
        QVERIFY(!QDir(QString::fromStdString(tovrane::undoFolder(target()))).exists());
        // With its record gone the same run cannot be undone again, and that is said with an
        // exception of its own.
        QVERIFY_THROWS_EXCEPTION(tovrane::ENothingToUndo, undo(inPlace));
    }

    // The rows leave out a target without a list. The one with languages also holds several copies
    // of a name, which the snapshot, going by name alone, does not tell apart.
    void recordKeepsEntriesAsStored_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("game");
        QTest::addColumn<bool>("locales");
        QTest::newRow("format 1, every kind") << 1 << int(Game::Mixed) << false;
        QTest::newRow("format 2, every kind, languages") << 2 << int(Game::Mixed) << true;
        QTest::newRow("format 4, every kind") << 4 << int(Game::Mixed) << false;
        QTest::newRow("StarCraft") << 1 << int(Game::StarCraft) << false;
        QTest::newRow("Diablo") << 1 << int(Game::Diablo) << false;
    }

    // A record keeps each replaced entry as the target stores it, its
    // encryption taken off, so that keeping it costs a copy: the record's
    // copy is compressed the same way and reads as the original, and the
    // undo through a copy gives every entry back.
    void recordKeepsEntriesAsStored()
    {
        QFETCH(int, format);
        QFETCH(int, game);
        QFETCH(bool, locales);
        GameArchiveKind kind{"target", format, ListKind::Full, true};
        kind.game = static_cast<Game>(game);
        kind.locales = locales;
        const std::vector<GameEntry> own = writeGameArchive(target(), kind);
        // The run overwrites the originals in the target, so their stored form can only be
        // compared with a copy set aside before it.
        const std::string untouched = path("before.mpq");
        QVERIFY(QFile::copy(QString::fromStdString(target()), QString::fromStdString(untouched)));
        std::vector<MpqEntry> mod;
        for (const GameEntry& e : own)
            // StormLib cannot read back the LZMA it writes, so it cannot be kept.
            if (e.storage != "lzma")
                mod.push_back({e.name, "replaced " + e.name});
        // Covers the entries left out of the mod as well, which must read the same after the undo.
        const std::vector<std::string> names = allNames(own, {mod});
        const Snapshot before = snapshot(names);
        apply(makePackage("mod.mpq", mod, "Mod"), "Mod", false);

        const std::vector<tovrane::UndoRecord> records = tovrane::readRecords(target());
        QCOMPARE(records.size(), std::size_t(1));
        const tovrane::UndoRecord& record = records[0];
        QCOMPARE(record.replaced.size(), mod.size());
        // The place in replaced is the link between a name and its kept copy: the i-th name
        // belongs to the entry called originalEntryName(i). Reordering the list without the copies
        // would put contents back under the wrong names.
        for (std::size_t i = 0; i < record.replaced.size(); ++i) {
            const std::string& name = record.replaced[i].name;
            const std::string kept = tovrane::originalEntryName(i);
            QCOMPARE(stormRead(record.path, kept), before.at(name));
            // Equal content is not enough here: an original unpacked and packed again in another
            // way would read the same but fail this line.
            QCOMPARE(storedCompression(record.path, kept), storedCompression(untouched, name));
        }
        // An exception from the check would end the test here, before the undo depends on the
        // record.
        tovrane::checkRecord(record);
        undo(false);
        QVERIFY(snapshot(names) == before);
        // The snapshot reads one copy for each name, so the copies in the single languages are
        // compared on their own.
        if (locales)
            for (const LocalizedEntry& e : localizedEntries())
                QCOMPARE(stormReadLocale(target(), e.name, e.locale), std::optional(e.data));
    }

    // The rows with a locale install one language's copy. Those with allLocales leave the locale
    // at 0 and let the run change the copies that exist as well.
    void localizedCopies_data()
    {
        QTest::addColumn<int>("locale");
        QTest::addColumn<bool>("allLocales");
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("German, copy") << 0x407 << false << false;
        QTest::newRow("German, in place") << 0x407 << false << true;
        QTest::newRow("every language, copy") << 0 << true << false;
        QTest::newRow("every language, in place") << 0 << true << true;
    }

    // Installed as one language's copy, or as every copy the target holds:
    // exactly those copies change, the rest read as before, and undo gives
    // every copy of every language back.
    void localizedCopies()
    {
        QFETCH(int, locale);
        QFETCH(bool, allLocales);
        QFETCH(bool, inPlace);
        GameArchiveKind kind{"localized", 1, ListKind::Full, true};
        kind.locales = true;
        writeGameArchive(target(), kind);
        // Two names that the target may already hold in some languages, and one that is new to it.
        const std::vector<MpqEntry> mod = {
            {"units\\a.txt", "mod units"}, {"rez\\stat.tbl", "mod texts"}, {"mod\\new.txt", "new"}};
        const std::string package = makePackage("mod.mpq", mod, "Mod");
        // Every copy, as (name, language) -> content, before and as the run must leave it.
        std::map<std::pair<std::string, int>, std::optional<std::string>> before, expected;
        // Filled from the table the archive was made from, not by reading the archive; the first
        // comparison with now() then proves that both agree.
        for (const LocalizedEntry& e : localizedEntries())
            before[{e.name, e.locale}] = e.data;
        // emplace leaves the copies that exist alone and adds nullopt for the other languages, so
        // a copy written in a wrong language shows up as a difference.
        for (const MpqEntry& m : mod)
            for (int l : {0, 0x407, 0x40c})
                before.emplace(std::pair(m.name, l), std::nullopt);
        expected = before;
        for (const MpqEntry& m : mod) {
            // The copy in the run's own language is written whether or not the target had it. For
            // mod\\new.txt and 0x407 that one copy appears, while those for 0 and 0x40c stay
            // absent.
            expected[{m.name, locale}] = m.data;
            // With allLocales the copies that have content change too. The test for content keeps
            // absent ones absent, so the run is not expected to create a copy in every language.
            if (allLocales)
                for (auto& [key, content] : expected)
                    if (key.first == m.name && content)
                        content = m.data;
        }
        // Reads exactly the keys that before holds, so two such maps can be compared as a whole.
        const auto now = [&] {
            std::map<std::pair<std::string, int>, std::optional<std::string>> copies;
            for (const auto& [key, content] : before)
                copies[key] = stormReadLocale(target(), key.first, static_cast<std::uint16_t>(key.second));
            return copies;
        };
        QVERIFY(now() == before);

        // Built here and not through apply, which has no way to set the language.
        tovrane::PatchJob job{package, target(), "", path("setup.exetemp")};
        job.inPlaceFrom = inPlace ? 0 : UINT64_MAX;
        job.undoRecord = tovrane::RecordedPackage{"Mod", "mod.mpq"};
        job.locale = static_cast<std::uint16_t>(locale);
        job.allLocales = allLocales;
        std::vector<std::string> names;
        tovrane::NoProgress progress;
        tovrane::runPatch(job, names, progress);
        // Compared one by one, not as whole maps, so that a failure names the entry and its
        // language in hexadecimal.
        for (const auto& [key, content] : expected)
            QVERIFY2(stormReadLocale(target(), key.first, static_cast<std::uint16_t>(key.second)) == content,
                     qPrintable(QString::fromStdString(key.first) + " " + QString::number(key.second, 16)));

        undo(inPlace);
        QVERIFY(now() == before);
        // The name that came with the run leaves the list again, while one the target had before
        // stays in it.
        QCOMPARE(stormListFile(target())->find("mod\\new.txt"), std::string::npos);
        QVERIFY(stormListFile(target())->find("rez\\stat.tbl") != std::string::npos);
    }

    void stackedRuns_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("copy") << false;
        QTest::newRow("in place") << true;
    }

    // Apply A, apply B over some of A's entries, undo, undo: each undo
    // brings back the state before its own run.
    void stackedRuns()
    {
        QFETCH(bool, inPlace);
        const std::vector<GameEntry> own = writeGameArchive(target(), {"target", 1, ListKind::Full, true});
        // A and B overlap in two ways: both replace own[0], and mod\\shared.txt is added by A and
        // then replaced by B. To B's record that entry is an original to keep, although the game
        // never had it.
        const std::vector<MpqEntry> a = {
            {own[0].name, "A's version"}, {"mod\\a.txt", "added by A"}, {"mod\\shared.txt", "A's shared"}};
        const std::vector<MpqEntry> b = {{own[0].name, "B's version"},
                                         {own[1].name, sampleData(9000, 3)},
                                         {"mod\\shared.txt", "B's shared"},
                                         {"mod\\b.txt", "added by B"}};
        const std::string packageA = makePackage("a.mpq", a, "A");
        const std::string packageB = makePackage("b.mpq", b, "B");
        const std::vector<std::string> names = allNames(own, {a, b});

        const Snapshot original = snapshot(names);
        apply(packageA, "A", inPlace);
        // The state between the runs is the goal of the first undo, so it has to be noted before B
        // is applied.
        const Snapshot afterA = snapshot(names);
        apply(packageB, "B", inPlace);
        const std::vector<tovrane::UndoRecord> records = tovrane::readRecords(target());
        // The records come newest first, which is also the order in which undo takes them.
        QCOMPARE(records.size(), std::size_t(2));
        QCOMPARE(records[0].title, std::string("B"));
        QCOMPARE(records[1].title, std::string("A"));

        QCOMPARE(undo(inPlace).title, std::string("B"));
        // mod\\shared.txt goes from B's content back to A's here and is not removed; only the
        // second undo takes it away.
        QVERIFY(snapshot(names) == afterA);
        QCOMPARE(recordCount(), std::size_t(1));
        QCOMPARE(undo(inPlace).title, std::string("A"));
        QVERIFY(snapshot(names) == original);
        QCOMPARE(recordCount(), std::size_t(0));
    }

    // The second row's later content has eight bytes, as many as the mod's, so a comparison of
    // sizes alone would miss the change.
    void refusedWhenChangedSince_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("rewritten by another program") << "rewritten";
        QTest::newRow("same size, other bytes") << "same size";
    }

    // A later change that no record describes touched an installed entry:
    // undo names it and changes nothing, the record included.
    void refusedWhenChangedSince()
    {
        QFETCH(QString, change);
        const std::vector<GameEntry> own = writeGameArchive(target(), {"target", 1, ListKind::Full, true});
        const std::vector<MpqEntry> mod = {{own[0].name, "the mod's"}, {"mod\\x.txt", "xxxxxxxx"}};
        apply(makePackage("mod.mpq", mod, "Mod"), "Mod", false);
        const std::string later = change == "rewritten" ? "the game's own patch" : "yyyyyyyy";
        // Installed without a record, so to undo this is a change by someone unknown, not a newer
        // run to take out first.
        apply(makePackage("later.mpq", {{"mod\\x.txt", later}}, "Later"), "Later", false, false);

        // Noted after the later change: a refusal has to leave that as it is and not bring back
        // some earlier state.
        const std::string before = readBytes(QString::fromStdString(target()));
        try {
            undo(false);
            // Reached only if undo raised nothing; QFAIL also leaves the test, so the checks below
            // do not run on a target that was changed.
            QFAIL("undo went ahead");
        } catch (const tovrane::EUndoConflict& e) {
            // own[0] still holds what the mod installed, so it is not named: the exception lists
            // only the entries that stand in the way.
            QCOMPARE(e.names(), std::vector<std::string>{"mod\\x.txt"});
            QVERIFY(QString(e.what()).endsWith("nothing was undone: mod\\x.txt"));
        }
        QCOMPARE(readBytes(QString::fromStdString(target())), before);
        QCOMPARE(recordCount(), std::size_t(1));
    }

    void staleRecords_data()
    {
        QTest::addColumn<bool>("backupBetween");
        QTest::newRow("a backup from before both runs") << false;
        QTest::newRow("a backup from between the runs") << true;
    }

    // The player puts back a backup of the archive, or a launcher repairs
    // it: the runs since have left nothing in it. Their records are marked
    // stale, their entries are no conflict for the next run, undo says
    // what happened and changes nothing, and forget deletes them. A run
    // that the backup still holds keeps its record, and undo reaches it.
    void staleRecords()
    {
        QFETCH(bool, backupBetween);
        const std::vector<GameEntry> own = writeGameArchive(target(), {"target", 1, ListKind::Full, true});
        const QString targetPath = QString::fromStdString(target());
        const QString backup = targetPath + ".bak";
        const std::vector<MpqEntry> a = {{own[0].name, "A's version"}, {"mod\\a.txt", "added by A"}};
        const std::vector<MpqEntry> b = {{own[1].name, "B's version"}, {"mod\\b.txt", "added by B"}};
        const std::vector<std::string> names = allNames(own, {a, b});
        // Used only by the second row, where run A can still be undone after the restore.
        const Snapshot original = snapshot(names);
        QVERIFY(QFile::copy(targetPath, backup));
        apply(makePackage("a.mpq", a, "A"), "A", false);
        // Here the backup is taken again after A, so it holds A's entries and not B's. QFile::copy
        // does not overwrite a file, which is why the old one is removed first, here and where the
        // backup is put back.
        if (backupBetween) {
            QVERIFY(QFile::remove(backup) && QFile::copy(targetPath, backup));
        }
        apply(makePackage("b.mpq", b, "B"), "B", true);
        // Only the archive is put back; the record folder stays, and so its records speak of runs
        // that are no longer in the target.
        QVERIFY(QFile::remove(targetPath) && QFile::copy(backup, targetPath));

        const auto pack = [&](const QStringList& args) { return run(PACK_TOOL, args, tmp->path()); };
        ProcessResult r = pack({"history", "--target", targetPath, "--json"});
        QCOMPARE(r.exitCode, 0);
        const QJsonArray runs = QJsonDocument::fromJson(r.out).object()["runs"].toArray();
        QCOMPARE(runs.size(), 2);
        // Run B is in neither backup, so its record, the newest, is stale in both rows. A's is
        // stale only when the backup is older than A.
        QCOMPARE(runs[0]["stale"].toBool(), true);
        QCOMPARE(runs[1]["stale"].toBool(), !backupBetween);
        r = pack({"history", "--target", targetPath});
        QVERIFY2(r.out.contains("; stale: the target was replaced or restored since\n")
                     && r.out.contains("\"mpqtovrane-pack forget --target " + targetPath.toUtf8() + "\" deletes them"),
                 r.out.constData());

        // A mod over both runs' entries conflicts only with a run still there.
        const QString both = QString::fromStdString(makePackage("both.mpq", {a[1], b[1]}, "Both"));
        r = pack({"apply", "--package", both, "--target", targetPath, "--dry-run"});
        QCOMPARE(r.exitCode, 0);
        // Only a record that still matches can conflict: with the backup from between the runs,
        // a.txt is still A's, while b.txt is in neither case.
        QCOMPARE(r.out.contains("conflict mod\\a.txt, installed by \"A\""), backupBetween);
        QVERIFY2(!r.out.contains("conflict mod\\b.txt"), r.out.constData());

        const std::string before = readBytes(targetPath);
        // The dry run must refuse with the very same text and exit code as the real undo.
        for (const QStringList& undoArgs :
             {QStringList{"undo", "--target", targetPath}, QStringList{"undo", "--target", targetPath, "--dry-run"}}) {
            r = pack(undoArgs);
            QCOMPARE(r.exitCode, 1);
            QCOMPARE(r.err,
                     "mpqtovrane-pack: The target looks replaced or restored since the last recorded run: none "
                     "of the entries that run installed are in it as the run left them, so nothing was undone: "
                         + targetPath.toUtf8()
                         + ". Its record no longer matches the target; \"mpqtovrane-pack forget --target\" "
                           "forgets the records that no longer match.\n");
        }
        QCOMPARE(readBytes(targetPath), before);
        // Refusing does not tidy up: the stale records stay until forget is called.
        QCOMPARE(recordCount(), std::size_t(2));

        r = pack({"forget", "--target", targetPath});
        QCOMPARE(r.exitCode, 0);
        // The newest is named first, and the count shows that a run the target still holds is not
        // among those forgotten.
        QVERIFY2(r.out.startsWith("forgot \"B\" (b.mpq, ") && r.out.count("forgot ") == (backupBetween ? 1 : 2),
                 r.out.constData());
        QCOMPARE(readBytes(targetPath), before);
        QCOMPARE(recordCount(), std::size_t(backupBetween ? 1 : 0));
        QCOMPARE(pack({"forget", "--target", targetPath}).out, ("no stale records in " + targetPath + "\n").toUtf8());
        if (backupBetween) {
            // With B's record out of the way A's is the newest, so undo reaches it and the target
            // is back to the state before both runs.
            QCOMPARE(undo(false).title, std::string("A"));
            QVERIFY(snapshot(names) == original);
        }
        // The folder goes with its last record in both rows, whether undo or forget took that out.
        QVERIFY(!QDir(QString::fromStdString(tovrane::undoFolder(target()))).exists());
    }

    // Hundreds of changed entries, as a game's own patcher leaves them: the
    // refusal names a screenful and counts the rest.
    void refusalNamesAScreenful()
    {
        std::vector<std::string> names;
        for (int i = 0; i < 371; ++i)
            names.push_back("data\\file" + std::to_string(i) + ".txt");
        const tovrane::EUndoConflict e(names);
        // The exception itself keeps all 371 names for its callers; only the message is shortened.
        QCOMPARE(e.names().size(), std::size_t(371));
        // file0 to file19 make twenty names, and 371 - 20 = 351 are left to count.
        QVERIFY2(QString(e.what()).endsWith(", data\\file19.txt, and 351 more"), e.what());
        QVERIFY(!QString(e.what()).contains("file20.txt"));
    }

    // An entry the archive library cannot read back (StormLib 9.22 and the
    // LZMA it writes) cannot be kept: a run that would replace it refuses
    // before it writes anything, and goes ahead without a record.
    void originalThatCannotBeKept()
    {
        const std::vector<GameEntry> own = writeGameArchive(target(), {"target", 4, ListKind::Full, true});
        const auto lzma = std::find_if(own.begin(), own.end(), [](const GameEntry& e) { return e.storage == "lzma"; });
        // Both a check of the fixture and a guard, as the iterator is dereferenced below.
        QVERIFY(lzma != own.end());
        const std::string package = makePackage("mod.mpq", {{lzma->name, "replacement"}, {"mod\new", "n"}}, "Mod");
        const std::string before = readBytes(QString::fromStdString(target()));
        try {
            apply(package, "Mod", false);
            QFAIL("the run went ahead without the original");
        } catch (const tovrane::EOriginalUnreadable& e) {
            QCOMPARE(QString(e.what()),
                     "The target's own entry cannot be read, so it could not be kept for undo: "
                         + QString::fromStdString(lzma->name));
        }
        // The refusal must come before the first write, so neither the target nor a record, nor
        // even an empty record folder, may show a trace of the run.
        QCOMPARE(readBytes(QString::fromStdString(target())), before);
        QCOMPARE(recordCount(), std::size_t(0));
        QVERIFY(!QDir(QString::fromStdString(tovrane::undoFolder(target()))).exists());
        // The same package goes in once no record is asked for, so the original's being unreadable
        // hinders only the keeping and not the replacing.
        apply(package, "Mod", false, false);
        QCOMPARE(stormRead(target(), lzma->name), std::optional<std::string>("replacement"));
    }

    // Three depths of damage: a file that ends early, one that is no archive at all, and a
    // readable archive whose record.txt starts with another header than this program's.
    void damagedRecord_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("cut short") << "cut";
        QTest::newRow("not an archive") << "text";
        QTest::newRow("metadata of another kind") << "metadata";
    }

    // A record damaged on disk is named, and nothing is changed.
    void damagedRecord()
    {
        QFETCH(QString, damage);
        const std::vector<GameEntry> own = writeGameArchive(target(), {"target", 1, ListKind::Full, true});
        apply(makePackage("mod.mpq", {{own[0].name, "mod"}}, "Mod"), "Mod", false);
        // Records are numbered from 1 with eight digits; the target is new, so this is the first.
        const QString record = QString::fromStdString(tovrane::undoFolder(target())) + "/00000001.record";
        const std::string good = readBytes(record);
        if (damage == "cut")
            writeBytes(record, good.substr(0, good.size() / 2));
        else if (damage == "text")
            writeBytes(record, "not a record\n");
        else
            writeMpq(record.toStdString(), {{{"record.txt", "mpqtovrane undo record 9\n"}}, std::nullopt, 0});
        const std::string before = readBytes(QString::fromStdString(target()));
        try {
            undo(false);
            QFAIL("undo went ahead");
        } catch (const tovrane::ERecordUnreadable& e) {
            QVERIFY(QString(e.what()).startsWith("The undo record cannot be read: " + record + ". Nothing was changed"));
        }
        QCOMPARE(readBytes(QString::fromStdString(target())), before);
        // Listing the records fails as well and does not pass over the bad one, which would make
        // an older run look like the newest.
        QVERIFY_THROWS_EXCEPTION(tovrane::ERecordUnreadable, tovrane::readRecords(target()));
    }

    // The run that makes a record, and the undo that takes it out, stopped
    // at once after each of their writes, as a crash would stop them: the
    // target and the records always agree, and the next step finishes.
    void stoppedRunsKeepRecordsInStep()
    {
        // An entry the runs never touch keeps the space they leave unused
        // below the share at which the undo would take a copy instead.
        const std::vector<MpqEntry> original = {
            {"orig\\a", sampleData(40000, 1)}, {"orig\\b", sampleData(3000, 2)}, {"orig\\big", sampleData(600000, 3)}};
        writeMpq(target(), {original, listOf(original), 64});
        const std::vector<MpqEntry> mod = {{"orig\\a", sampleData(30000, 7)}, {"mod\\new", sampleData(20000, 8)}};
        const std::string package = makePackage("setup.mpq", mod, "Mod");
        const QString targetPath = QString::fromStdString(target());
        const QStringList applyArgs{QString::fromStdString(package), targetPath,
                                    QString::fromStdString(path("setup.exetemp"))};
        const QStringList undoArgs{"--undo", targetPath};
        const std::vector<std::string> names{"orig\\a", "orig\\b", "mod\\new"};
        // The raw bytes each round starts from; snapshots serve for judging the result, bytes for
        // setting it up.
        const std::string clean = readBytes(targetPath);
        const Snapshot asBefore = snapshot(names);
        const QString folder = QString::fromStdString(tovrane::undoFolder(target()));

        int applyWrites = 0;
        // Runs once without a stop. It counts the writes and also supplies the patched target and
        // the record from which the undo rounds below start.
        QCOMPARE(runner(applyArgs, 0, true, &applyWrites), 0);
        const Snapshot patched = snapshot(names);
        const std::string patchedBytes = readBytes(targetPath);
        const std::string record = readBytes(folder + "/00000001.record");
        QVERIFY(applyWrites >= 3);

        int before = 0, after = 0;
        // Each stopping point gets a fresh start with the clean target and no record folder, so
        // what one stop leaves behind cannot help or hinder the next.
        for (int stop = 1; stop <= applyWrites; ++stop) {
            QDir(folder).removeRecursively();
            writeBytes(targetPath, clean);
            QCOMPARE(runner(applyArgs, stop, true), 9);
            const Snapshot now = snapshot(names);
            // Judged straight after the stop, with nothing settled: the entries must already read
            // as wholly old or wholly new.
            QVERIFY2(now == asBefore || now == patched, qPrintable(QString("apply stopped after write %1").arg(stop)));
            // The record counts exactly when the entries are installed. One without the other
            // would leave a run that cannot be undone, or a record of a run that did not happen.
            QCOMPARE(recordCount(), std::size_t(now == patched ? 1 : 0));
            // The conditional picks one of the two counters, and the increment applies to that
            // one.
            ++(now == patched ? after : before);
        }
        // At least one stop must fall on each side of the moment the target switches over;
        // otherwise the loop has not tested the switch.
        QVERIFY(before > 0 && after > 0);

        int undoWrites = 0;
        // Only the .record file is put back, without the .reverse file that stoppedExactUndo
        // restores beside it, so this undo has to work from the kept originals.
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        writeBytes(targetPath, patchedBytes);
        writeBytes(folder + "/00000001.record", record);
        QCOMPARE(runner(undoArgs, 0, true, &undoWrites), 0);
        QVERIFY(snapshot(names) == asBefore);
        // The counters are used again for the undo, where "before" means that the run is still
        // installed.
        before = after = 0;
        for (int stop = 1; stop <= undoWrites; ++stop) {
            QDir(folder).removeRecursively();
            QVERIFY(QDir().mkpath(folder));
            writeBytes(targetPath, patchedBytes);
            writeBytes(folder + "/00000001.record", record);
            QCOMPARE(runner(undoArgs, stop, true), 9);
            const Snapshot now = snapshot(names);
            QVERIFY2(now == asBefore || now == patched, qPrintable(QString("undo stopped after write %1").arg(stop)));
            QCOMPARE(recordCount(), std::size_t(now == patched ? 1 : 0));
            // The other way round from the apply loop: a patched target is the state before the
            // undo took effect.
            ++(now == patched ? before : after);
            // What the stop left is settled by the next undo, or there is nothing left to undo.
            if (now == patched) {
                // A stop must not block what follows: the same undo, started again without one,
                // finishes the work.
                QCOMPARE(runner(undoArgs, 0, true), 0);
                QVERIFY(snapshot(names) == asBefore);
            } else {
                // Settled, an undo that took out the last record leaves no folder behind.
                tovrane::settleLeftovers(target());
                QVERIFY(!QDir(folder).exists());
            }
            // Whichever way the round went, no record is left at its end.
            QCOMPARE(recordCount(), std::size_t(0));
        }
        QVERIFY2(before > 0 && after > 0, qPrintable(QString("%1 / %2 of %3").arg(before).arg(after).arg(undoWrites)));
    }

    // Runs made in place, taken out with nothing else changed since, give
    // the target back byte for byte, file times and table order included.
    // Once something else has changed the file, undo restores the entries
    // as before, which is all it can.
    void exactUndo_data()
    {
        QTest::addColumn<QString>("since");
        QTest::newRow("nothing changed since") << "";
        QTest::newRow("bytes appended since") << "appended";
        QTest::newRow("a run without a record since") << "unrecorded";
        // Sealed, so not damage: as if written by hand to cut into the archive.
        QTest::newRow("a reversal that would cut into the archive") << "cutting reversal";
    }
    void exactUndo()
    {
        QFETCH(QString, since);
        const std::vector<GameEntry> own = writeGameArchive(target(), {"target", 1, ListKind::Full, true});
        const std::vector<MpqEntry> a = {{own[0].name, "A's version"}, {"mod\\a.txt", sampleData(30000, 4)}};
        const std::vector<MpqEntry> b = {{own[0].name, "B's version"}, {own[1].name, sampleData(9000, 3)}};
        // mod\\c.txt is named here although only one row installs it; in the others it is absent
        // from every snapshot and changes nothing.
        const std::vector<std::string> names = allNames(own, {a, b, {{"mod\\c.txt", ""}}});
        const QString targetPath = QString::fromStdString(target());
        const std::string clean = readBytes(targetPath);
        const Snapshot original = snapshot(names);
        apply(makePackage("a.mpq", a, "A"), "A", true);
        // The first undo's goal, byte for byte, when nothing else has touched the file.
        const std::string afterA = readBytes(targetPath);
        apply(makePackage("b.mpq", b, "B"), "B", true);
        if (since == "appended") {
            QFile file(targetPath);
            QVERIFY(file.open(QIODevice::Append) && file.write("trailing") == 8);
        } else if (since == "unrecorded") {
            // In place but without a record, so the file has moved on since B in a way that no
            // record tells of.
            apply(makePackage("c.mpq", {{"mod\\c.txt", "C"}}, "C"), "C", true, false);
        } else if (since == "cutting reversal") {
            const QString reverse = QString::fromStdString(tovrane::undoFolder(target())) + "/00000002.reverse";
            // The seal is taken off, the text edited and a new seal put on. An edit under the old
            // seal would count as damage, and the row would test that instead.
            QStringList words = QString::fromStdString(*tovrane::unsealed(readBytes(reverse))).split(' ');
            // Lowers one of the numbers by 1000, which makes the reversal reach into the archive.
            // Undo must notice that and restore the entries in the other way.
            words[3] = QString::number(words[3].toLongLong() - 1000);
            writeBytes(reverse, tovrane::sealed(words.join(' ').toStdString()));
        }
        const Snapshot changed = snapshot(names);

        QCOMPARE(undo(true).title, std::string("B"));
        // Exact bytes can be asked for only if nothing changed. In the other rows the first undo
        // is judged by its title, and the entries are compared after the second.
        if (since.isEmpty())
            QVERIFY(readBytes(targetPath) == afterA);
        QCOMPARE(undo(true).title, std::string("A"));
        Snapshot expected = original;
        // C's entry belongs to no record, so undoing A and B has to leave it where it is.
        if (since == "unrecorded")
            expected["mod\\c.txt"] = changed.at("mod\\c.txt");
        QVERIFY(snapshot(names) == expected);
        // Checked in both directions: in the other three rows the bytes must differ from the clean
        // file, which shows that the undo really took the way through the entries.
        QCOMPARE(readBytes(targetPath) == clean, since.isEmpty());
        QVERIFY(!QFileInfo::exists(QString::fromStdString(tovrane::journalPath(target()))));
        QVERIFY(!QDir(QString::fromStdString(tovrane::undoFolder(target()))).exists());
    }

    // An exact undo stopped after each of its writes: the target reads as
    // before the undo with its record, or is the original byte for byte once
    // the next run has settled what the stop left.
    void stoppedExactUndo()
    {
        const std::vector<GameEntry> own = writeGameArchive(target(), {"target", 1, ListKind::Full, true});
        const std::vector<MpqEntry> mod = {{own[0].name, "the mod's"}, {"mod\\new", sampleData(20000, 8)}};
        const QString targetPath = QString::fromStdString(target());
        const QString folder = QString::fromStdString(tovrane::undoFolder(target()));
        const std::vector<std::string> names = allNames(own, {mod});
        const std::string clean = readBytes(targetPath);
        apply(makePackage("mod.mpq", mod, "Mod"), "Mod", true);
        const std::string patchedBytes = readBytes(targetPath);
        const Snapshot patched = snapshot(names);
        QMap<QString, std::string> records;
        for (const QString& name : QDir(folder).entryList(QDir::Files))
            records[name] = readBytes(folder + "/" + name);
        // A run in place leaves two files: the record with the kept originals, and the reversal
        // that the exact undo works from.
        QCOMPARE(records.keys(), (QStringList{"00000001.record", "00000001.reverse"}));

        // Puts back both record files and the patched bytes, since each round uses them up.
        const auto restore = [&] {
            QDir(folder).removeRecursively();
            QVERIFY(QDir().mkpath(folder));
            for (auto it = records.cbegin(); it != records.cend(); ++it)
                writeBytes(folder + "/" + it.key(), it.value());
            writeBytes(targetPath, patchedBytes);
        };
        int writes = 0;
        restore();
        QCOMPARE(runner({"--undo", targetPath}, 0, true, &writes), 0);
        // Pins the exact undo to two writes, so the loop below stops after the first and after the
        // last.
        QCOMPARE(writes, 2);
        QVERIFY(readBytes(targetPath) == clean);
        int before = 0, after = 0;
        for (int stop = 1; stop <= writes; ++stop) {
            restore();
            QCOMPARE(runner({"--undo", targetPath}, stop, true), 9);
            // Comes before the comparison, because a stopped exact undo may leave the file with
            // the old entries but not yet the old bytes; settling finishes that.
            tovrane::settleLeftovers(target());
            const bool undone = readBytes(targetPath) == clean;
            QVERIFY2(undone || snapshot(names) == patched, qPrintable(QString("stopped after write %1").arg(stop)));
            QCOMPARE(recordCount(), std::size_t(undone ? 0 : 1));
            ++(undone ? after : before);
        }
        // The target was back to its original bytes after every stop: even one after the first
        // write is carried through to the end and not turned back.
        QCOMPARE(after, writes);
    }

    // An exact undo whose flush or cut of the target fails once its old
    // header is written: the entries are back, which it says, with what is
    // left to settle; the record stays marked as undone, never as stale,
    // and the next undo leaves the target the original byte for byte.
    void exactUndoFailingAfterItsSwitch_data()
    {
        // Two kinds of call and three error codes make six rows. The code's name is used only in
        // the row's label; the number is what the library reports.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("error");
        for (const char* kind : {"flush", "cut"})
            for (const auto& [error, name] : {std::pair{EIO, "EIO"}, {ENOSPC, "ENOSPC"}, {EDQUOT, "EDQUOT"}})
                QTest::newRow(qPrintable(QString("%1 %2").arg(kind, name))) << QString(kind) << error;
    }
    void exactUndoFailingAfterItsSwitch()
    {
#ifndef FAILING_FILE_LIBRARY
        QSKIP("no library to fail the target's calls on this system");
#endif
        QFETCH(QString, kind);
        QFETCH(int, error);
        const std::vector<GameEntry> own = writeGameArchive(target(), {"target", 1, ListKind::Full, true});
        const std::vector<MpqEntry> mod = {{own[0].name, "the mod's"}, {"mod\\new", sampleData(20000, 8)}};
        const QString targetPath = QString::fromStdString(target());
        const std::vector<std::string> names = allNames(own, {mod});
        const std::string clean = readBytes(targetPath);
        const Snapshot original = snapshot(names);
        apply(makePackage("mod.mpq", mod, "Mod"), "Mod", true);
        const std::string patchedBytes = readBytes(targetPath);
        const QMap<QString, std::string> records = recordFiles();
        const QStringList undoArgs{"undo", "--target", targetPath, "--quiet"};

        // Called without a position, so nothing fails and the calls are only counted. This run
        // does undo the target, which is why each round begins with putBack.
        const long calls = packFaulted(undoArgs, kind).calls;
        QVERIFY(calls > 0);
        // The message says which of the two steps failed, in its own words for each.
        const QString step = kind == "cut" ? "cut to its old length" : "flushed to the disk";
        for (long at = 1; at <= calls; ++at) {
            putBack(patchedBytes, records);
            const ProcessResult r = packFaulted(undoArgs, kind, error, at).result;
            const QString context = QString("%1 %2 of %3: %4").arg(kind).arg(at).arg(calls).arg(QString(r.err));
            // An error exit although the entries are back: the undo has taken effect but is not
            // finished, and the user has to learn that.
            QVERIFY2(r.exitCode == 1, qPrintable(context));
            QVERIFY2(
                r.err.contains(("The run's entries are back as they were, but the target could not be " + step + ": "
                                + targetPath + " (" + QString::fromStdString(tovrane::platform::errorCause(error)) + ")")
                                   .toUtf8()),
                qPrintable(context));
            // The entries already read as before the run, in spite of the failed call.
            QVERIFY2(snapshot(names) == original, qPrintable(context));
            // The record must not be offered again: its run is no longer in the target, and a
            // second undo of it would find nothing to match.
            ProcessResult h = run(PACK_TOOL, {"history", "--target", targetPath}, tmp->path());
            QVERIFY2(h.out == ("no recorded runs in " + targetPath + "\n").toUtf8(), h.out.constData());
            // It reports that there is nothing to undo, yet it first finishes what the failed call
            // left, so the bytes compared below are the original's.
            h = run(PACK_TOOL, {"undo", "--target", targetPath}, tmp->path());
            QVERIFY2(h.err.contains("There is no recorded run to undo"), h.err.constData());
            QVERIFY2(readBytes(targetPath) == clean, qPrintable(context));
            QVERIFY(!QFileInfo::exists(QString::fromStdString(tovrane::journalPath(target()))));
            QVERIFY(!QDir(QString::fromStdString(tovrane::undoFolder(target()))).exists());
        }
    }

    // The target's reads failing from one call on, as a failing disk's do,
    // at each point of the commands that judge a record: a read error is
    // said as one, never taken for a target replaced or restored; no run is
    // marked stale for it, and none is forgotten.
    void readErrorsAreNoChange_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<bool>("inPlace");
        // A read that fails once, tried again, tells the truth.
        QTest::addColumn<bool>("failing");
        // Each of the six commands is run twice over: once with all reads failing from a point on,
        // once with a single failing read.
        for (const bool failing : {true, false}) {
            const QString reads = failing ? "" : ", one read failing";
            QTest::newRow(qPrintable("undo of a run in place" + reads))
                << QStringList{"undo", "--quiet"} << true << failing;
            QTest::newRow(qPrintable("undo of a run through a copy" + reads))
                << QStringList{"undo", "--quiet"} << false << failing;
            QTest::newRow(qPrintable("undo --dry-run" + reads)) << QStringList{"undo", "--dry-run"} << false << failing;
            QTest::newRow(qPrintable("history" + reads)) << QStringList{"history"} << false << failing;
            QTest::newRow(qPrintable("history --json" + reads)) << QStringList{"history", "--json"} << true << failing;
            QTest::newRow(qPrintable("forget" + reads)) << QStringList{"forget"} << false << failing;
        }
    }
    void readErrorsAreNoChange()
    {
#ifndef FAILING_FILE_LIBRARY
        QSKIP("no library to fail the target's calls on this system");
#endif
        QFETCH(QStringList, command);
        QFETCH(bool, inPlace);
        QFETCH(bool, failing);
        const std::vector<GameEntry> own = writeGameArchive(target(), {"target", 1, ListKind::Full, true});
        const std::vector<MpqEntry> mod = {{own[0].name, sampleData(9000, 5)}, {"mod\\new", sampleData(20000, 8)}};
        const QString targetPath = QString::fromStdString(target());
        apply(makePackage("mod.mpq", mod, "Mod"), "Mod", inPlace);
        const std::string patchedBytes = readBytes(targetPath);
        const QMap<QString, std::string> records = recordFiles();
        const QStringList args = command + QStringList{"--target", targetPath};

        // A run with no failure tells how many reads there are. An undo changes the target in
        // doing so, and the loop puts it back.
        const long calls = packFaulted(args, "read").calls;
        QVERIFY(calls > 0);
        int unreadable = 0;
        // Fails each of the first 40 reads, then goes on in wider steps so that a long run stays
        // affordable. With 400 calls the step is 400 / 40 + 1 = 11, so 51 follows 40, then 62.
        // That makes fewer than 80 rounds however many calls there are.
        for (long at = 1; at <= calls; at += at < 40 ? 1 : calls / 40 + 1) {
            putBack(patchedBytes, records);
            const ProcessResult r = packFaulted(args, "read", EIO, at, failing).result;
            const QString context = QString("read %1 of %2: %3%4").arg(at).arg(calls).arg(QString(r.out), QString(r.err));
            // Wording and marks that belong to a replaced target must not come up for a read
            // error, in the messages, in the plain history or in its JSON.
            QVERIFY2(!r.err.contains("replaced or restored") && !r.out.contains("; stale")
                         && !r.out.contains("\"stale\": true"),
                     qPrintable(context));
            QVERIFY2(!r.out.contains("forgot"), qPrintable(context));
            // Only counted, since not all failed reads must end in this message; the sum is judged
            // after the loop.
            if (r.err.contains(("Unable to read the target: " + targetPath + " (Input/output error)").toUtf8()))
                ++unreadable;
            // Unless the undo went through, the record stands as it was.
            if (r.exitCode != 0 || command[0] != "undo" || command.contains("--dry-run")) {
                QVERIFY2(readBytes(targetPath) == patchedBytes, qPrintable(context));
                // Compares the whole record folder, so a mark added to a record would be seen as
                // well as a deleted file.
                QVERIFY2(recordFiles() == records, qPrintable(context));
            }
        }
        qInfo("%ld reads of the target; %d runs said that it cannot be read", calls, unreadable);
        // When the reads keep failing, at least one round must say so. When a single read fails,
        // none may, because trying again gets the data.
        QVERIFY(failing ? unreadable > 0 : unreadable == 0);
    }

    // undo --dry-run promises what undo does: a record damaged only in its
    // kept originals is no reason to refuse an exact undo, which needs
    // none, and a record resealed by hand with an added entry the target
    // lacks is refused by both when the undo would have to take it out.
    void dryRunAgreesWithUndo_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("refusal"); // none when both go ahead
        QTest::newRow("kept originals damaged, run in place") << true << "originals"
                                                              << "";
        QTest::newRow("kept originals damaged, run through a copy") << false << "originals"
                                                                    << "The undo record cannot be read: ";
        QTest::newRow("resealed with an added entry the target lacks, run in place") << true << "resealed"
                                                                                     << "";
        QTest::newRow("resealed with an added entry the target lacks, run through a copy")
            << false << "resealed"
            << "changed since, so nothing was undone: ghost.txt";
    }
    void dryRunAgreesWithUndo()
    {
        QFETCH(bool, inPlace);
        QFETCH(QString, edit);
        QFETCH(QString, refusal);
        const std::vector<GameEntry> own = writeGameArchive(target(), {"target", 1, ListKind::Full, true});
        const std::vector<MpqEntry> mod = {{own[0].name, "the mod's"}, {"mod\\new", sampleData(20000, 8)}};
        const QString targetPath = QString::fromStdString(target());
        const std::string clean = readBytes(targetPath);
        apply(makePackage("mod.mpq", mod, "Mod"), "Mod", inPlace);
        const std::string patched = readBytes(targetPath);

        const tovrane::UndoRecord record = tovrane::readRecords(target()).front();
        // The record is built anew from its parts: record.txt comes first, at kept[0], and the
        // originals follow in order, so kept[1] is the copy of own[0].
        std::vector<MpqEntry> kept{{"record.txt", *stormRead(record.path, "record.txt")}};
        for (std::size_t i = 0; i < record.replaced.size(); ++i)
            kept.push_back({tovrane::originalEntryName(i), *stormRead(record.path, tovrane::originalEntryName(i))});
        // One edit spoils an original's content and leaves the metadata alone. The other adds a
        // line to the metadata and seals it again, so the record reads as sound but names an entry
        // the target does not have.
        if (edit == "originals")
            kept[1].data = "not what was kept";
        else
            kept[0].data = tovrane::sealed(*tovrane::unsealed(kept[0].data) + "added ghost.txt\n");
        writeMpq(record.path, {kept, std::nullopt, 0});

        const ProcessResult dry = run(PACK_TOOL, {"undo", "--dry-run", "--target", targetPath}, tmp->path());
        // Between the two commands, so that the real undo is known to start from the same target
        // that the dry run judged.
        QCOMPARE(readBytes(targetPath), patched);
        const ProcessResult undone = run(PACK_TOOL, {"undo", "--quiet", "--target", targetPath}, tmp->path());
        // A dry run may speak on either stream, its plan on one and an error on the other, so both
        // are searched.
        const QString said = QString(dry.out + dry.err), undoSaid = QString(undone.err);
        QVERIFY2(dry.exitCode == undone.exitCode, qPrintable(said + " / " + undoSaid));
        QCOMPARE(undone.exitCode, refusal.isEmpty() ? 0 : 1);
        // The promise to go back byte for byte is made for a run done in place and not for one
        // through a copy, whatever was done to the record.
        QCOMPARE(said.contains("exactly: the target goes back byte for byte"), inPlace);
        if (refusal.isEmpty()) {
            QCOMPARE(readBytes(targetPath) == clean, inPlace);
            QCOMPARE(recordCount(), std::size_t(0));
        } else {
            QVERIFY2(undoSaid.contains(refusal), qPrintable(undoSaid));
            // The dry run reports the added name as a line of its plan, where the undo names it in
            // its error; for the spoilt original both give the same refusal.
            QVERIFY2(said.contains(edit == "originals" ? refusal : "changed ghost.txt"), qPrintable(said));
            // A refused undo leaves the target as it was to the last byte.
            QCOMPARE(readBytes(targetPath), patched);
        }
    }

    // Killed at moments all through an undo through a copy: the target
    // reads as before the undo, with its record, or fully undone without.
    void killedUndoThroughACopy()
    {
        std::vector<MpqEntry> original;
        for (int i = 0; i < 60; ++i)
            original.push_back({"orig\\" + std::to_string(i), sampleData(60000, static_cast<unsigned>(i))});
        writeMpq(target(), {original, listOf(original), 0});
        std::vector<MpqEntry> mod;
        // Every second entry is replaced, so the undo has thirty originals to bring back and one
        // new entry to remove, while the other thirty must come through unchanged.
        for (int i = 0; i < 60; i += 2)
            mod.push_back({"orig\\" + std::to_string(i), sampleData(50000, 100u + static_cast<unsigned>(i))});
        mod.push_back({"mod\\new", "new"});
        std::vector<std::string> names{"mod\\new"};
        for (const MpqEntry& e : original)
            names.push_back(e.name);
        const Snapshot asBefore = snapshot(names);
        apply(makePackage("mod.mpq", mod, "Mod"), "Mod", false);
        const Snapshot patched = snapshot(names);
        const QString targetPath = QString::fromStdString(target());
        const QString folder = QString::fromStdString(tovrane::undoFolder(target()));
        const std::string patchedBytes = readBytes(targetPath);
        // The run went through a copy, and this one file is put back as its record in each round.
        const std::string record = readBytes(folder + "/00000001.record");

        int kept = 0, undone = 0;
        // The delays spread the kills from the moment the process has started to well into its
        // work or past its end. Each round starts again from the patched target and its record.
        for (int delayMs : {0, 5, 10, 20, 30, 45, 60, 80, 100, 130, 160, 200, 250, 320, 400}) {
            QDir(folder).removeRecursively();
            QVERIFY(QDir().mkpath(folder));
            writeBytes(targetPath, patchedBytes);
            writeBytes(folder + "/00000001.record", record);
            QProcess process;
            process.start(PATCH_RUNNER, {"--undo", targetPath});
            QVERIFY(process.waitForStarted());
            QTest::qWait(delayMs);
            process.kill();
            process.waitForFinished();
            // Read straight after the kill, with nothing settled first, as another program would
            // find the target.
            const Snapshot now = snapshot(names);
            QVERIFY2(now == asBefore || now == patched, qPrintable(QString("killed after %1 ms").arg(delayMs)));
            QCOMPARE(recordCount(), std::size_t(now == patched ? 1 : 0));
            ++(now == patched ? kept : undone);
        }
        // Only reported: where a kill lands depends on the machine's speed, so how often each
        // outcome comes up is not something to require.
        qInfo("15 kills: %d left the run in place, %d found it undone", kept, undone);
    }

    // What the commands print: the record, its conflicts, history, and undo.
    void commands()
    {
        const std::vector<GameEntry> own = writeGameArchive(target(), {"target", 1, ListKind::Full, true});
        const std::vector<MpqEntry> mod = {{own[0].name, "the mod's"}, {"mod\\x.txt", "x"}};
        const QString package = QString::fromStdString(makePackage("mod.mpq", mod, "My Mod"));
        const QString targetPath = QString::fromStdString(target());
        const auto pack = [&](const QStringList& args) { return run(PACK_TOOL, args, tmp->path()); };

        // A target that does not exist is an error and not an archive with an empty history;
        // otherwise a mistyped path would pass for a clean one.
        ProcessResult r = pack({"history", "--target", targetPath + ".typo"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(("Unable to read the target: " + targetPath + ".typo (no such file)").toUtf8()),
                 r.err.constData());
        r = pack({"undo", "--target", targetPath});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(("There is no recorded run to undo in the target: " + targetPath).toUtf8()),
                 r.err.constData());

        // The first installation leaves no record and not even the folder for one. The second then
        // finds the mod's entries already there and keeps those as its originals.
        QCOMPARE(pack({"apply", "--package", package, "--target", targetPath, "--no-undo", "--quiet"}).exitCode, 0);
        QVERIFY(!QDir(QString::fromStdString(tovrane::undoFolder(target()))).exists());
        QCOMPARE(pack({"apply", "--package", package, "--target", targetPath, "--quiet"}).exitCode, 0);
        QCOMPARE(recordCount(), std::size_t(1));

        r = pack({"apply", "--package", package, "--target", targetPath, "--dry-run"});
        // A conflict with an earlier run is reported but is no failure, so the exit code stays 0.
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains("conflict mod\\x.txt, installed by \"My Mod\" (mod.mpq, "), r.out.constData());

        r = pack({"history", "--target", targetPath, "--json"});
        QCOMPARE(r.exitCode, 0);
        const QJsonArray runs = QJsonDocument::fromJson(r.out).object()["runs"].toArray();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs[0]["title"].toString(), QString("My Mod"));
        QCOMPARE(runs[0]["package"].toString(), QString("mod.mpq"));
        // Installed twice: the second run replaced both entries.
        QCOMPARE(runs[0]["replaced"].toArray().size(), 2);
        QVERIFY(runs[0]["recordBytes"].toInteger() > 0);

        r = pack({"undo", "--target", targetPath, "--dry-run"});
        QCOMPARE(r.exitCode, 0);
        // Both entries were there when the recorded run started, mod\\x.txt from the run before
        // it, so there are two to restore and none to remove.
        QVERIFY2(r.out.contains("restore mod\\x.txt") && r.out.contains("total: 2 to restore, 0 to remove"),
                 r.out.constData());
        r = pack({"undo", "--target", targetPath});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.startsWith("Undone: \"My Mod\" (mod.mpq, "), r.out.constData());
        // The first run kept no record: its entries stay.
        QCOMPARE(stormRead(target(), "mod\\x.txt"), std::optional<std::string>("x"));
        QCOMPARE(pack({"history", "--target", targetPath}).out, ("no recorded runs in " + targetPath + "\n").toUtf8());
    }
};

// The tests need an application object for their processes and waiting, but no window system.
QTEST_GUILESS_MAIN(UndoTest)
#include "test_undo.moc"
