// Archives laid out as games, map makers and map protectors wrote them,
// which their games read every day: a header claiming more hash slots than
// the file holds, a block that no name reaches, a table full of names not
// all known, sounds in the wave codecs, and a protected map. Each is
// patched both ways and undone, with what it holds read back by StormLib
// and by smpq, or refused with its real reason, by the run and its dry
// run alike, the file unchanged.

#include "GameArchives.h"
#include "Package.h"
#include "PatchRun.h"
#include "ProtectedLayouts.h"
#include "RunPlan.h"
#include "Runs.h"
#include "TableEdits.h"
#include "TestArchives.h"
#include "Target.h"
#include "TestFiles.h"
#include "UndoRun.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

using namespace testsupport;

namespace {

using Readings = std::map<std::string, std::optional<std::string>>;

enum class Layout { ClaimedSlots, Orphan, FullTable, Sound, Protected };

constexpr std::uint32_t ClaimedSlots = 0x10000400;

std::vector<MpqEntry> claimedSlotsEntries()
{
    return {{"staredit\\wav\\a.wav", sampleData(6000, 1)},
            {"staredit\\wav\\b.wav", sampleData(3000, 2)},
            {ScenarioName, sampleData(12000, 3)}};
}

std::vector<MpqEntry> protectedEntries()
{
    std::vector<MpqEntry> entries;
    const char* names[] = {"war3map.j",   "war3map.w3e", "war3map.w3i", "war3map.wtg",      "war3map.wct",
                           "war3map.wts", "war3map.w3r", "war3map.w3c", "war3map.w3s",      "war3map.w3u",
                           "war3map.w3t", "war3map.w3a", "war3map.w3b", "war3map.w3d",      "war3map.w3q",
                           "war3map.shd", "war3map.mmp", "war3map.doo", "war3mapUnits.doo", "war3mapMap.blp"};
    unsigned seed = 10;
    for (const char* name : names)
        entries.push_back({name, sampleData(700 + 53 * seed, seed)}), ++seed;
    return entries;
}

// A full table of two slots: the scenario, which the list does not name,
// and the list.
void writeFullTable(const std::string& path)
{
    writeMpq(path, {{{ScenarioName, sampleData(9000, 5)}}, std::string("staredit\\wav\\old.wav\r\n"), 2});
}

} // namespace

Q_DECLARE_METATYPE(Layout)

class WildLayoutsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    std::unique_ptr<QTemporaryDir> scratch;
    std::string path(const QString& name) const { return tmp->filePath(name).toStdString(); }
    std::string target() const { return path("target.mpq"); }

    void writePackage(const std::vector<MpqEntry>& mod)
    {
        std::vector<MpqEntry> package = {{"mpqtovrane.ini", "[Tovrane]\r\nTitle=Test\r\n"}};
        package.insert(package.end(), mod.begin(), mod.end());
        writeMpq(path("setup.mpq"), {package, listOf(mod), 0});
    }

    tovrane::PatchOutcome apply(bool inPlace, bool record)
    {
        return runInto(path("setup.mpq"), target(), inPlace, record);
    }
    void undo(bool inPlace) { undoLastRunOf(target(), inPlace); }

    std::optional<std::string> smpqRead(const std::string& name)
    {
        return smpqExtract(QString::fromStdString(target()), name, scratch->filePath("x"));
    }

    // Every name reads as expected through both readers: StormLib in this
    // process, where the program's checked decoders stand in for some of
    // its own, and smpq in a process of its own, with StormLib's own.
    void readsAs(const Readings& expected)
    {
        for (const auto& [name, content] : expected) {
            QVERIFY2(stormRead(target(), name) == content, ("StormLib reads otherwise: " + name).c_str());
            QVERIFY2(smpqRead(name) == content, ("smpq reads otherwise: " + name).c_str());
        }
    }

    // Installs mod: each of the target's own names and the mod's reads
    // afterwards as the mod has it or as before, and after undo as before.
    // kept: what must hold of the target after the run and after the undo.
    void runAndUndo(
        const std::vector<std::string>& ownNames, const std::vector<MpqEntry>& mod, bool inPlace, std::size_t added,
        std::size_t replaced, const std::function<void()>& kept = [] {})
    {
        writePackage(mod);
        Readings before, after;
        for (const std::string& name : ownNames)
            before[name] = after[name] = stormRead(target(), name);
        for (const MpqEntry& e : mod) {
            before[e.name] = stormRead(target(), e.name);
            after[e.name] = e.data;
        }
        tovrane::PatchOutcome outcome;
        try {
            outcome = apply(inPlace, true);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        QCOMPARE(outcome.added, added);
        QCOMPARE(outcome.replaced, replaced);
        readsAs(after);
        kept();
        if (QTest::currentTestFailed())
            return;
        try {
            undo(inPlace);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        readsAs(before);
        kept();
    }

    // The dry run and the run, either way, with a record and without,
    // refuse with one message, which holds says; the target is unchanged
    // and nothing is left beside it. said: that message.
    void refusal(const std::string& says, std::string& said)
    {
        const std::string before = readBytes(QString::fromStdString(target()));
        std::string dry;
        try {
            tovrane::planPatch(path("setup.mpq"), target(), "");
            dry = "(the dry run promised a run)";
        } catch (const tovrane::Exception& e) {
            dry = e.what();
        }
        for (const bool inPlace : {true, false})
            for (const bool record : {true, false}) {
                said = "(the run went through)";
                try {
                    apply(inPlace, record);
                } catch (const tovrane::Exception& e) {
                    said = e.what();
                }
                const QString way = QString("%1, %2").arg(inPlace ? "in place" : "copy", record ? "record" : "no record");
                if (QString::fromStdString(said).indexOf(QString::fromStdString(says), 0, Qt::CaseInsensitive) < 0)
                    QTest::qFail(qPrintable(way + ": " + QString::fromStdString(said)), __FILE__, __LINE__);
                QCOMPARE(QString::fromStdString(dry), QString::fromStdString(said));
                QCOMPARE(readBytes(QString::fromStdString(target())), before);
                QCOMPARE(QDir(tmp->path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
                         (QStringList{"setup.mpq", "target.mpq"}));
                if (QTest::currentTestFailed())
                    return;
            }
    }

private slots:
    void init()
    {
        tmp = std::make_unique<QTemporaryDir>();
        scratch = std::make_unique<QTemporaryDir>();
    }

    // Each layout as it is built here reads through StormLib as its game
    // reads the original, so that what the runs below meet is the layout
    // itself.
    void layoutsReadAsTheirGamesReadThem_data()
    {
        QTest::addColumn<Layout>("layout");
        QTest::newRow("0x10000400 slots claimed over 1,024") << Layout::ClaimedSlots;
        QTest::newRow("an orphan block beside the scenario") << Layout::Orphan;
        QTest::newRow("a full table of 2 slots") << Layout::FullTable;
        QTest::newRow("sounds in the wave codecs") << Layout::Sound;
        QTest::newRow("a protected map") << Layout::Protected;
    }

    void layoutsReadAsTheirGamesReadThem()
    {
        QFETCH(Layout, layout);
        switch (layout) {
        case Layout::ClaimedSlots: {
            writeMpq(target(), {claimedSlotsEntries(), listOf(claimedSlotsEntries()), 1024});
            claimHashSlots(target(), ClaimedSlots);
            QCOMPARE(stormHashSlots(target()), 1024u);
            for (const MpqEntry& e : claimedSlotsEntries()) {
                QCOMPARE(stormRead(target(), e.name), std::optional(e.data));
                QCOMPARE(smpqRead(e.name), std::optional(e.data));
            }
            QCOMPARE(stormListFile(target()), std::optional(listOf(claimedSlotsEntries())));
            // The file holds the 1,024 slots and the block table behind them.
            const std::string bytes = readBytes(QString::fromStdString(target()));
            std::uint32_t hashAt = 0;
            for (int i = 3; i >= 0; --i)
                hashAt = hashAt << 8 | static_cast<unsigned char>(bytes[16 + i]);
            QCOMPARE((bytes.size() - hashAt) / 16, std::size_t(1028));
            break;
        }
        case Layout::Orphan: {
            const OrphanMap map = writeMapWithOrphan(target());
            QCOMPARE(stormHashSlots(target()), 1024u);
            QCOMPARE(stormRead(target(), ScenarioName), std::optional(map.scenario));
            QCOMPARE(smpqRead(ScenarioName), std::optional(map.scenario));
            QCOMPARE(QString::fromStdString(storedCompression(target(), ScenarioName)), QString("pkware"));
            QCOMPARE(stormListFile(target()), std::nullopt);
            // The orphan holds the old list, compressed and encrypted under
            // the key of its offset.
            QCOMPARE(map.orphanRow[3] & 0x00030200u, 0x00030200u);
            break;
        }
        case Layout::FullTable:
            writeFullTable(target());
            QCOMPARE(stormHashSlots(target()), 2u);
            QCOMPARE(stormRead(target(), ScenarioName), std::optional(sampleData(9000, 5)));
            break;
        case Layout::Sound:
            writeSoundMap(target(), {{"a.wav", 0x41, 9001}, {"b.wav", 0x81, 12000, 2}, {"c.wav", 0x48, 7777}});
            QCOMPARE(QString::fromStdString(storedCompression(target(), "a.wav")), QString("huffman+adpcm"));
            QCOMPARE(QString::fromStdString(storedCompression(target(), "b.wav")), QString("huffman+adpcm stereo"));
            QCOMPARE(QString::fromStdString(storedCompression(target(), "c.wav")), QString("pkware+adpcm"));
            for (const char* name : {"a.wav", "b.wav", "c.wav", "war3map.j"}) {
                QVERIFY2(smpqRead(name), name);
                QVERIFY2(stormRead(target(), name) == smpqRead(name), name);
            }
            break;
        case Layout::Protected:
            writeProtectedMap(target(), protectedEntries());
            for (const MpqEntry& e : protectedEntries()) {
                QCOMPARE(stormRead(target(), e.name), std::optional(e.data));
                QCOMPARE(smpqRead(e.name), std::optional(e.data));
            }
            break;
        }
    }

    // A header claiming 0x10000400 slots over a table of 1,024, as map
    // protectors write it: the table is the 1,024 slots that readers take.
    void claimedSlotsAreTheSlotsTheFileHolds_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("in place") << true;
        QTest::newRow("copy") << false;
    }

    void claimedSlotsAreTheSlotsTheFileHolds()
    {
        QFETCH(bool, inPlace);
        const std::vector<MpqEntry> own = claimedSlotsEntries();
        writeMpq(target(), {own, listOf(own), 1024});
        claimHashSlots(target(), ClaimedSlots);
        runAndUndo({own[0].name, own[1].name, own[2].name},
                   {{own[1].name, sampleData(4000, 20)}, {"staredit\\wav\\new.wav", sampleData(5000, 21)}}, inPlace, 1,
                   1);
        // The list names what it named, in whatever order.
        const auto names = [](const std::optional<std::string>& list) {
            QStringList lines = QString::fromStdString(list.value_or("")).split("\r\n", Qt::SkipEmptyParts);
            lines.sort(Qt::CaseInsensitive);
            return lines;
        };
        QCOMPARE(names(stormListFile(target())), names(listOf(own)));
    }

    // A block that no slot names, holding an old list under the key of its
    // offset, beside the scenario the game loads: no name reaches it, so
    // the run keeps it where it is, byte for byte, and installs beside it.
    void orphanBlockIsKeptAsItIs_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("in place") << true;
        QTest::newRow("copy") << false;
    }

    void orphanBlockIsKeptAsItIs()
    {
        QFETCH(bool, inPlace);
        const OrphanMap map = writeMapWithOrphan(target());
        const auto orphanKept = [&] {
            const std::string bytes = readBytes(QString::fromStdString(target()));
            QCOMPARE(bytes.substr(map.orphanRow[0], map.orphanRow[1]), map.orphanBytes);
            // Its row, wherever the table now holds it, and no slot naming it.
            const BlockRows rows = blockTable(target());
            std::uint32_t row = 0;
            while (std::size_t(row) * 4 < rows.size()
                   && !std::equal(map.orphanRow.begin(), map.orphanRow.end(), rows.begin() + std::size_t(row) * 4))
                ++row;
            QVERIFY2(std::size_t(row) * 4 < rows.size(), "the orphan's row is gone");
            QCOMPARE(tovrane::unreachedEntries(target()), 1u);
            const HashSlots table = hashTable(target());
            for (std::size_t s = 3; s < table.size(); s += 4)
                QVERIFY2(table[s] != row, "a slot names the orphan's row");
        };
        runAndUndo({ScenarioName},
                   {{ScenarioName, sampleData(11000, 30)}, {"staredit\\wav\\new.wav", sampleData(5000, 31)}}, inPlace,
                   1, 1, orphanKept);
    }

    // Both slots of the table used, one name unknown: no larger table can
    // be built without every name, so the run refuses, and its dry run
    // says so first, in the same words.
    void fullTableWithUnknownNameIsRefused()
    {
        writeFullTable(target());
        writePackage({{"staredit\\wav\\mod.wav", sampleData(3000, 40)}});
        std::string said;
        refusal("its table of entries is full and cannot grow", said);
    }

    // A WarCraft III map's sounds, stored as the maps store them: replaced
    // with an undo record, which keeps them for undo as StormLib reads
    // them, and undone.
    void soundsAreReplacedAndUndone_data()
    {
        QTest::addColumn<std::uint32_t>("compression");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("inPlace");
        const struct {
            const char* label;
            std::uint32_t compression;
            int channels;
        } codecs[] = {{"Huffman and mono ADPCM", 0x41, 1},
                      {"Huffman and stereo ADPCM", 0x81, 2},
                      {"PKWARE and mono ADPCM", 0x48, 1}};
        for (const auto& c : codecs)
            for (const int size : {24001, 24000})
                for (const bool inPlace : {true, false})
                    QTest::addRow("%s, %s size, %s", c.label, size % 2 ? "odd" : "even", inPlace ? "in place" : "copy")
                        << c.compression << c.channels << size << inPlace;
    }

    void soundsAreReplacedAndUndone()
    {
        QFETCH(std::uint32_t, compression);
        QFETCH(int, channels);
        QFETCH(int, size);
        QFETCH(bool, inPlace);
        const std::string sound = "Abilities\\Spells\\NightElf\\ReviveNightElf\\ReviveNightElf.wav";
        const std::string other = "Sound\\Ambient\\Wind.wav";
        writeSoundMap(target(),
                      {{sound, compression, std::size_t(size), channels},
                       {other, compression, std::size_t(size) - 3001, channels}});
        runAndUndo({sound, other, "war3map.j"},
                   {{sound, waveData(9000, 1, 7)}, {"Sound\\Mod\\new.wav", waveData(4000, 1, 8)}}, inPlace, 1, 1);
    }

    // A protected WarCraft III map: the map header, a decoy user-data
    // header, and a format-2 header whose size field is garbage and whose
    // block table claims 86,529 rows where the file holds 21. Its layout is
    // a protection against editing, and the refusal says so.
    void protectedMapIsRefusedAsProtected()
    {
        writeProtectedMap(target(), protectedEntries());
        writePackage({{"war3map.j", sampleData(2000, 50)}});
        std::string said;
        refusal("protect", said);
        QVERIFY2(!QString::fromStdString(said).endsWith(QString::fromStdString(target()) + "."), said.c_str());
    }
};

QTEST_GUILESS_MAIN(WildLayoutsTest)
#include "test_wild_layouts.moc"
