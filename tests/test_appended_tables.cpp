// What a change appended behind an archive writes of the archive's own
// list and attributes: every name and row as it should be, the list's
// unchanged sectors taken over as they were stored, and sectors of
// checksums kept as they are. And the table encoder that the change shares
// with the other writers, against StormLib.

#include "AppendWriter.h"
#include "AppendedTables.h"
#include "ArchiveHandle.h"
#include "GameArchives.h"
#include "LittleEndian.h"
#include "SFmpq.h"
#include "TableEncoder.h"
#include "TestFiles.h"
#include "storm.h"

#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <fstream>
#include <memory>

using namespace testsupport;
using tovrane::MpqEntry;

namespace {

constexpr std::uint32_t FileImplode = 0x00000100;
constexpr std::uint32_t FileCompress = 0x00000200;
constexpr std::uint32_t FileSingleUnit = 0x01000000;
constexpr std::uint32_t FileSectorCrc = 0x04000000;
constexpr std::uint32_t SectorSize = 4096;

using tovrane::le32;

// The entry's sectors as stored, with every encryption taken off; nothing
// for an entry kept as a single unit.
std::vector<std::string> plainSectors(const std::string& archive, const std::string& name)
{
    const tovrane::ArchiveHandle handle(archive.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    const tovrane::OpenedEntry entry(handle.get(), name);
    sfmpq::PlainStorage storage;
    std::string bytes;
    if (!sfmpq::MpqReadPlainStoredEntry(entry.get(), &storage, [&](const unsigned char* data, std::size_t count) {
            bytes.append(reinterpret_cast<const char*>(data), count);
            return true;
        }))
        throw std::runtime_error("cannot read " + name + " as stored");
    std::vector<std::string> sectors;
    if (storage.flags & FileSingleUnit)
        return sectors;
    const std::size_t count = (storage.size + SectorSize - 1) / SectorSize;
    const bool table = (storage.flags & (FileCompress | FileImplode)) != 0;
    for (std::size_t i = 0; i < count; ++i)
        sectors.push_back(table ? bytes.substr(le32(bytes, 4 * i), le32(bytes, 4 * (i + 1)) - le32(bytes, 4 * i))
                                : bytes.substr(i * SectorSize, SectorSize));
    return sectors;
}

std::size_t leadingEqual(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n])
        ++n;
    return n;
}

// Entries under names long enough that the list spans several sectors.
std::vector<MpqEntry> manyEntries(int count, bool sameContent)
{
    std::vector<MpqEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back({"war3mapImported\\units\\custom\\model" + std::to_string(1000 + i) + ".mdx",
                           sameContent ? std::string("same") : sampleData(16, static_cast<unsigned>(i))});
    return entries;
}

} // namespace

class TestAppendedTables : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    std::string path(const char* name) const { return (tmp->path() + "/" + name).toStdString(); }

    // One change through the writer: names added, removed, then the tables.
    void change(const std::string& target, tovrane::Compression compression, const std::vector<MpqEntry>& added,
                const std::vector<std::string>& removed)
    {
        const std::optional<std::string> list = stormListFile(target);
        const std::optional<std::string> attributes = stormRead(target, "(attributes)");
        tovrane::AppendWriter writer(target, {}, compression);
        for (const std::string& name : removed)
            QVERIFY(writer.remove(name));
        for (const MpqEntry& e : added) {
            writer.beginEntry(e.name, static_cast<std::uint32_t>(e.data.size()));
            writer.write(reinterpret_cast<const unsigned char*>(e.data.data()), e.data.size());
            writer.finishEntry();
        }
        writer.writeTables(list, attributes);
        writer.switchHeader();
    }

