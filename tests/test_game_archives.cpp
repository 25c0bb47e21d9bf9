// Patch runs on targets laid out the way shipping games lay them out: every
// format version, no list file or half of one, every way of storing an
// entry, user data and map headers, and the same target patched again and
// again.

#include "ArchiveCheck.h"
#include "ArchiveRead.h"
#include "GameArchives.h"
#include "MpqCrypt.h"
#include "AppendAndSwitch.h"
#include "AppendWriter.h"
#include "PatchRun.h"
#include "SFmpq.h"
#include "StoredEntries.h"
#include "TableEdits.h"
#include "Target.h"
#include "TestArchives.h"
#include "TestFiles.h"

#include <QStorageInfo>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QTest>

using namespace testsupport;

namespace {

// The library's values, spelled out: the program's own code never sees its header.
constexpr std::uint32_t MPQ_FILE_COMPRESS_FLAG = 0x200;
constexpr std::uint32_t MPQ_FILE_ENCRYPTED_FLAG = 0x10000;
constexpr std::uint32_t ZLIB_COMPRESSION = 0x02;
constexpr std::uint32_t PKWARE_COMPRESSION = 0x08;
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

const std::vector<GameArchiveKind>& kinds = shippedKinds();

} // namespace

class GameArchivesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    std::string path(const QString& name) const { return tmp->filePath(name).toStdString(); }

    // inPlace: change the target in place wherever that way suits it,
    // however small the target; otherwise always through a copy.
    tovrane::PatchJob job(bool inPlace = false) const
    {
        tovrane::PatchJob j{path("setup.mpq"), path("target.mpq"), {}, path("setup.exe") + "temp"};
        j.inPlaceFrom = inPlace ? 0 : UINT64_MAX;
        return j;
    }

    void makePackage(const std::vector<MpqEntry>& payload)
    {
        std::vector<MpqEntry> all = {{"mpqtovrane.ini", "[Tovrane]\r\nTitle=Test\r\n"}};
        all.insert(all.end(), payload.begin(), payload.end());
        writeMpq(path("setup.mpq"), {all, listOf(payload), 0});
    }

    // Why a run refuses the target, as it tells the player; empty when the
    // run goes ahead or ends any other way.
    QString targetRefusal() const
    {
        std::vector<std::string> patchList;
        NoProgress progress;
        try {
            tovrane::runPatch(job(), patchList, progress);
        } catch (const tovrane::ETargetOpen& e) {
            return e.what();
        } catch (...) {
        }
        return {};
    }

    // The first way the target differs from what a run of payload leaves:
    // every installed entry reads as installed, its records in step, and
    // every one of the target's own entries from the third on (the payload
    // replaces the first two) reads and is stored as before. Empty when none.
    static QString differenceAfterRun(const std::string& target, const std::vector<MpqEntry>& payload,
                                      const std::vector<GameEntry>& entries, const std::map<std::string, Before>& before)
    {
        for (const MpqEntry& p : payload) {
            if (stormRead(target, p.name) != std::optional(p.data))
                return QString::fromStdString(p.name + " does not read as installed");
            if (const std::string problems = stormVerify(target, p.name); !problems.empty())
                return QString::fromStdString(p.name + ": " + problems);
        }
        for (std::size_t i = 2; i < entries.size(); ++i) {
            const GameEntry& e = entries[i];
            const Before& was = before.at(e.name);
            if (stormRead(target, e.name) != was.content || readStored(target, e.name) != was.stored
                || stormVerify(target, e.name) != was.problems)
                return QString::fromStdString(e.name + ", " + e.storage + ", is not as it was");
        }
        return {};
    }

