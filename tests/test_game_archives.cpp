// Patch runs on targets laid out the way shipping games lay them out: every
// format version, no list file or half of one, every way of storing an
// entry, user data and map headers, and the same target patched again and
// again.

#include "ArchiveCheck.h"
#include "ArchiveRead.h"
#include "GameArchives.h"
#include "PatchRun.h"
#include "StoredEntries.h"
#include "Target.h"
#include "TestArchives.h"
#include "TestFiles.h"

#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace testsupport;

namespace {

// The library's values, spelled out: the program's own code never sees its header.
constexpr std::uint32_t MPQ_FILE_COMPRESS_FLAG = 0x200;
constexpr std::uint32_t LZMA_COMPRESSION = 0x12;

class NoProgress : public tovrane::PatchProgress {
public:
    void setMaximum(int) override {}
    void setStatus(const std::string&) override {}
    void step() override {}
    void idle() override {}
};

std::uint64_t unusedBytes(const std::string& archive)
{
    const auto layout = sfmpq::check::inspectArchive(archive.c_str()).layout;
    return layout ? layout->unusedBytes : ~std::uint64_t(0);
}

struct Before {
    std::optional<std::string> content;
    std::optional<StoredEntry> stored;
    std::string problems;
};

const GameArchiveKind kinds[] = {
    {"format 1, list, attributes", 1, ListKind::Full, true},
    {"format 1, no list", 1, ListKind::None, false},
    {"format 1, half a list, attributes", 1, ListKind::Half, true},
    {"format 2, list", 2, ListKind::Full, false},
    {"format 2, no list, attributes", 2, ListKind::None, true},
    {"format 2, half a list", 2, ListKind::Half, false},
    {"format 3 (HET/BET), list, attributes", 3, ListKind::Full, true},
    {"format 3, no list", 3, ListKind::None, false},
    {"format 3, half a list, attributes", 3, ListKind::Half, true},
    {"format 4, list, attributes", 4, ListKind::Full, true},
    {"format 4, no list, attributes", 4, ListKind::None, true},
    {"format 4, half a list", 4, ListKind::Half, false},
    {"deleted hash slot", 1, ListKind::Full, true, true},
    {"deleted hash slot, format 4", 4, ListKind::Full, true, true},
    {"replay: user data, format 3", 3, ListKind::Full, true, false, Prefix::UserData},
    {"user data, format 1, no list", 1, ListKind::None, false, false, Prefix::UserData},
    {"map header", 1, ListKind::Full, true, false, Prefix::MapHeader},
    {"map header, no list", 1, ListKind::None, false, false, Prefix::MapHeader},
    {"our writer, no list", 1, ListKind::None, false, false, Prefix::None, true},
    {"our writer, half a list", 1, ListKind::Half, false, false, Prefix::None, true},
};

} // namespace

class GameArchivesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    std::string path(const QString& name) const { return tmp->filePath(name).toStdString(); }

    tovrane::PatchJob job() const { return {path("setup.mpq"), path("target.mpq"), {}, path("setup.exe") + "temp"}; }

    void makePackage(const std::vector<MpqEntry>& payload)
    {
        std::vector<MpqEntry> all = {{"mpqtovrane.ini", "[Tovrane]\r\nTitle=Test\r\n"}};
        all.insert(all.end(), payload.begin(), payload.end());
        writeMpq(path("setup.mpq"), {all, listOf(payload), 0});
    }