private slots:
    void init() { tmp = std::make_unique<QTemporaryDir>(); }

    // Each array of the attributes keeps every row the change left alone,
    // empties freed ones and holds the change's own.
    void attributesWithKeepsEveryOtherRow_data()
    {
        QTest::addColumn<std::uint32_t>("flags");
        QTest::newRow("CRC, time and MD5") << 7u;
        QTest::newRow("CRC alone") << 1u;
        QTest::newRow("time and MD5") << 6u;
    }

    void attributesWithKeepsEveryOtherRow()
    {
        QFETCH(std::uint32_t, flags);
        const std::size_t widths[] = {4, 8, 16};
        // Three old rows: row r holds bytes of value 0x10 * (array + 1) + r.
        std::string old(8, '\0');
        old[0] = 100;
        old[4] = static_cast<char>(flags);
        for (int a = 0; a < 3; ++a)
            if (flags & (1u << a))
                for (char r = 0; r < 3; ++r)
                    old += std::string(widths[a], static_cast<char>(0x10 * (a + 1) + r));
        // Row 1 rewritten, row 2 freed, row 3 new.
        const std::vector<tovrane::AttributesRow> written = {{1, 0xA1A1A1A1u, std::string(16, '\xB1')},
                                                             {3, 0xA3A3A3A3u, std::string(16, '\xB3')}};
        const std::string out = tovrane::attributesWith(old, 4, written, {2});

        QCOMPARE(out.substr(0, 8), old.substr(0, 8));
        std::size_t at = 8;
        const auto now = static_cast<std::uint64_t>(std::time(nullptr));
        for (int a = 0; a < 3; ++a) {
            if (!(flags & (1u << a)))
                continue;
            const std::size_t w = widths[a];
            QCOMPARE(out.substr(at, w), std::string(w, static_cast<char>(0x10 * (a + 1))));
            QCOMPARE(out.substr(at + 2 * w, w), std::string(w, '\0'));
            for (const int row : {1, 3}) {
                const std::string value = out.substr(at + row * w, w);
                if (a == 0)
                    QCOMPARE(value, std::string(4, row == 1 ? '\xA1' : '\xA3'));
                if (a == 2)
                    QCOMPARE(value, std::string(16, row == 1 ? '\xB1' : '\xB3'));
                if (a == 1) {
                    const std::uint64_t ticks = le32(value, 0) | std::uint64_t(le32(value, 4)) << 32;
                    const std::uint64_t seconds = ticks / 10000000ull - 11644473600ull;
                    QVERIFY2(seconds + 60 > now && seconds < now + 60, "the time of a written row is now");
                }
            }
            at += 4 * w;
        }
        QCOMPARE(out.size(), at);
    }

    // A change that adds names leaves the old list's sectors as they were
    // stored, whichever way that is, as long as the new list's flag reads
    // them the same way; the list reads back whole either way.
    void longListKeepsItsSectors_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<std::uint32_t>("listFlags");
        QTest::addColumn<bool>("implodeRun");
        QTest::addColumn<bool>("removeOne");
        QTest::addColumn<int>("kept"); // -1: every whole sector of the old list
        QTest::newRow("format 1, encrypted, key fixed to its place") << 1 << ShippedInternalFlags << false << false << -1;
        QTest::newRow("format 2, sector checksums") << 2 << (FileCompress | FileSectorCrc) << false << false << -1;
        QTest::newRow("implode flag, imploding change") << 1 << FileImplode << true << false << -1;
        QTest::newRow("implode flag, compressing change") << 1 << FileImplode << false << false << 0;
        QTest::newRow("stored as it is") << 1 << 0u << false << false << 0;
        QTest::newRow("single unit") << 1 << (FileCompress | FileSingleUnit) << false << false << 0;
        QTest::newRow("a name removed from its second sector") << 1 << ShippedInternalFlags << false << true << 1;
    }

    void longListKeepsItsSectors()
    {
        QFETCH(int, format);
        QFETCH(std::uint32_t, listFlags);
        QFETCH(bool, implodeRun);
        QFETCH(bool, removeOne);
        QFETCH(int, kept);
        const std::string target = path("target.mpq");
        const std::vector<MpqEntry> entries = manyEntries(700, false);
        writeShippedArchive(target, entries, 2048, format, listFlags);
        const std::optional<std::string> listBefore = stormListFile(target);
        QVERIFY(listBefore && listBefore->size() > 4 * SectorSize);
        const std::vector<std::string> sectorsBefore = plainSectors(target, "(listfile)");

        const std::vector<MpqEntry> added = {{"mod\\a.txt", "first"}, {"mod\\b.txt", "second"}};
        // A line that lies wholly in the list's second sector.
        const std::size_t line = listBefore->find("\r\n", SectorSize + 100) + 2;
        const std::string removedName = listBefore->substr(line, listBefore->find("\r\n", line) - line);
        change(target, implodeRun ? tovrane::Compression::Implode : tovrane::Compression::Zlib, added,
               removeOne ? std::vector<std::string>{removedName} : std::vector<std::string>{});

        std::string expected = *listBefore;
        if (removeOne)
            expected.erase(expected.find(removedName + "\r\n"), removedName.size() + 2);
        for (const MpqEntry& e : added)
            expected += e.name + "\r\n";
        QCOMPARE(stormListFile(target), std::optional(expected));
        for (const MpqEntry& e : added)
            QCOMPARE(stormRead(target, e.name), std::optional(e.data));
        const std::size_t whole = listBefore->size() / SectorSize;
        QCOMPARE(leadingEqual(plainSectors(target, "(listfile)"), sectorsBefore), kept < 0 ? whole : std::size_t(kept));
    }

    // Sectors of the attributes that hold nothing but distinct checksums
    // are kept as they are; where words repeat (equal entries, times),
    // zlib has something to take and they are compressed. StormLib checks
    // every entry against them afterwards.
    void checksumSectorsStoredAsTheyAre_data()
    {
        QTest::addColumn<bool>("sameContent");
        QTest::newRow("every entry different") << false;
        QTest::newRow("every entry the same") << true;
    }

    void checksumSectorsStoredAsTheyAre()
    {
        QFETCH(bool, sameContent);
        const std::string target = path("target.mpq");
        const std::vector<MpqEntry> entries = manyEntries(600, sameContent);
        writeShippedArchive(target, entries, 2048);
        const std::vector<MpqEntry> added = {{"mod\\a.txt", sameContent ? "same" : "first"}};
        change(target, tovrane::Compression::Zlib, added, {});

        for (const MpqEntry& e : {entries.front(), entries.back(), added.front()})
            QCOMPARE(QString::fromStdString(stormVerify(target, e.name)), QString());
        const std::optional<std::string> attributes = stormRead(target, "(attributes)");
        QVERIFY(attributes);
        const std::size_t rows = (attributes->size() - 8) / 28;
        const std::size_t md5sFrom = 8 + rows * 12;
        const std::vector<std::string> sectors = plainSectors(target, "(attributes)");
        std::size_t checked = 0;
        for (std::size_t i = 0; i < sectors.size(); ++i) {
            const std::size_t raw = std::min<std::size_t>(SectorSize, attributes->size() - i * SectorSize);
            const bool storedAsIs = sectors[i].size() == raw;
            if (i * SectorSize >= md5sFrom) {
                QVERIFY2(storedAsIs != sameContent, qPrintable(QString("sector %1").arg(i)));
                ++checked;
            } else if ((i + 1) * SectorSize <= md5sFrom) {
                QVERIFY2(!storedAsIs, qPrintable(QString("sector %1 holds times").arg(i)));
            }
        }
        QVERIFY(checked >= 2);
    }

    // Every name the encoder places StormLib finds, in tables whose size is
    // a power of two and in tables where the readers reach only some slots
    // and a search runs round within a few, under both headers.
    void encodedTablesAreWhereStormLibLooks_data()
    {
        QTest::addColumn<std::uint32_t>("slotCount");
        QTest::addColumn<int>("names");
        QTest::addColumn<bool>("format2");
        QTest::newRow("16 slots") << 16u << 12 << false;
        QTest::newRow("24 slots") << 24u << 10 << false;
        QTest::newRow("1000 slots") << 1000u << 60 << false;
        QTest::newRow("4000 slots, format 2") << 4000u << 300 << true;
    }

    void encodedTablesAreWhereStormLibLooks()
    {
        QFETCH(std::uint32_t, slotCount);
        QFETCH(int, names);
        QFETCH(bool, format2);
        namespace tables = tovrane::tables;
        const std::uint32_t headerSize = format2 ? tables::Format2HeaderSize : tables::Format1HeaderSize;
        std::vector<MpqEntry> entries;
        std::string data;
        std::vector<std::uint32_t> hashes = tables::emptyHashTable(slotCount), blocks;
        for (int i = 0; i < names; ++i) {
            const MpqEntry e{"units\\unit" + std::to_string(i) + ".dat", sampleData(20 + i, static_cast<unsigned>(i))};
            blocks.insert(blocks.end(),
                          {headerSize + static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(e.data.size()),
                           static_cast<std::uint32_t>(e.data.size()), 0x80000000u});
            data += e.data;
            QVERIFY2(tables::placeName(hashes, e.name, 0, static_cast<std::uint32_t>(i)), e.name.c_str());
            entries.push_back(e);
        }
        const std::uint64_t hashPos = headerSize + data.size();
        const std::uint64_t blockPos = hashPos + std::uint64_t(slotCount) * 16;
        const std::uint64_t highPos = blockPos + blocks.size() * 4;
        const std::uint64_t end = format2 ? highPos + entries.size() * 2 : highPos;
        std::string archive = tables::encodeHeader({end, hashPos, blockPos, slotCount, static_cast<std::uint32_t>(names)},
                                                   3, format2 ? std::optional<std::uint64_t>(highPos) : std::nullopt);
        QCOMPARE(archive.size(), std::size_t(headerSize));
        archive += data + tables::encryptedHashTable(hashes) + tables::encryptedBlockTable(blocks);
        if (format2)
            archive += std::string(entries.size() * 2, '\0');
        const std::string target = path("encoded.mpq");
        std::ofstream(target, std::ios::binary) << archive;

        for (const MpqEntry& e : entries) {
            const std::optional<std::string> read = stormRead(target, e.name);
            QVERIFY2(read, e.name.c_str());
            QVERIFY(*read == e.data);
        }
        QVERIFY(!stormRead(target, "units\\unit" + std::to_string(names) + ".dat"));
    }

    // In a table of 5 slots the readers reach slots 0 and 4 alone, and each
    // search runs round its one slot: a name whose slot is taken is placed
    // nowhere, and the table is left as it was.
    void searchThatComesRoundPlacesNothing()
    {
        namespace tables = tovrane::tables;
        std::vector<std::uint32_t> hashes = tables::emptyHashTable(5);
        std::vector<std::uint32_t> taken;
        for (int i = 0; i < 8; ++i) {
            const std::string name = "file" + std::to_string(i) + ".txt";
            const std::vector<std::uint32_t> before = hashes;
            const std::optional<std::uint32_t> slot = tables::placeName(hashes, name, 0, static_cast<std::uint32_t>(i));
            if (slot) {
                QCOMPARE(*slot, tables::firstSlot(name, 5));
                taken.push_back(*slot);
            } else {
                QVERIFY(std::find(taken.begin(), taken.end(), tables::firstSlot(name, 5)) != taken.end());
                QVERIFY(hashes == before);
            }
        }
        std::sort(taken.begin(), taken.end());
        QCOMPARE(taken, (std::vector<std::uint32_t>{0, 4}));
    }
};

QTEST_GUILESS_MAIN(TestAppendedTables)
#include "test_appended_tables.moc"