private slots:
    void init() { tmp = std::make_unique<QTemporaryDir>(); }

    void everyKindOfTarget_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("inPlace");
        for (int i = 0; i < int(kinds.size()); ++i) {
            QTest::newRow((std::string(kinds[i].label) + ", copy").c_str()) << i << false;
            QTest::newRow((std::string(kinds[i].label) + ", in place where it suits").c_str()) << i << true;
        }
    }

    // One run that replaces two entries (one the target's list may not
    // name) and adds two, on each kind of target.
    void everyKindOfTarget()
    {
        QFETCH(int, kind);
        QFETCH(bool, inPlace);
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
        const std::string signature = kinds[kind].weakSignature ? "weak, holds" : "none";
        QCOMPARE(stormSignature(target), signature);

        const std::vector<MpqEntry> payload = modFor(entries);
        makePackage(payload);
        // Formats 3 and 4 and signed archives are written by the library,
        // always through a copy; our own writer appends to every other kind,
        // in place or to the copy.
        const bool appended = tovrane::AppendAndSwitch::suits(target, payload.size(), 72000);
        QCOMPARE(appended, kinds[kind].format <= 2 && !kinds[kind].weakSignature);
        std::vector<std::string> patchList;
        NoProgress progress;
        QVERIFY_THROWS_NO_EXCEPTION(tovrane::runPatch(job(inPlace), patchList, progress));
        QVERIFY(!QFile::exists(QString::fromStdString(tovrane::journalPath(target))));

        const QString difference = differenceAfterRun(target, payload, entries, before);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        // Stored the way the target stores its own, and read so by smpq too.
        for (const MpqEntry& p : payload) {
            QCOMPARE(storedCompression(target, p.name), compressionFor(kinds[kind].game));
            if (kinds[kind].game != Game::Mixed)
                QCOMPARE(smpqExtract(QString::fromStdString(target), p.name, QString::fromStdString(path("x"))),
                         std::optional(p.data));
        }
        QCOMPARE(readBytes(QString::fromStdString(target)).substr(0, prefix.size()), prefix);
        // A weak signature is renewed with every change.
        QCOMPARE(stormSignature(target), signature);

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
        // space than the first, and every entry as it was. StormLib writes a
        // weak signature anew at every change: where names are unknown, the
        // old one's 72 bytes stay unused.
        // Appending leaves the replaced bytes and the old tables unused
        // until the library's compaction takes them back.
        const std::uint64_t unused = unusedBytes(target);
        if (kinds[kind].list == ListKind::Full && !appended)
            QCOMPARE(unused, std::uint64_t(0));
        const std::uint64_t oldSignature = kinds[kind].weakSignature && kinds[kind].list != ListKind::Full ? 72 : 0;
        makePackage({{"mod\\second.txt", sampleData(3000, 5)}});
        QVERIFY_THROWS_NO_EXCEPTION(tovrane::runPatch(job(inPlace), patchList, progress));
        if (!appended)
            QCOMPARE(unusedBytes(target), unused + oldSignature);
        QCOMPARE(stormRead(target, "mod\\second.txt"), std::optional(sampleData(3000, 5)));
        for (const MpqEntry& p : payload)
            QCOMPARE(stormRead(target, p.name), std::optional(p.data));
        for (std::size_t i = 2; i < entries.size(); ++i)
            QVERIFY2(readStored(target, entries[i].name) == before[entries[i].name].stored, entries[i].name.c_str());
        QCOMPARE(stormSignature(target), signature);
    }

    // A change appended behind the archive, on every kind it takes: what it
    // installs reads back with its attributes in step, the archive's own
    // entries stay as they were, and undone, the file is as it was.
    void appendedChangeOnEveryKind_data()
    {
        QTest::addColumn<int>("kind");
        for (int i = 0; i < int(kinds.size()); ++i)
            QTest::newRow(kinds[i].label) << i;
    }

    void appendedChangeOnEveryKind()
    {
        QFETCH(int, kind);
        const std::string target = path("target.mpq");
        const std::vector<GameEntry> entries = writeGameArchive(target, kinds[kind]);
        const std::string original = readBytes(QString::fromStdString(target));
        const std::vector<MpqEntry> payload = {
            {entries[0].name, sampleData(7000, 1)},
            {entries[1].name, sampleData(20000, 2)},
            {"mod\\new.txt", sampleData(5000, 3)},
            {"mod\\units\\new.mdx", sampleData(300000, 4)},
            {"mod\\empty.txt", ""},
        };
        const std::string why = tovrane::AppendWriter::unsuitable(target, payload.size(), 400000);
        if (kinds[kind].format > 2) {
            QCOMPARE(QString::fromStdString(why), QString("format 3 or 4"));
            return;
        }
        if (kinds[kind].weakSignature) {
            QCOMPARE(QString::fromStdString(why), QString("it is signed"));
            return;
        }
        QVERIFY2(why.empty(), why.c_str());

        std::map<std::string, Before> before;
        for (const GameEntry& e : entries)
            before[e.name] = {stormRead(target, e.name), readStored(target, e.name), stormVerify(target, e.name)};
        const std::optional<std::string> listBefore = stormListFile(target);
        const std::optional<std::string> attributes = stormRead(target, "(attributes)");
        QCOMPARE(attributes.has_value(), kinds[kind].attributes);
        if (attributes)
            QVERIFY(tovrane::attributesCarryOver(*attributes, 64));

        tovrane::AppendWriter writer(target);
        QVERIFY(writer.holds(entries[0].name));
        QVERIFY(!writer.holds("mod\\new.txt"));
        for (const MpqEntry& p : payload) {
            writer.beginEntry(p.name, static_cast<std::uint32_t>(p.data.size()));
            // In uneven pieces, as a package gives them.
            for (std::size_t at = 0; at < p.data.size(); at += 3001)
                writer.write(reinterpret_cast<const unsigned char*>(p.data.data()) + at,
                             std::min<std::size_t>(3001, p.data.size() - at));
            writer.finishEntry();
        }
        writer.writeTables(listBefore, attributes);
        // Until the header points at the new tables, the archive is the old one.
        QCOMPARE(readBytes(QString::fromStdString(target)).substr(0, original.size()), original);
        writer.switchHeader();

        const QString difference = differenceAfterRun(target, payload, entries, before);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        const std::optional<std::string> listAfter = stormListFile(target);
        QCOMPARE(listAfter.has_value(), listBefore.has_value());
        if (listAfter)
            for (const MpqEntry& p : payload)
                QVERIFY2(listAfter->find(p.name + "\r\n") != std::string::npos, p.name.c_str());
        // The archive layer takes the result as it takes any target, also
        // for the next change, which walks every entry's sector table.
        QVERIFY_THROWS_NO_EXCEPTION(tovrane::checkTarget(target, "mod\\new.txt"));
        QCOMPARE(QString::fromStdString(sfmpq::MpqDescribeRefusal(target.c_str(), sfmpq::MOAU_OPEN_EXISTING)), QString());

        writer.undo();
        QCOMPARE(readBytes(QString::fromStdString(target)), original);
    }

    // Nobody but an archive's maker can renew its strong signature. A run
    // keeps the archive readable and says that the signature is gone.
    void strongSignatureEndsWithTheRun_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("list");
        QTest::newRow("format 1, list") << 1 << true;
        QTest::newRow("format 1, no list") << 1 << false;
        QTest::newRow("format 2, list") << 2 << true;
    }

    void strongSignatureEndsWithTheRun()
    {
        QFETCH(int, format);
        QFETCH(bool, list);
        const std::string target = path("target.mpq");
        const std::vector<GameEntry> entries = writeGameArchive(
            target, {"strong", format, list ? ListKind::Full : ListKind::None, false});
        appendStrongSignature(target);
        QCOMPARE(stormSignature(target), std::string("strong, broken"));
        std::map<std::string, std::optional<std::string>> before;
        for (const GameEntry& e : entries)
            before[e.name] = stormRead(target, e.name);

        const std::vector<MpqEntry> payload = {{entries[0].name, sampleData(7000, 1)}, {"mod\\new.txt", "new"}};
        makePackage(payload);
        std::vector<std::string> patchList;
        NoProgress progress;
        tovrane::PatchOutcome outcome;
        QVERIFY_THROWS_NO_EXCEPTION(outcome = tovrane::runPatch(job(), patchList, progress));
        QVERIFY(outcome.strongSignatureLost);
        QCOMPARE(tovrane::doneText(outcome), std::string("Done ! Its strong signature no longer holds."));
        QVERIFY(stormSignature(target) != "strong, holds");
        for (const MpqEntry& p : payload)
            QCOMPARE(stormRead(target, p.name), std::optional(p.data));
        for (std::size_t i = 1; i < entries.size(); ++i)
            QVERIFY2(stormRead(target, entries[i].name) == before[entries[i].name], entries[i].name.c_str());

        // Unsigned, the next run has nothing to tell.
        makePackage({{"mod\\second.txt", "second"}});
        QVERIFY_THROWS_NO_EXCEPTION(outcome = tovrane::runPatch(job(), patchList, progress));
        QCOMPARE(tovrane::doneText(outcome), std::string("Done !"));
    }

    // A package signed by its author is read as any other: only the target
    // is written, and its weak signature renewed.
    void signedPackageIntoSignedTarget()
    {
        const std::string target = path("target.mpq");
        writeGameArchive(target, kinds[0]);
        signWeakly(target);
        const std::vector<MpqEntry> payload = {{"mod\\new.txt", sampleData(5000, 3)}};
        makePackage(payload);
        signWeakly(path("setup.mpq"));
        const std::string package = readBytes(QString::fromStdString(path("setup.mpq")));
        std::vector<std::string> patchList;
        NoProgress progress;
        QVERIFY_THROWS_NO_EXCEPTION(tovrane::runPatch(job(), patchList, progress));
        QCOMPARE(stormRead(target, payload[0].name), std::optional(payload[0].data));
        QCOMPARE(stormSignature(target), std::string("weak, holds"));
        QCOMPARE(stormSignature(path("setup.mpq")), std::string("weak, holds"));
        QCOMPARE(readBytes(QString::fromStdString(path("setup.mpq"))), package);
    }

    // StormLib stops the program on an assertion while opening an archive
    // whose hash table names a signature entry that is not there, and while
    // signing anew one whose signature is stored other than plainly: such a
    // target is refused as damaged, before the library sees it.
    void signatureNamedButNotThere_data()
    {
        QTest::addColumn<int>("field"); // of the signature's block-table row
        QTest::addColumn<quint32>("value");
        QTest::addColumn<QString>("why");
        const QString notThere = "its table names a signature that is not there";
        QTest::newRow("row freed") << 3 << quint32(0) << notThere;
        QTest::newRow("row without its exists flag") << 3 << quint32(0x00010000) << notThere;
        QTest::newRow("row claiming 2.5 GB") << 2 << quint32(0xA0000000) << notThere;
        QTest::newRow("row of a compressed entry")
            << 3 << quint32(0x80000200) << "its signature is not stored as a signature is";
    }

    void signatureNamedButNotThere()
    {
        QFETCH(int, field);
        QFETCH(quint32, value);
        QFETCH(QString, why);
        const std::string target = path("target.mpq");
        writeGameArchive(target, kinds[0]);
        signWeakly(target);
        const auto layout = sfmpq::check::inspectArchive(target.c_str()).layout;
        QVERIFY(layout);
        const auto signature = sfmpq::check::findEntry(target.c_str(), *layout, "(signature)");
        QVERIFY(signature);
        editBlockTable(target, [&](BlockRows& rows) {
            for (std::size_t row = 0; row < rows.size(); row += 4)
                if (rows[row] == signature->pos)
                    rows[row + static_cast<std::size_t>(field)] = value;
        });
        const std::string before = readBytes(QString::fromStdString(target));
        makePackage({{"mod\\new.txt", "new"}});
        const QString refusal = targetRefusal();
        QVERIFY2(refusal.endsWith("(the archive is damaged: " + why + ")"), qPrintable(refusal));
        QCOMPARE(readBytes(QString::fromStdString(target)), before);
    }

    // A sound stored as StarCraft stores it is never decoded by the tool, and
    // a compaction that moves it encrypts it anew. It is still held to its
    // stored bytes: damage to it in the copy stops the run. (Stored entries
    // go through the library's way, which compacts; our own writer leaves
    // every entry where it was.)
    void undecodedEntryMovedAndDamaged()
    {
        const std::string target = path("target.mpq");
        const std::vector<GameEntry> entries = writeGameArchive(target, kinds[0]);
        const std::string wav = "sound\\units\\keyed.wav";
        const std::string before = readBytes(QString::fromStdString(target));
        // Replacing the first entry moves every later one.
        makePackage({{entries[0].name, sampleData(7000, 1)}});
        tovrane::PatchJob damaging = job();
        damaging.compression = tovrane::Compression::None;
        std::uint64_t wasAt = 0;
        std::uint64_t nowAt = 0;
        damaging.afterWrite = [&](const std::string& copy) {
            for (const auto& [file, at] : {std::pair{target, &wasAt}, std::pair{copy, &nowAt}}) {
                const auto layout = sfmpq::check::inspectArchive(file.c_str()).layout;
                QVERIFY(layout);
                const auto block = sfmpq::check::findEntry(file.c_str(), *layout, wav);
                QVERIFY(block);
                // Inside its last sector, past the sector table.
                *at = layout->mpqPos + block->pos + block->storedSize - 3;
            }
            std::string raw = readBytes(QString::fromStdString(copy));
            raw[nowAt] = static_cast<char>(raw[nowAt] ^ 0x40);
            writeBytes(QString::fromStdString(copy), raw);
        };
        std::vector<std::string> patchList;
        NoProgress progress;
        QVERIFY_THROWS_EXCEPTION(tovrane::EVerifyFailed, tovrane::runPatch(damaging, patchList, progress));
        QVERIFY(nowAt != wasAt);
        QCOMPARE(readBytes(QString::fromStdString(target)), before);

        // Undamaged, the same run passes, and the sound reads as it did.
        const std::optional<std::string> sound = stormRead(target, wav);
        QVERIFY(sound);
        QVERIFY_THROWS_NO_EXCEPTION(tovrane::runPatch(job(), patchList, progress));
        QCOMPARE(stormRead(target, wav), sound);
    }

    // Without a list, an encrypted entry's key comes from its sector table,
    // as every reader without the name finds it. A table that reveals no
    // key may reach anywhere for the game, which knows the name: what it
    // reads could change with any byte the run writes. Such a target is
    // refused as damaged, as it is when its list names the entry.
    void unnamedEntryRevealingNoKey_data()
    {
        QTest::addColumn<bool>("list");
        QTest::addColumn<QString>("message");
        QTest::newRow("no list") << false << "its entry number 0, whose name is not listed, cannot be read";
        QTest::newRow("list") << true << "its entry sound\\x.wav cannot be read";
    }

    void unnamedEntryRevealingNoKey()
    {
        QFETCH(bool, list);
        QFETCH(QString, message);
        const std::string target = path("target.mpq");
        const std::string name = "sound\\x.wav";
        writeOneEntryArchive(target, 1, name, sampleData(9000, 3), MPQ_FILE_COMPRESS_FLAG | MPQ_FILE_ENCRYPTED_FLAG,
                             ZLIB_COMPRESSION, list ? ListKind::Full : ListKind::None);
        const auto layout = sfmpq::check::inspectArchive(target.c_str()).layout;
        QVERIFY(layout);
        const auto block = sfmpq::check::findEntry(target.c_str(), *layout, name);
        QVERIFY(block);
        // The table's first offset, past the table and off the word grid.
        std::string raw = readBytes(QString::fromStdString(target));
        const std::size_t at = static_cast<std::size_t>(layout->mpqPos + block->pos);
        std::vector<std::uint32_t> first{0};
        for (int b = 3; b >= 0; --b)
            first[0] = first[0] << 8 | static_cast<unsigned char>(raw[at + b]);
        const std::uint32_t key = tovrane::mpqcrypt::hashString("x.wav", 3) - 1;
        tovrane::mpqcrypt::decrypt(first, key);
        first[0] = 247;
        tovrane::mpqcrypt::encrypt(first, key);
        for (int b = 0; b < 4; ++b)
            raw[at + b] = static_cast<char>(first[0] >> (8 * b));
        writeBytes(QString::fromStdString(target), raw);

        makePackage({{"data\\p000.dat", sampleData(10500, 4)}});
        const QString refusal = targetRefusal();
        QVERIFY2(refusal.endsWith("(the archive is damaged: " + message + ")"), qPrintable(refusal));
        QCOMPARE(readBytes(QString::fromStdString(target)), raw);
    }

    void localizedTarget_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("list");
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("format 1, list, copy") << 1 << int(ListKind::Full) << false;
        QTest::newRow("format 1, list, in place") << 1 << int(ListKind::Full) << true;
        QTest::newRow("format 1, no list, copy") << 1 << int(ListKind::None) << false;
        QTest::newRow("format 1, no list, in place") << 1 << int(ListKind::None) << true;
        QTest::newRow("format 2, list, in place") << 2 << int(ListKind::Full) << true;
        QTest::newRow("format 2, no list, copy") << 2 << int(ListKind::None) << false;
    }

    // A target that holds names in several languages is patched: the run
    // replaces the neutral copy it installs, and every other copy, in every
    // locale, reads as before.
    void localizedTarget()
    {
        QFETCH(int, format);
        QFETCH(int, list);
        QFETCH(bool, inPlace);
        const std::string target = path("target.mpq");
        GameArchiveKind kind{"localized", format, static_cast<ListKind>(list), true};
        kind.locales = true;
        writeGameArchive(target, kind);
        const std::vector<LocalizedEntry> copies = localizedEntries();
        for (const LocalizedEntry& e : copies)
            QCOMPARE(stormReadLocale(target, e.name, e.locale), std::optional(e.data));
        const std::vector<MpqEntry> payload = {{"units\\a.txt", "the mod's units"}, {"mod\\new.txt", "new"}};
        makePackage(payload);
        std::vector<std::string> patchList;
        NoProgress progress;
        try {
            tovrane::runPatch(job(inPlace), patchList, progress);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        for (const MpqEntry& p : payload)
            QCOMPARE(stormRead(target, p.name), std::optional(p.data));
        for (const LocalizedEntry& e : copies)
            if (e.locale != 0)
                QCOMPARE(stormReadLocale(target, e.name, e.locale), std::optional(e.data));

        // Verification holds every copy to what it was: a copy of another
        // language lost on the way fails the run, which leaves the target.
        if (!inPlace) {
            const std::string before = readBytes(QString::fromStdString(target));
            tovrane::PatchJob losing = job(false);
            losing.afterWrite = [](const std::string& copy) { stormRemoveLocale(copy, "rez\\stat.tbl", 0x40c); };
            QVERIFY_THROWS_EXCEPTION(tovrane::EVerifyFailed, tovrane::runPatch(losing, patchList, progress));
            QCOMPARE(readBytes(QString::fromStdString(target)), before);
        }
    }

    void compressionFollowsTheTarget_data()
    {
        QTest::addColumn<quint32>("flags");
        QTest::addColumn<quint32>("compression");
        QTest::addColumn<bool>("list");
        QTest::addColumn<QString>("chosen");
        const quint32 encrypted = MPQ_FILE_COMPRESS_FLAG | MPQ_FILE_ENCRYPTED_FLAG | 0x20000; // key fixed to its offset
        QTest::newRow("zlib") << MPQ_FILE_COMPRESS_FLAG << ZLIB_COMPRESSION << true << "zlib";
        QTest::newRow("PKWARE") << MPQ_FILE_COMPRESS_FLAG << PKWARE_COMPRESSION << true << "pkware";
        // The key comes from the entry's sector table, as its name is not listed.
        QTest::newRow("PKWARE, encrypted, no list") << encrypted << PKWARE_COMPRESSION << false << "pkware";
        QTest::newRow("zlib, encrypted, no list") << encrypted << ZLIB_COMPRESSION << false << "zlib";
        QTest::newRow("implode flag, encrypted, no list") << (0x100u | 0x30000u) << 0u << false << "implode";
        // A sound's first sector, its header, is PKWARE's, as every writer stores it.
        QTest::newRow("a sound in Huffman and ADPCM") << MPQ_FILE_COMPRESS_FLAG << 0x41u << true << "pkware";
        // Nothing a game needs follows from these: zlib, as every newer game reads it.
        QTest::newRow("bzip2") << MPQ_FILE_COMPRESS_FLAG << 0x10u << true << "zlib";
        QTest::newRow("stored") << 0u << 0u << true << "zlib";
    }

    // The rule, on a target of one entry stored each way.
    void compressionFollowsTheTarget()
    {
        QFETCH(quint32, flags);
        QFETCH(quint32, compression);
        QFETCH(bool, list);
        QFETCH(QString, chosen);
        const std::string target = path("target.mpq");
        writeOneEntryArchive(target, 1, "data\\entry.dat", sampleData(30000, 6), flags, compression,
                             list ? ListKind::Full : ListKind::None);
        const tovrane::CompressionChoice choice = tovrane::chooseCompression(target, std::nullopt, "");
        QCOMPARE(QString::fromStdString(tovrane::compressionName(choice.method)), chosen);
        // Asked for, the method is what was asked, whatever the target holds.
        QCOMPARE(tovrane::chooseCompression(target, tovrane::Compression::None, "--compression").why,
                 std::string("asked for by --compression"));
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

    // Runs in place leave the replaced entries and old tables unused; once
    // that passes a quarter of the file, the next run has the library write
    // a copy and compact it, so the unused space stays bounded. Every run is
    // verified.
    void tenRunsInPlaceStayBounded()
    {
        const std::string target = path("target.mpq");
        std::vector<MpqEntry> own;
        for (int i = 0; i < 10; ++i)
            own.push_back({"game\\own" + std::to_string(i) + ".dat", sampleData(30000, static_cast<unsigned>(i))});
        writeMpq(target, {own, listOf(own), 256});
        std::vector<MpqEntry> payload;
        for (int i = 0; i < 5; ++i)
            payload.push_back({"mod\\file" + std::to_string(i) + ".txt", sampleData(8000, static_cast<unsigned>(i + 50))});
        makePackage(payload);

        int inPlace = 0, copied = 0;
        std::size_t rowsAfterFirst = 0;
        for (int run = 1; run <= 10; ++run) {
            const bool suits = tovrane::AppendAndSwitch::suits(target, payload.size(), 40000);
            ++(suits ? inPlace : copied);
            std::vector<std::string> patchList;
            NoProgress progress;
            QVERIFY_THROWS_NO_EXCEPTION(tovrane::runPatch(job(true), patchList, progress));
            for (const MpqEntry& p : payload)
                QCOMPARE(stormRead(target, p.name), std::optional(p.data));
            for (const MpqEntry& o : own)
                QCOMPARE(stormRead(target, o.name), std::optional(o.data));
            const std::uint64_t size = QFileInfo(QString::fromStdString(target)).size();
            QVERIFY2(unusedBytes(target) <= size / 2,
                     qPrintable(QString("run %1: %2 of %3 bytes unused").arg(run).arg(unusedBytes(target)).arg(size)));
            // Each replaced entry keeps its row: the block table holds the
            // names the first run added and grows no more.
            const std::size_t rows = sfmpq::check::inspectArchive(target.c_str()).layout->blocks.size();
            if (run == 1)
                rowsAfterFirst = rows;
            QVERIFY2(rows <= rowsAfterFirst,
                     qPrintable(QString("run %1: %2 rows, %3 after the first").arg(run).arg(rows).arg(rowsAfterFirst)));
        }
        QVERIFY(inPlace > 0 && copied > 0);
        qInfo("ten runs: %d in place, %d through a copy", inPlace, copied);
    }
};

QTEST_GUILESS_MAIN(GameArchivesTest)
#include "test_game_archives.moc"
