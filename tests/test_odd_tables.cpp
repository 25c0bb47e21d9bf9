// Tables that are odd but valid, as archives in the wild hold them: several
// slots naming one row, a slot naming a row past the table's end, a list
// naming an entry twice. Whichever way a run takes, with a record or
// without, every name that reached an entry reaches the same bytes after it
// unless the package replaces that very name, the target stays one that
// later runs and undo open, and undo gives every name back.

#include "GameArchives.h"
#include "MpqCrypt.h"
#include "NameReach.h"
#include "Package.h"
#include "PatchRun.h"
#include "RunPlan.h"
#include "Runs.h"
#include "TableEdits.h"
#include "TestArchives.h"
#include "TestFiles.h"
#include "UndoRun.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <optional>

using namespace testsupport;

namespace {

// A name's copy in one language, and what it reads as (nothing: absent).
struct Copy {
    std::string name;
    std::uint16_t locale = 0;
};
using Reading = std::map<std::pair<std::string, std::uint16_t>, std::optional<std::string>>;

enum class Odd {
    ListedTwice,
    GermanCopySharesRow,
    TwoNamesShareRow,
    DanglingSlot,
    DanglingSlotOfInstalledName,
    RowNumberWithHighBits,
    ReplacedRowNumberWithHighBits
};

} // namespace

Q_DECLARE_METATYPE(Odd)
Q_DECLARE_METATYPE(std::vector<std::uint32_t>)

class OddTablesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    std::string path(const QString& name) const { return tmp->filePath(name).toStdString(); }
    std::string target() const { return path("target.mpq"); }

    // What every copy reads as now, through StormLib; a neutral copy that
    // opens but cannot be read reads as a word of its own.
    Reading read(const std::vector<Copy>& copies) const
    {
        Reading r;
        for (const Copy& c : copies) {
            std::optional<std::string> content = stormReadLocale(target(), c.name, c.locale);
            if (!content && c.locale == 0 && stormSize(target(), c.name))
                content = "(opens, but cannot be read)";
            r[{c.name, c.locale}] = content;
        }
        return r;
    }

    tovrane::PatchOutcome apply(bool inPlace, bool record)
    {
        return runInto(path("setup.mpq"), target(), inPlace, record);
    }
    void undo(bool inPlace) { undoLastRunOf(target(), inPlace); }

    // Installs mod into the target as a package's run does: every name of
    // the target's own and of the mod reads afterwards as the mod has it or
    // as before, and after undo (with a record) as before.
    void runAndUndo(const std::vector<std::string>& ownNames, const std::vector<MpqEntry>& mod, bool inPlace,
                    bool record, std::size_t added, std::size_t replaced)
    {
        std::vector<MpqEntry> package = {{"mpqtovrane.ini", "[Tovrane]\r\nTitle=Test\r\n"}};
        package.insert(package.end(), mod.begin(), mod.end());
        writeMpq(path("setup.mpq"), {package, listOf(mod), 0});
        std::map<std::string, std::optional<std::string>> before, after;
        for (const std::string& name : ownNames)
            before[name] = after[name] = stormRead(target(), name);
        for (const MpqEntry& e : mod) {
            before[e.name] = stormRead(target(), e.name);
            after[e.name] = e.data;
        }
        const tovrane::PatchOutcome outcome = apply(inPlace, record);
        QCOMPARE(outcome.added, added);
        QCOMPARE(outcome.replaced, replaced);
        // StormLib in this process and smpq in its own read the same.
        const auto readsAs = [&](const std::map<std::string, std::optional<std::string>>& expected) {
            for (const auto& [name, content] : expected) {
                QCOMPARE(stormRead(target(), name), content);
                QCOMPARE(smpqExtract(QString::fromStdString(target()), name, tmp->filePath("x")), content);
            }
        };
        readsAs(after);
        if (QTest::currentTestFailed() || !record)
            return;
        undo(inPlace);
        readsAs(before);
    }