private slots:
    void init() { tmp = std::make_unique<QTemporaryDir>(); }

    void everyKindOfTarget_data()
    {
        QTest::addColumn<int>("kind");
        for (int i = 0; i < int(std::size(kinds)); ++i)
            QTest::newRow(kinds[i].label) << i;
    }

    // One run that replaces two entries (one the target's list may not
    // name) and adds two, on each kind of target.
    void everyKindOfTarget()
    {
        QFETCH(int, kind);
        const std::string target = path("target.mpq");
        const std::vector<GameEntry> entries = writeGameArchive(target, kinds[kind]);
        const std::string prefix = readBytes(QString::fromStdString(target)).substr(0, *headerOffset(target));
        const std::optional<std::string> listBefore = stormListFile(target);

        std::map<std::string, Before> before;
        for (const GameEntry& e : entries) {
            before[e.name] = {stormRead(target, e.name), readStored(target, e.name), stormVerify(target, e.name)};
            QVERIFY2(before[e.name].stored, e.name.c_str());
            // StormLib 9.22 cannot read back the LZMA it writes itself.
            QVERIFY2(before[e.name].content || e.storage == "lzma", e.name.c_str());
        }
        // Target selection accepts what games ship.
        QVERIFY_THROWS_NO_EXCEPTION(tovrane::checkTarget(target, entries[1].name));

        const std::vector<MpqEntry> payload = {
            {entries[0].name, sampleData(7000, 1)},
            {entries[1].name, sampleData(20000, 2)},
            {"mod\\new.txt", sampleData(5000, 3)},
            {"mod\\units\\new.mdx", sampleData(40000, 4)},
        };
        makePackage(payload);
        std::vector<std::string> patchList;
        NoProgress progress;
        QVERIFY_THROWS_NO_EXCEPTION(tovrane::runPatch(job(), patchList, progress));

        for (const MpqEntry& p : payload) {
            QCOMPARE(stormRead(target, p.name), std::optional(p.data));
            QCOMPARE(QString::fromStdString(stormVerify(target, p.name)), QString());
        }
        for (std::size_t i = 2; i < entries.size(); ++i) {
            const GameEntry& e = entries[i];
            const Before& was = before[e.name];
            QVERIFY2(stormRead(target, e.name) == was.content, (e.name + ", " + e.storage).c_str());
            QVERIFY2(readStored(target, e.name) == was.stored, (e.name + ", " + e.storage).c_str());
            QCOMPARE(QString::fromStdString(stormVerify(target, e.name)), QString::fromStdString(was.problems));
        }
        QCOMPARE(readBytes(QString::fromStdString(target)).substr(0, prefix.size()), prefix);

        // The list file keeps what it named and gains every installed name;
        // a target without one stays without.
        const std::optional<std::string> listAfter = stormListFile(target);
        QCOMPARE(listAfter.has_value(), listBefore.has_value());
        if (listAfter) {
            for (const MpqEntry& p : payload)
                QVERIFY2(listAfter->find(p.name + "\r\n") != std::string::npos, p.name.c_str());
            for (std::size_t i = 1; i < entries.size(); i += 2)
                QVERIFY2(listAfter->find(entries[i].name + "\r\n") != std::string::npos, entries[i].name.c_str());
        }

        // Where every name is known, the space of the replaced entries is
        // reclaimed. A second run that only adds a name has nothing to
        // reclaim and skips the compaction: it must leave no more unused
        // space than the first, and every entry as it was.
        const std::uint64_t unused = unusedBytes(target);
        if (kinds[kind].list == ListKind::Full)
            QCOMPARE(unused, std::uint64_t(0));
        makePackage({{"mod\\second.txt", sampleData(3000, 5)}});
        QVERIFY_THROWS_NO_EXCEPTION(tovrane::runPatch(job(), patchList, progress));
        QCOMPARE(unusedBytes(target), unused);
        QCOMPARE(stormRead(target, "mod\\second.txt"), std::optional(sampleData(3000, 5)));
        for (const MpqEntry& p : payload)
            QCOMPARE(stormRead(target, p.name), std::optional(p.data));
        for (std::size_t i = 2; i < entries.size(); ++i)
            QVERIFY2(readStored(target, entries[i].name) == before[entries[i].name].stored, entries[i].name.c_str());
    }

    // Format 1 knows no LZMA, and StormLib stops on an assertion when a
    // format-1 sector claims it: such an entry is bad data, nothing worse.
    void lzmaInFormatOneIsBadData()
    {
        const std::string archive = path("lzma.mpq");
        writeOneEntryArchive(archive, 1, "a.txt", sampleData(9000, 5), MPQ_FILE_COMPRESS_FLAG, LZMA_COMPRESSION);
        QCOMPARE(readEntry(archive, "a.txt"), std::nullopt);
    }

    // Formats 2 and later reach past 4 GiB. StormLib 9.22 cannot compact
    // such an archive, so it keeps its unused space, and all else holds.
    void archivePastFourGiB()
    {
        // A target of 4.1 GB and its working copy.
        constexpr qint64 needed = 12ll << 30;
        if (QStorageInfo(tmp->path()).bytesAvailable() < needed)
            QSKIP("less than 12 GiB free for a target past 4 GiB and its working copy");
        const std::string target = path("target.mpq");
        writeArchivePastFourGiB(target);
        const std::vector<MpqEntry> payload = {{"data\\tail.txt", "replaced past 4 GiB"}, {"data\\new.txt", "new"}};
        makePackage(payload);
        std::vector<std::string> patchList;
        NoProgress progress;
        QVERIFY_THROWS_NO_EXCEPTION(tovrane::runPatch(job(), patchList, progress));
        for (const MpqEntry& p : payload)
            QCOMPARE(stormRead(target, p.name), std::optional(p.data));
        for (const char* big : {"data\\first.bin", "data\\second.bin"}) {
            QCOMPARE(stormSize(target, big), std::optional<std::uint64_t>(BigEntrySize));
            QCOMPARE(QString::fromStdString(stormVerify(target, big)), QString());
        }
    }

    // Players apply patch after patch to the same archive.
    void tenRunsOnOneTarget()
    {
        const std::string target = path("target.mpq");
        std::vector<MpqEntry> own;
        for (int i = 0; i < 10; ++i)
            own.push_back({"game\\own" + std::to_string(i) + ".dat", sampleData(3000, static_cast<unsigned>(i))});
        // A table as tight as shipped archives have them.
        writeMpq(target, {own, listOf(own), 16});
        std::vector<MpqEntry> payload;
        for (int i = 0; i < 50; ++i)
            payload.push_back({"mod\\file" + std::to_string(i) + ".txt", sampleData(2000, static_cast<unsigned>(i + 50))});
        payload.push_back({own[0].name, "replaced"});
        makePackage(payload);

        std::uint32_t slotsAfterFirst = 0;
        for (int run = 1; run <= 10; ++run) {
            std::vector<std::string> patchList;
            NoProgress progress;
            QVERIFY_THROWS_NO_EXCEPTION(tovrane::runPatch(job(), patchList, progress));
            const std::uint32_t hashSlots = stormHashSlots(target);
            if (run == 1)
                slotsAfterFirst = hashSlots;
            QCOMPARE(hashSlots, slotsAfterFirst);
            QCOMPARE(stormRead(target, payload[49].name), std::optional(payload[49].data));
            QCOMPARE(stormRead(target, own[9].name), std::optional(own[9].data));
        }
        QVERIFY(slotsAfterFirst >= 64);
        qInfo("hash slots: 16 before, %u after each of ten runs", slotsAfterFirst);
    }
};

QTEST_GUILESS_MAIN(GameArchivesTest)
#include "test_game_archives.moc"