private slots:
    void init() { tmp = std::make_unique<QTemporaryDir>(); }

    // An entry the run leaves alone whose sizes disagree with what it
    // stores is damage, found before anything is written, whichever way
    // the run would take and in its dry run alike.
    void untouchedEntryWhoseSizesDisagree_data()
    {
        QTest::addColumn<std::uint32_t>("claimed");
        QTest::addColumn<bool>("inPlace");
        for (const bool inPlace : {true, false}) {
            const char* way = inPlace ? "in place" : "copy";
            QTest::addRow("claims nothing, stores 5,400 bytes, %s", way) << 0u << inPlace;
            QTest::addRow("claims a byte fewer than it stores, %s", way) << 5399u << inPlace;
            QTest::addRow("claims a byte more than it stores, %s", way) << 5401u << inPlace;
        }
    }

    void untouchedEntryWhoseSizesDisagree()
    {
        QFETCH(std::uint32_t, claimed);
        QFETCH(bool, inPlace);
        const std::vector<MpqEntry> own = {{"a.txt", sampleData(3000, 1)}, {"z.bin", sampleData(5400, 2)}};
        writeMpq(target(), {own, listOf(own), 16});
        editBlockTable(target(), [&](BlockRows& rows) { rows[1 * 4 + 2] = claimed; });
        writeMpq(path("setup.mpq"), {{{"mpqtovrane.ini", "[Tovrane]\r\n"}, {"a.txt", "new"}}, "a.txt\r\n", 0});
        const std::string before = readBytes(QString::fromStdString(target()));
        const std::string says = "(the archive is damaged: its entry z.bin cannot be read)";
        try {
            tovrane::planPatch(path("setup.mpq"), target(), "");
            QFAIL("the dry run promised a run");
        } catch (const tovrane::Exception& e) {
            QVERIFY2(std::string(e.what()).find(says) != std::string::npos, e.what());
        }
        for (const bool record : {true, false}) {
            try {
                apply(inPlace, record);
                QFAIL("the run went through");
            } catch (const tovrane::Exception& e) {
                QVERIFY2(std::string(e.what()).find(says) != std::string::npos, e.what());
            }
            QCOMPARE(readBytes(QString::fromStdString(target())), before);
            QCOMPARE(QDir(tmp->path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
                     (QStringList{"setup.mpq", "target.mpq"}));
        }
    }

    // A block table preallocated as Diablo writes one, most rows holding no
    // entry (some with the game's records of free space), in an archive
    // whose names are not all known: the free rows are room for new names,
    // and so are the slots of names removed, as the game leaves them (2,048
    // slots and rows, a few of each in use, a few slots deleted).
    void preallocatedRowsAreRoom_data()
    {
        QTest::addColumn<std::uint32_t>("rows");
        QTest::addColumn<std::uint32_t>("maxFiles");
        QTest::addColumn<int>("deleted");
        QTest::addColumn<bool>("inPlace");
        for (const bool inPlace : {true, false}) {
            const char* way = inPlace ? "in place" : "copy";
            QTest::addRow("512 rows, 32 slots, %s", way) << 512u << 32u << 0 << inPlace;
            QTest::addRow("2,048 rows and slots, 1 deleted, %s", way) << 2048u << 2048u << 1 << inPlace;
            QTest::addRow("2,048 rows and slots, 10 deleted, %s", way) << 2048u << 2048u << 10 << inPlace;
        }
    }

    void preallocatedRowsAreRoom()
    {
        QFETCH(std::uint32_t, rows);
        QFETCH(std::uint32_t, maxFiles);
        QFETCH(int, deleted);
        QFETCH(bool, inPlace);
        GameArchiveKind diablo{"Diablo", 1, ListKind::None, false, deleted > 0};
        diablo.game = Game::Diablo;
        diablo.maxFiles = maxFiles;
        const std::vector<GameEntry> own = writeGameArchive(target(), diablo);
        QCOMPARE(stormHashSlots(target()), maxFiles);
        // Past the one StormLib removed, the slots that removed names leave.
        editHashTable(target(), [&](HashSlots& table) {
            for (int i = 1; i < deleted; ++i) {
                const std::string gone = "levels\\gone" + std::to_string(i) + ".dun";
                std::uint32_t* h = &table[std::size_t(slotOf(table, gone)) * 4];
                h[0] = h[1] = h[2] = 0xFFFFFFFF;
                h[3] = 0xFFFFFFFE;
            }
        });
        const HashSlots table = hashTable(target());
        int deletedNow = 0;
        for (std::size_t at = 3; at < table.size(); at += 4)
            deletedNow += table[at] == 0xFFFFFFFE;
        QCOMPARE(deletedNow, deleted);
        preallocateBlockTable(target(), rows);
        std::vector<std::string> names;
        for (const GameEntry& e : own)
            names.push_back(e.name);
        runAndUndo(names, modFor(own), inPlace, true, 2, 2);
    }

    // A hash table whose size is no power of two, as one game's own patch
    // archive has (3,000 slots, no list, the tables ending the file):
    // readers search it by their rule for any size, and so does the run.
    void hashTableOfAnySize_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<bool>("record");
        for (const bool inPlace : {true, false})
            for (const bool record : {true, false})
                QTest::addRow("%s, %s", inPlace ? "in place" : "copy", record ? "record" : "no record")
                    << inPlace << record;
    }

    void hashTableOfAnySize()
    {
        QFETCH(bool, inPlace);
        QFETCH(bool, record);
        std::vector<MpqEntry> own;
        for (int i = 0; i < 10; ++i)
            own.push_back({"arr\\patch" + std::to_string(i) + ".dat", sampleData(20000 + std::size_t(i), unsigned(i))});
        writeMpq(target(), {own, std::nullopt, 3000});
        QCOMPARE(stormRead(target(), own[9].name), std::optional(own[9].data));
        std::vector<std::string> names;
        for (const MpqEntry& e : own)
            names.push_back(e.name);
        runAndUndo(names,
                   {{own[3].name, sampleData(9000, 40)},
                    {"arr\\new.dat", sampleData(7000, 41)},
                    {"rez\\new.tbl", sampleData(300, 42)}},
                   inPlace, record, 2, 1);
    }

    // What verification holds a change's tables to, on tables small enough
    // to write out: slot 0 "a" and slot 1 its German copy share row 0, slot
    // 2 "ghost" names row 2 past the table's end, slot 3 "b" row 1.
    void tablesJudgedByWhatNamesReach_data()
    {
        using Slots = std::vector<std::uint32_t>;
        QTest::addColumn<Slots>("newHashes");
        QTest::addColumn<Slots>("newBlocks");
        QTest::addColumn<int>("differing"); // -1: none
        const auto slot = [](const char* name, std::uint16_t locale, std::uint32_t row) {
            return Slots{tovrane::mpqcrypt::hashString(name, 1), tovrane::mpqcrypt::hashString(name, 2), locale, row};
        };
        const Slots deleted = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE};
        const auto join = [](std::initializer_list<Slots> parts) {
            Slots all;
            for (const Slots& p : parts)
                all.insert(all.end(), p.begin(), p.end());
            return all;
        };
        const Slots row0 = {100, 50, 60, 0x80000200}, row1 = {150, 20, 20, 0x80000000};
        const Slots fresh = {300, 40, 45, 0x80010200}, none = {0, 0, 0, 0};
        const Slots a = slot("a", 0, 0), aGerman = slot("a", 0x407, 0), ghost = slot("ghost", 0, 2), b = slot("b", 0, 1);
        QTest::newRow("unchanged") << join({a, aGerman, ghost, b}) << join({row0, row1}) << -1;
        QTest::newRow("a replaced, its German copy keeps the row")
            << join({slot("a", 0, 2), aGerman, deleted, b}) << join({row0, row1, fresh}) << -1;
        QTest::newRow("a replaced, the shared row freed")
            << join({slot("a", 0, 2), aGerman, deleted, b}) << join({none, row1, fresh}) << 1;
        QTest::newRow("b's row moved, stored the same")
            << join({a, aGerman, deleted, slot("b", 0, 2)}) << join({row0, fresh, row1}) << -1;
        QTest::newRow("b's row stored otherwise") << join({a, aGerman, ghost, b}) << join({row0, fresh}) << 3;
        QTest::newRow("ghost reaches a new row")
            << join({slot("a", 0, 3), aGerman, ghost, b}) << join({row0, row1, fresh, fresh}) << 2;
        QTest::newRow("b's slot given to an installed name")
            << join({a, aGerman, ghost, slot("a", 0x409, 1)}) << join({row0, row1}) << 3;
    }

    void tablesJudgedByWhatNamesReach()
    {
        using Slots = std::vector<std::uint32_t>;
        QFETCH(Slots, newHashes);
        QFETCH(Slots, newBlocks);
        QFETCH(int, differing);
        const auto slot = [](const char* name, std::uint16_t locale, std::uint32_t row) {
            return Slots{tovrane::mpqcrypt::hashString(name, 1), tovrane::mpqcrypt::hashString(name, 2), locale, row};
        };
        Slots oldHashes;
        for (const Slots& s : {slot("a", 0, 0), slot("a", 0x407, 0), slot("ghost", 0, 2), slot("b", 0, 1)})
            oldHashes.insert(oldHashes.end(), s.begin(), s.end());
        const Slots oldBlocks = {100, 50, 60, 0x80000200, 150, 20, 20, 0x80000000};
        const std::optional<std::uint32_t> found = sfmpq::check::firstSlotReachedOtherwise(
            oldHashes, oldBlocks, newHashes, newBlocks, {{"a", 0}, {"a", 0x409}, {"(listfile)", 0}});
        QCOMPARE(found ? int(*found) : -1, differing);
    }

    void everyOtherNameKeepsItsBytes_data()
    {
        QTest::addColumn<Odd>("odd");
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<bool>("record");
        const std::pair<const char*, Odd> odds[] = {
            {"a name listed twice", Odd::ListedTwice},
            {"a German copy sharing the neutral copy's row", Odd::GermanCopySharesRow},
            {"two names sharing a row", Odd::TwoNamesShareRow},
            {"a slot naming a row past the table", Odd::DanglingSlot},
            {"the installed name's slot naming a row past the table", Odd::DanglingSlotOfInstalledName},
            // Readers take a row number's low 28 bits (the game shifts the
            // rest out), as map protectors count on.
            {"a slot's row number with high bits set", Odd::RowNumberWithHighBits},
            {"the replaced name's row number with high bits set", Odd::ReplacedRowNumberWithHighBits},
        };
        for (const auto& [label, odd] : odds)
            for (const bool inPlace : {true, false})
                for (const bool record : {true, false})
                    QTest::addRow("%s, %s, %s", label, inPlace ? "in place" : "copy", record ? "record" : "no record")
                        << odd << inPlace << record;
    }

    void everyOtherNameKeepsItsBytes()
    {
        QFETCH(Odd, odd);
        QFETCH(bool, inPlace);
        QFETCH(bool, record);
        const std::vector<MpqEntry> own = {{"units\\a3.txt", sampleData(5000, 1)}, {"b.txt", sampleData(7000, 2)}};
        std::string list = listOf(own);
        if (odd == Odd::TwoNamesShareRow)
            list += "c.txt\r\n";
        writeMpq(target(), {own, list, 16});
        // Rows: 0 "units\a3.txt", 1 "b.txt", 2 the list.
        editHashTable(target(), [&](HashSlots& table) {
            switch (odd) {
            case Odd::GermanCopySharesRow:
                putSlot(table, slotOf(table, "units\\a3.txt", 0x407), "units\\a3.txt", 0x407, 0);
                break;
            case Odd::TwoNamesShareRow: putSlot(table, slotOf(table, "c.txt"), "c.txt", 0, 0); break;
            case Odd::DanglingSlot: putSlot(table, slotOf(table, "ghost.txt"), "ghost.txt", 0, 3); break;
            case Odd::DanglingSlotOfInstalledName: putSlot(table, slotOf(table, "new.txt"), "new.txt", 0, 3); break;
            case Odd::RowNumberWithHighBits: putSlot(table, slotOf(table, "b.txt"), "b.txt", 0, 0x40000001); break;
            case Odd::ReplacedRowNumberWithHighBits:
                putSlot(table, slotOf(table, "units\\a3.txt"), "units\\a3.txt", 0, 0xF0000000);
                break;
            case Odd::ListedTwice: break;
            }
        });
        const std::string replacement = sampleData(6000, 3), added = sampleData(3000, 4);
        std::vector<MpqEntry> mod = {{"units\\a3.txt", replacement}, {"new.txt", added}};
        std::string modList = listOf(mod);
        if (odd == Odd::ListedTwice)
            modList += "NEW.TXT\r\nnew.txt\r\nunits\\a3.txt\r\n";
        std::vector<MpqEntry> package = {{"mpqtovrane.ini", "[Tovrane]\r\nTitle=Test\r\n"}};
        package.insert(package.end(), mod.begin(), mod.end());
        writeMpq(path("setup.mpq"), {package, modList, 0});

        const std::vector<Copy> copies = {
            {"units\\a3.txt"}, {"units\\a3.txt", 0x407}, {"b.txt"}, {"c.txt"}, {"ghost.txt"}, {"new.txt"}};
        const Reading before = read(copies);
        QVERIFY(before.at({"b.txt", 0}));
        QVERIFY(before.at({"units\\a3.txt", 0}));
        const tovrane::PatchOutcome outcome = apply(inPlace, record);
        QCOMPARE(outcome.added, std::size_t(1));
        QCOMPARE(outcome.replaced, std::size_t(1));

        Reading expected = before;
        expected[{"units\\a3.txt", 0}] = replacement;
        expected[{"new.txt", 0}] = added;
        QCOMPARE(read(copies), expected);
        // The result is an archive later runs open, and undo takes each
        // run out again, name by name.
        apply(inPlace, record);
        QCOMPARE(read(copies), expected);
        if (record) {
            undo(inPlace);
            undo(inPlace);
            QCOMPARE(read(copies), before);
        }
    }
};

QTEST_GUILESS_MAIN(OddTablesTest)
#include "test_odd_tables.moc"
