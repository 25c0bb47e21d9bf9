// The archive layer over StormLib and the entry helpers, on archives that the
// tests make themselves (our format-1 writer and smpq).

#include "TestArchives.h"
#include "AppendedTables.h"
#include "ArchiveCheck.h"
#include "SFmpq.h"
#include "TableEdits.h"
#include "TestFiles.h"
#include "storm.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sfmpq;
using namespace testsupport;
using tovrane::StormExtractFile;
using tovrane::StormFileExists;

namespace {

// An add with these flags replaces an entry of the same name instead of failing, which
// addReplaceCompactClose depends on, and stores the data compressed and encrypted, which
// addedEntriesAreCompressedAndEncrypted checks on the raw bytes.
constexpr std::uint32_t AddFlags = 0x80010201;

// Reads an entry back through the layer, in one read.
std::optional<std::string> entryBytes(MPQHANDLE archive, const std::string& name)
{
    MPQFILE f = 0;
    if (!SFileOpenFileEx(archive, name.c_str(), 0, &f))
        return std::nullopt;
    // The buffer takes the size the entry claims, not what is really stored. An entry that claims
    // too much therefore ends as a failed or short read below, which
    // plainEntryClaimingMoreThanItStores relies on.
    std::string data(SFileGetFileSize(f, nullptr), '\0');
    std::uint32_t got = 0;
    // An empty entry counts as read without a read call: got stays 0 and equals the size, so the
    // result is an empty string, distinct from the nullopt of a failure.
    bool ok = data.empty() || SFileReadFile(f, data.data(), static_cast<std::uint32_t>(data.size()), &got, nullptr);
    SFileCloseFile(f);
    // The entry is closed before this check, so both outcomes release it. A read that succeeds but
    // returns fewer bytes than the claimed size is a failure too.
    if (!ok || got != data.size())
        return std::nullopt;
    return data;
}

// Opens the archive read-only for a single lookup and closes it again. A failed open gives handle
// 0, on which the entry open fails as well, so nullopt can mean a missing entry or an unreadable
// archive. A test that expects nullopt should also read an entry that is there, as streamedEntries
// does with big.bin.
std::optional<std::string> archiveEntry(const QString& path, const std::string& name)
{
    MPQHANDLE h = MpqOpenArchiveForUpdate(path.toUtf8().constData(), 0x14, 2048);
    auto data = entryBytes(h, name);
    MpqCloseUpdatedArchive(h, 0);
    return data;
}

// Wraps the library's entry calls and writes down what a copy asks of them.
class RecordingCalls : public tovrane::EntryCalls {
public:
    // The sizes asked for, in order, not the sizes received. The recorders are mutable because the
    // overrides are const, as the base class declares them.
    mutable std::vector<std::uint32_t> asked;
    mutable int opened = 0;
    mutable int closed = 0;
    bool open(MPQHANDLE a, const char* n, MPQFILE* f) const override
    {
        // A failed open adds nothing, while close below counts each call. Equal totals after one
        // extraction therefore mean that the entry it opened was closed again, also when the copy
        // ended in an exception.
        bool ok = EntryCalls::open(a, n, f);
        opened += ok;
        return ok;
    }
    bool close(MPQFILE f) const override
    {
        ++closed;
        return EntryCalls::close(f);
    }
    bool read(MPQFILE f, void* b, std::uint32_t n, std::uint32_t* got) const override
    {
        // Written down before the read runs, so a read that fails is recorded too.
        asked.push_back(n);
        return EntryCalls::read(f, b, n, got);
    }
};

} // namespace

// The slots share one temporary folder for the whole run, so files outlive the slot or data row
// that made them; s.mpq, for one, is used by two different tests. Tests that build an archive with
// smpq therefore remove the old file first, and a new test should either do the same or choose
// names of its own.
class ArchiveTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QString path(const QString& name) const { return tmp.filePath(name); }
    std::string spath(const QString& name) const { return path(name).toStdString(); }

    // A format-1 archive of the writer's with a list naming its entries.
    QString makeArchive(const QString& name, const std::vector<MpqEntry>& entries, std::uint32_t slots = 0)
    {
        // The list is made from the same entries, so StormLib can learn their names. With slots at
        // 0 the writer picks the size of the hash table itself; a test passes a number only when
        // the size matters, as smallTableGrowsTo2048 does with 16.
        writeMpq(spath(name), {entries, listOf(entries), slots});
        return path(name);
    }

private slots:
    // Runs the same replacement and addition on two equal archives, one compacted before the close
    // and one not. The first shows that the content survives a compaction, and the difference in
    // size shows that the compaction reclaimed the old data.
    void addReplaceCompactClose()
    {
        QString target = makeArchive("t.mpq", {{"keep.txt", "kept"}, {"units\\old.grp", sampleData(60000, 1)}});
        writeBytes(path("new.bin"), sampleData(70000, 2));
        writeBytes(path("fresh.bin"), sampleData(5000, 3));

        MPQHANDLE h = MpqOpenArchiveForUpdate(target.toUtf8().constData(), 4, 2048);
        QVERIFY(h != 0);
        QVERIFY(MpqAddFileToArchiveEx(h, spath("new.bin").c_str(), "units\\old.grp", AddFlags, 2, 9));
        QVERIFY(MpqAddFileToArchiveEx(h, spath("fresh.bin").c_str(), "fresh\\file.txt", AddFlags, 2, 9));
        // Read through the handle that is still open for changes, before compaction and close: the
        // replacement must be visible to the same run that made it.
        QCOMPARE(entryBytes(h, "units\\old.grp"), sampleData(70000, 2));
        QVERIFY(MpqCompactArchive(h));
        QVERIFY(MpqCloseUpdatedArchive(h, 0));

        // Read back by the independent reader: replaced, added and untouched entries.
        QCOMPARE(smpqExtract(target, "units\\old.grp", path("x")), sampleData(70000, 2));
        QCOMPARE(smpqExtract(target, "fresh\\file.txt", path("x")), sampleData(5000, 3));
        QCOMPARE(smpqExtract(target, "keep.txt", path("x")), std::string("kept"));

        // The same run without compaction keeps the replaced 60000 bytes.
        QString loose = makeArchive("loose.mpq", {{"keep.txt", "kept"}, {"units\\old.grp", sampleData(60000, 1)}});
        h = MpqOpenArchiveForUpdate(loose.toUtf8().constData(), 4, 2048);
        QVERIFY(MpqAddFileToArchiveEx(h, spath("new.bin").c_str(), "units\\old.grp", AddFlags, 2, 9));
        QVERIFY(MpqAddFileToArchiveEx(h, spath("fresh.bin").c_str(), "fresh\\file.txt", AddFlags, 2, 9));
        QVERIFY(MpqCloseUpdatedArchive(h, 0));
        // The writer stores entries as they are, so the old units\old.grp takes its full 60000
        // bytes. Both archives hold the same live entries, which leaves those dead bytes as the
        // least by which the uncompacted one is larger.
        QVERIFY(QFileInfo(loose).size() - QFileInfo(target).size() >= 60000);
    }

    // Judges the storage from the raw file: a readable marker must not appear in it, and 50015
    // bytes, nearly all of them the same letter, must take little room. The last check reads the
    // entry back, so that lost data cannot pass for good compression.
    void addedEntriesAreCompressedAndEncrypted()
    {
        QString target = makeArchive("enc.mpq", {{"a", "a"}});
        writeBytes(path("plain.bin"), std::string(50000, 'Z') + "MARKER-TEXT-XYZ");
        MPQHANDLE h = MpqOpenArchiveForUpdate(target.toUtf8().constData(), 4, 2048);
        QVERIFY(MpqAddFileToArchiveEx(h, spath("plain.bin").c_str(), "p", AddFlags, 2, 9));
        QVERIFY(MpqCloseUpdatedArchive(h, 0));
        std::string raw = readBytes(target);
        QVERIFY(raw.find("MARKER-TEXT-XYZ") == std::string::npos);

        // Compressed: the same archive with a one-byte entry is hardly smaller.
        QString small = makeArchive("enc-small.mpq", {{"a", "a"}});
        writeBytes(path("tiny.bin"), "t");
        h = MpqOpenArchiveForUpdate(small.toUtf8().constData(), 4, 2048);
        QVERIFY(MpqAddFileToArchiveEx(h, spath("tiny.bin").c_str(), "p", AddFlags, 2, 9));
        QVERIFY(MpqCloseUpdatedArchive(h, 0));
        // The two archives differ just in the content of p, 50015 bytes against one. Stored
        // uncompressed, p would make the difference about 50000 instead of under 2000.
        QVERIFY(raw.size() - QFileInfo(small).size() < 2000);
        QCOMPARE(archiveEntry(target, "p"), std::string(50000, 'Z') + "MARKER-TEXT-XYZ");
    }

    void readOnlyOpenWritesNothing()
    {
        QString target = makeArchive("ro.mpq", {{"a.txt", "alpha"}});
        std::string before = readBytes(target);
        writeBytes(path("f.bin"), "x");
        MPQHANDLE h = MpqOpenArchiveForUpdate(target.toUtf8().constData(), 0x14, 2048);
        QVERIFY(h != 0);
        QCOMPARE(entryBytes(h, "a.txt"), std::string("alpha"));
        QVERIFY(!MpqAddFileToArchiveEx(h, spath("f.bin").c_str(), "b.txt", AddFlags, 2, 9));
        QVERIFY(!MpqCompactArchive(h));
        MpqCloseUpdatedArchive(h, 0);
        // Compared after the close, so that anything the close itself might write would show as
        // well, not just the refused add and compaction.
        QCOMPARE(readBytes(target), before);
    }

    void failedOpens_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // null: nothing made; "dir": a folder
        QTest::newRow("missing path") << "missing.mpq" << QByteArray();
        QTest::newRow("text file") << "text.mpq" << QByteArray("not an archive at all\n");
        // QByteArray("") is empty but not null, so failedOpens writes a file of zero bytes for
        // this row. The QByteArray() of the missing path is null, and nothing is written for it.
        QTest::newRow("empty file") << "empty.mpq" << QByteArray("");
        QTest::newRow("directory") << "folder.mpq" << QByteArray("dir");
    }

    // Beyond the failed open itself, this fixes what callers may do with handle 0: opening an
    // entry, looking one up, adding, compacting and closing must each report failure rather than
    // crash.
    void failedOpens()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        if (content == "dir")
            QDir(tmp.path()).mkdir(name);
        else if (!content.isNull())
            writeBytes(path(name), content.toStdString());
        writeBytes(path("f.bin"), "x");

        // Read-only first, then open for changes. The second must fail the same way and must not
        // make the missing file, which is checked after the loop.
        for (std::uint32_t flags : {0x14u, 4u}) {
            MPQHANDLE h = MpqOpenArchiveForUpdate(spath(name).c_str(), flags, 2048);
            QCOMPARE(h, MPQHANDLE(0));
            // Starts at a value other than 0, so the comparison below proves that a failed open
            // clears the handle instead of leaving it as it was.
            MPQFILE f = 1;
            QVERIFY(!SFileOpenFileEx(h, "a.txt", 0, &f));
            QCOMPARE(f, MPQFILE(0));
            QVERIFY(!StormFileExists(h, "a.txt"));
            QVERIFY(!MpqAddFileToArchiveEx(h, spath("f.bin").c_str(), "b", AddFlags, 2, 9));
            QVERIFY(!MpqCompactArchive(h));
            QVERIFY(!MpqCloseUpdatedArchive(h, 0));
        }
        // A writable open never creates what is missing.
        if (content.isNull())
            QVERIFY(!QFileInfo::exists(path(name)));
    }

    void smallTableGrowsTo2048()
    {
        // 16 slots: StormLib alone would fail the 17th add as "disk full".
        QString target = makeArchive("small.mpq", {{"a", "a"}}, 16);
        // The last argument asks for room for 2048 entries in a table made with 16 slots. The 300
        // additions fit only if the table really grew, and the compaction and close that follow
        // must keep the grown table readable for smpq.
        MPQHANDLE h = MpqOpenArchiveForUpdate(target.toUtf8().constData(), 4, 2048);
        for (int i = 0; i < 300; ++i) {
            std::string file = spath(QString("e%1").arg(i));
            writeBytes(QString::fromStdString(file), sampleData(100 + i, i));
            QVERIFY2(MpqAddFileToArchiveEx(h, file.c_str(), ("dir\\entry" + std::to_string(i)).c_str(), AddFlags, 2, 9),
                     qPrintable(QString::number(i)));
        }
        QVERIFY(MpqCompactArchive(h));
        QVERIFY(MpqCloseUpdatedArchive(h, 0));
        for (int i : {0, 150, 299})
            QCOMPARE(smpqExtract(target, "dir\\entry" + std::to_string(i), path("x")), sampleData(100 + i, i));
    }

    // A compaction has to know the names of the entries it moves, so it must refuse this archive.
    // The refusal must cost nothing: the close still succeeds, and both the unnamed entry and the
    // replaced one can be read.
    void compactionWithUnknownNamesLeavesArchiveValid()
    {
        // The list names only "shown.txt": StormLib cannot learn the name of "hidden.txt".
        writeMpq(spath("nolist.mpq"), {{{"hidden.txt", "secret"}, {"shown.txt", "old"}}, "shown.txt\r\n", 0});
        writeBytes(path("f.bin"), "replaced");
        MPQHANDLE h = MpqOpenArchiveForUpdate(spath("nolist.mpq").c_str(), 4, 2048);
        // The replacement leaves the old bytes of shown.txt unused, so the compaction below has
        // something to reclaim. On a tidy archive it would be skipped as needless and would report
        // success without touching on the names.
        QVERIFY(MpqAddFileToArchiveEx(h, spath("f.bin").c_str(), "shown.txt", AddFlags, 2, 9));
        QVERIFY(!MpqCompactArchive(h));
        QVERIFY(MpqCloseUpdatedArchive(h, 0));
        QCOMPARE(archiveEntry(path("nolist.mpq"), "hidden.txt"), std::string("secret"));
        QCOMPARE(archiveEntry(path("nolist.mpq"), "shown.txt"), std::string("replaced"));
    }

    // A compaction rewrites the whole archive into a new file; one that would
    // reclaim nothing is skipped, and either way nothing is left unused.
    void compactionOnlyWhenSomethingIsUnused_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("add");
        // Whether the archive must end up as a new file, which the test reads from its inode
        // number.
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("tidy archive, new name") << "tidy"
                                                << "fresh.txt" << false;
        QTest::newRow("tidy archive, replaced entry") << "tidy"
                                                      << "keep.txt" << true;
        QTest::newRow("replaced space left behind, new name") << "loose"
                                                              << "fresh.txt" << true;
    }

    void compactionOnlyWhenSomethingIsUnused()
    {
        QFETCH(QString, before);
        QFETCH(QString, add);
        QFETCH(bool, rewritten);
        const std::vector<MpqEntry> entries{{"keep.txt", sampleData(30000, 1)}, {"other.txt", sampleData(20000, 2)}};
        QString target = makeArchive("c.mpq", entries);
        if (before == "loose") {
            // Replaced without a compaction: the old bytes stay unused.
            writeBytes(path("r.bin"), "short");
            MPQHANDLE h = MpqOpenArchiveForUpdate(target.toUtf8().constData(), 4, 2048);
            QVERIFY(MpqAddFileToArchiveEx(h, spath("r.bin").c_str(), "other.txt", AddFlags, 2, 9));
            QVERIFY(MpqCloseUpdatedArchive(h, 0));
        }
        // Taken after the preparation above, so that what the loose row does to the archive
        // beforehand does not count. The word struct is needed because the function stat hides the
        // type of the same name.
        struct stat was {};
        QCOMPARE(::stat(target.toUtf8().constData(), &was), 0);

        writeBytes(path("add.bin"), "added");
        MPQHANDLE h = MpqOpenArchiveForUpdate(target.toUtf8().constData(), 4, 2048);
        QVERIFY(h != 0);
        QVERIFY(MpqAddFileToArchiveEx(h, spath("add.bin").c_str(), add.toUtf8().constData(), AddFlags, 2, 9));
        QVERIFY(MpqCompactArchive(h));
        QVERIFY(MpqCloseUpdatedArchive(h, 0));

        struct stat now {};
        QCOMPARE(::stat(target.toUtf8().constData(), &now), 0);
        // A rewrite builds a second file while the first still exists, so the two have different
        // inode numbers, and the path then leads to the new one. A change made in the file itself
        // keeps the number.
        QCOMPARE(now.st_ino != was.st_ino, rewritten);
        const auto layout = check::inspectArchive(target.toUtf8().constData()).layout;
        QVERIFY(layout);
        // Holds for the skipped compaction too: skipping is right only when the archive has no
        // unused bytes, so a wrong skip in the loose row would show here as well as in the inode
        // number.
        QCOMPARE(layout->unusedBytes, std::uint64_t(0));
        QCOMPARE(smpqExtract(target, add.toStdString(), path("x")), std::string("added"));
        // In the row that replaces keep.txt the entry now holds the added content, which the line
        // above has already checked.
        if (add != "keep.txt")
            QCOMPARE(smpqExtract(target, "keep.txt", path("x")), entries[0].data);
    }

    // An entry handed over in pieces, with no disk file behind it.
    void streamedEntries()
    {
        QString target = makeArchive("s.mpq", {{"keep.txt", "kept"}, {"old.txt", "old content"}});
        MPQHANDLE h = MpqOpenArchiveForUpdate(target.toUtf8().constData(), 4, 2048);
        const std::string big = sampleData(100000, 5);
        // Three cases in one archive: an entry larger than a piece, an empty one, and one that
        // replaces an entry already there.
        const std::vector<std::pair<std::string, std::string>> stored{
            {"dir\\big.bin", big}, {"empty.txt", ""}, {"old.txt", "new content"}};
        for (const auto& [name, data] : stored) {
            // The size is announced before the first byte, and the later calls are held to it: a
            // write beyond it is refused, and finishing short of it fails.
            MPQFILE e = MpqCreateEntry(h, name.c_str(), static_cast<std::uint32_t>(data.size()), AddFlags, 2);
            QVERIFY(e != 0);
            // big.bin goes over in 13 pieces, 12 of 7777 bytes and a last one of 6676. The loop
            // does not run for empty.txt, which is stored by its creation and finish alone.
            for (std::size_t at = 0; at < data.size(); at += 7777) {
                const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(7777, data.size() - at));
                QVERIFY(MpqWriteEntry(e, data.data() + at, piece));
            }
            // Not a byte more than announced.
            QVERIFY(!MpqWriteEntry(e, "x", 1));
            // Finishing works although the write just before was refused, so a refused write
            // leaves the entry usable. The finish then uses up the handle, and a second one must
            // fail.
            QVERIFY(MpqFinishEntry(e));
            QVERIFY(!MpqFinishEntry(e));
        }
        // Bytes missing: nothing is stored, and the archive stays whole.
        MPQFILE cut = MpqCreateEntry(h, "cut.bin", 10, AddFlags, 2);
        // Half of the 10 announced bytes. The finish must refuse the entry, and cut.bin must be
        // missing from the archive afterwards.
        QVERIFY(MpqWriteEntry(cut, "12345", 5));
        QVERIFY(!MpqFinishEntry(cut));
        // Left unfinished on purpose: closing the archive must succeed, drop this entry and make
        // its handle invalid, so that the write after the close is refused.
        MPQFILE open = MpqCreateEntry(h, "open.bin", 10, AddFlags, 2);
        QVERIFY(open != 0);
        // Differs from the creations above in its last argument, 0x40 instead of 2. A creation
        // that is refused gives handle 0, and the archive must still close properly after it.
        QVERIFY(!MpqCreateEntry(h, "bad", 1, AddFlags, 0x40));
        QVERIFY(MpqCloseUpdatedArchive(h, 0));
        QVERIFY(!MpqWriteEntry(open, "1", 1));

        for (const auto& [name, data] : stored)
            QCOMPARE(smpqExtract(target, name, path("x")), data);
        QCOMPARE(smpqExtract(target, "keep.txt", path("x")), std::string("kept"));
        for (const char* missing : {"cut.bin", "open.bin"})
            QVERIFY(!archiveEntry(target, missing));
        QCOMPARE(archiveEntry(target, "dir\\big.bin"), big);
        // Read-only archives take no entries.
        h = MpqOpenArchiveForUpdate(target.toUtf8().constData(), 0x14, 0);
        QCOMPARE(MpqCreateEntry(h, "x", 1, AddFlags, 2), MPQFILE(0));
        MpqCloseUpdatedArchive(h, 0);
    }

    // StormLib closes descriptor 0 whenever it fails to open a file. An
    // archive open puts /dev/null back where a standard descriptor is
    // missing, so that no file of the program is ever handed number 0.
    void standardDescriptorsStayTaken()
    {
        // Keeps the real standard input under another number, so that it can be put back at the
        // end for the tests that follow in this process.
        const int saved = ::dup(0);
        QVERIFY(saved >= 0);
        ::close(0);
        QString target = makeArchive("fd.mpq", {{"a", "a"}});
        MPQHANDLE h = MpqOpenArchiveForUpdate(target.toUtf8().constData(), 0x14, 0);
        QVERIFY(h != 0);
        const int next = ::open(target.toUtf8().constData(), O_RDONLY);
        // The system hands out the lowest free number. If the archive open had left 0 free, this
        // file would get it; a number above 2 shows that all three standard descriptors are taken.
        QVERIFY(next > 2);
        ::close(next);
        QVERIFY(MpqCloseUpdatedArchive(h, 0));
        ::dup2(saved, 0);
        ::close(saved);
    }

    void versionNamesBothLayers()
    {
        QString v = MpqGetVersionString();
        QVERIFY2(v.contains("StormLib 9.") && v.contains("Tovrane"), qPrintable(v));
    }

    // --- entry helpers ---

    void extractsEveryStorageSmpqOffers_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("zlib") << QStringList{"-C", "ZLIB"};
        QTest::newRow("bzip2") << QStringList{"-C", "BZIP2"};
        QTest::newRow("pkware") << QStringList{"-C", "PKWARE"};
        QTest::newRow("none") << QStringList{"-C", "none"};
        QTest::newRow("encrypted") << QStringList{"-E"};
        QTest::newRow("adjusted key") << QStringList{"-E", "-F"};
        QTest::newRow("single unit") << QStringList{"-U"};
        QTest::newRow("sector crc") << QStringList{"-S"};
        // This row brings its own -M, so the test does not add the format 1 it uses for the other
        // rows.
        QTest::newRow("format 4, 16 KiB sectors") << QStringList{"-M", "4"};
    }

    void extractsEveryStorageSmpqOffers()
    {
        QFETCH(QStringList, options);
        QString dir = path("smpq-src");
        QDir().mkpath(dir + "/sub");
        const std::string big = sampleData(100000, 7);
        writeBytes(dir + "/sub/big.dat", big);
        writeBytes(dir + "/small.txt", "small");
        // The folder is shared between rows and tests, so without this smpq would meet the archive
        // of the row before, or the one streamedEntries made under the same name.
        QFile::remove(path("s.mpq"));
        QStringList args{"-c", "-q"};
        if (!options.contains("-M"))
            args << "-M"
                 << "1";
        args << options << path("s.mpq") << "sub/big.dat"
             << "small.txt";
        QCOMPARE(run("smpq", args, dir).exitCode, 0);

        MPQHANDLE h = MpqOpenArchiveForUpdate(spath("s.mpq").c_str(), 0x14, 2048);
        QVERIFY(h != 0);
        // The file went in as sub/big.dat and is asked for with a backslash, the separator used
        // inside archives. The 0 leaves the chunk size to the copy, which chunkSequence looks at
        // in detail.
        StormExtractFile(h, "sub\\big.dat", spath("out.dat"), 0);
        StormExtractFile(h, "small.txt", spath("out.txt"), 0);
        MpqCloseUpdatedArchive(h, 0);
        QCOMPARE(readBytes(path("out.dat")), big);
        QCOMPARE(readBytes(path("out.txt")), std::string("small"));
    }

    // The list a change in place appends: the old lines as they were, a
    // removed name's lines gone, and only names not listed yet added.
    void listWithAddsOnlyWhatIsMissing_data()
    {
        QTest::addColumn<QString>("old");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("listed in another case") << "A.txt\r\nB\\c.dat\r\n"
                                                << QStringList{"b\\C.DAT"} << QStringList{} << "A.txt\r\nB\\c.dat\r\n";
        // A semicolon parts names just as a line end does, so B counts as listed already. The old
        // line stays as it was, and c gets a line of its own.
        QTest::newRow("separated by semicolons") << "a;b\r\n"
                                                 << QStringList{"B", "c"} << QStringList{} << "a;b\r\nc\r\n";
        QTest::newRow("no last line end") << "a" << QStringList{"b"} << QStringList{} << "a\r\nb\r\n";
        // The removed line ends in a bare line feed, and that goes with it; the lines around it
        // keep their own ends.
        QTest::newRow("removed") << "a\r\nB\nc\r\n" << QStringList{} << QStringList{"b"} << "a\r\nc\r\n";
        // Removal comes before addition. If the names were added first, B would count as listed
        // because of the old b, and the removal would then leave the list without either.
        QTest::newRow("removed, then added again") << "a\r\nb\r\n"
                                                   << QStringList{"B"} << QStringList{"b"} << "a\r\nB\r\n";
        // Each name added counts as listed for those after it, again without regard to case, so
        // the first spelling wins.
        QTest::newRow("added twice") << "" << QStringList{"x", "X"} << QStringList{} << "x\r\n";
    }

    void listWithAddsOnlyWhatIsMissing()
    {
        QFETCH(QString, old);
        QFETCH(QStringList, added);
        QFETCH(QStringList, removed);
        QFETCH(QString, expected);
        const auto names = [](const QStringList& list) {
            std::vector<std::string> out;
            for (const QString& name : list)
                out.push_back(name.toStdString());
            return out;
        };
        QCOMPARE(QString::fromStdString(tovrane::listWith(old.toStdString(), names(added), names(removed))), expected);
    }

    // The expected sizes add up to the entry exactly, the last read asking just for what is left:
    // 10000 is 4096 + 4096 + 1808. There is no extra read to find the end, so 8192 bytes take two
    // reads and an empty entry none. With the larger sectors the buffer sets the limit, and 10000
    // becomes 4097 + 4097 + 1806.
    void chunkSequence_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("mpqVersion");
        QTest::addColumn<QList<std::uint32_t>>("reads");
        QTest::newRow("10000 bytes") << 10000 << "1" << QList<std::uint32_t>{4096, 4096, 1808};
        QTest::newRow("exactly 8192") << 8192 << "1" << QList<std::uint32_t>{4096, 4096};
        QTest::newRow("one byte") << 1 << "1" << QList<std::uint32_t>{1};
        QTest::newRow("empty") << 0 << "1" << QList<std::uint32_t>{};
        // 16 KiB sectors: the archive's preferred size is limited to the buffer.
        QTest::newRow("large sectors") << 10000 << "4" << QList<std::uint32_t>{4097, 4097, 1806};
    }

    void chunkSequence()
    {
        QFETCH(int, size);
        QFETCH(QString, mpqVersion);
        QFETCH(QList<std::uint32_t>, reads);
        QString dir = path("chunk-src");
        QDir().mkpath(dir);
        writeBytes(dir + "/e.bin", sampleData(static_cast<std::size_t>(size), 9));
        QFile::remove(path("c.mpq"));
        QCOMPARE(run("smpq", {"-c", "-q", "-M", mpqVersion, path("c.mpq"), "e.bin"}, dir).exitCode, 0);

        // Longer than the entries of the one-byte and empty rows, so a copy that overwrote the old
        // file without cutting it to length would leave a tail here.
        writeBytes(path("c.out"), "previous content that must go");
        RecordingCalls calls;
        MPQHANDLE h = MpqOpenArchiveForUpdate(spath("c.mpq").c_str(), 0x14, 2048);
        StormExtractFile(h, "e.bin", spath("c.out"), 0, calls);
        MpqCloseUpdatedArchive(h, 0);
        QCOMPARE(QList<std::uint32_t>(calls.asked.begin(), calls.asked.end()), reads);
        QCOMPARE(calls.opened, 1);
        QCOMPARE(calls.closed, 1);
        QCOMPARE(readBytes(path("c.out")), sampleData(static_cast<std::size_t>(size), 9));
    }

    void explicitChunkSizeIsLimitedToBuffer()
    {
        QString target = makeArchive("chunk.mpq", {{"e", sampleData(9000, 4)}});
        RecordingCalls calls;
        MPQHANDLE h = MpqOpenArchiveForUpdate(target.toUtf8().constData(), 0x14, 2048);
        StormExtractFile(h, "e", spath("e.out"), 100000, calls);
        MpqCloseUpdatedArchive(h, 0);
        // The 100000 asked for is cut to the buffer's 4097 bytes, so 9000 becomes 4097 + 4097 +
        // 806.
        QCOMPARE(QList<std::uint32_t>(calls.asked.begin(), calls.asked.end()), (QList<std::uint32_t>{4097, 4097, 806}));
        QCOMPARE(readBytes(path("e.out")), sampleData(9000, 4));
    }

    // Fixes the order inside the extraction: the entry is opened before the disk file is touched.
    // The other way round, a misspelt entry name would empty a file that has nothing to do with
    // the archive.
    void missingEntryLeavesDiskFileUntouched()
    {
        QString target = makeArchive("m.mpq", {{"a", "a"}});
        writeBytes(path("keep.out"), "untouched");
        MPQHANDLE h = MpqOpenArchiveForUpdate(target.toUtf8().constData(), 0x14, 2048);
        QVERIFY(!StormFileExists(h, "no such entry"));
        QVERIFY(StormFileExists(h, "a"));
        QVERIFY(StormFileExists(h, "A")); // the archive format ignores letter case
        try {
            StormExtractFile(h, "no such entry", spath("keep.out"), 0);
            // Reached only when the extraction returned normally. The handler below accepts just
            // the expected type, so another exception leaves the function and fails the test as
            // well.
            QFAIL("no exception");
        } catch (const tovrane::ESFileOpenFileEx& e) {
            QCOMPARE(QString(e.what()), QString("Error opening file: no such entry"));
        }
        MpqCloseUpdatedArchive(h, 0);
        QCOMPARE(readBytes(path("keep.out")), std::string("untouched"));
    }

    void diskFileThatCannotBeCreated()
    {
        QString target = makeArchive("d.mpq", {{"a", "abc"}});
        RecordingCalls calls;
        MPQHANDLE h = MpqOpenArchiveForUpdate(target.toUtf8().constData(), 0x14, 2048);
        // The folder in the path does not exist, so the creation fails for any user. A file
        // protected by its permissions would not stop root.
        std::string bad = spath("no-such-folder/out.bin");
        try {
            StormExtractFile(h, "a", bad, 0, calls);
            QFAIL("no exception");
        } catch (const tovrane::ECreateFile& e) {
            QCOMPARE(std::string(e.what()), "Unable to create file: " + bad);
        }
        MpqCloseUpdatedArchive(h, 0);
        QCOMPARE(calls.closed, calls.opened); // the entry was released
    }

    // Shows what a copy leaves behind when it breaks off in the middle: the chunks already read
    // stay in the disk file, and the entry is closed all the same. A caller that must not keep
    // half a file has to remove it itself.
    void readFailureMidCopy()
    {
        // Two zlib sectors; damaging the second one's data makes the second read fail.
        QString dir = path("corrupt-src");
        QDir().mkpath(dir);
        writeBytes(dir + "/e.bin", sampleData(8000, 5));
        QFile::remove(path("bad.mpq"));
        QCOMPARE(run("smpq", {"-c", "-q", "-M", "1", "-A", "-C", "ZLIB", path("bad.mpq"), "e.bin"}, dir).exitCode, 0);

        std::string raw = readBytes(path("bad.mpq"));
        // The entry's data starts after the 32-byte header with a table of three
        // sector offsets; the second sector's offset is the second of them.
        auto u32 = [&](std::size_t at) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(raw[at]))
                | static_cast<std::uint32_t>(static_cast<unsigned char>(raw[at + 1])) << 8
                | static_cast<std::uint32_t>(static_cast<unsigned char>(raw[at + 2])) << 16
                | static_cast<std::uint32_t>(static_cast<unsigned char>(raw[at + 3])) << 24;
        };
        std::uint32_t second = u32(32 + 4), third = u32(32 + 8);
        // 8000 bytes make sectors of 4096 and 3904. The table of three offsets takes 12 bytes
        // itself and the first sector lies between it and the second, so a smaller offset would
        // mean that the archive is not laid out as assumed here.
        QVERIFY(second > 12 && third > second);
        // The first two bytes of the sector stay as they are. The first of them tells how the
        // sector is compressed, so the read still goes to zlib and fails on the damaged stream.
        // The third offset is the sector's end and is not included.
        for (std::uint32_t i = 32 + second + 2; i < 32 + third; ++i)
            raw[i] = static_cast<char>(raw[i] ^ 0x5A);
        writeBytes(path("bad.mpq"), raw);

        RecordingCalls calls;
        MPQHANDLE h = MpqOpenArchiveForUpdate(spath("bad.mpq").c_str(), 0x14, 2048);
        try {
            StormExtractFile(h, "e.bin", spath("bad.out"), 0, calls);
            QFAIL("no exception");
        } catch (const tovrane::ESFileReadFile& e) {
            QCOMPARE(QString(e.what()), QString("Error reading file"));
        }
        MpqCloseUpdatedArchive(h, 0);
        // Exactly the first sector: it was read and written before the second one failed.
        QCOMPARE(readBytes(path("bad.out")), sampleData(8000, 5).substr(0, 4096));
        QCOMPARE(calls.closed, calls.opened);
    }

    // --- the check an archive passes before StormLib sees it ---

    // An archive of our writer's or of smpq's, with header fields overwritten
    // (offset from the header's start, width in bytes, value), cut bytes
    // removed right after the header with the tables moved to match, and
    // other bytes put in front.
    void headerCheck_data()
    {
        QTest::addColumn<QString>("maker");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<int>("cut");
        QTest::addColumn<QList<quint64>>("patches");
        QTest::addColumn<bool>("opens");
        // What a refused archive's reader is told; nothing for what is no archive.
        QTest::addColumn<QString>("why");

        using P = QList<quint64>;
        // A user data block: the signature and three numbers take 16 bytes, and zeros fill the
        // rest up to 512. The second number is the distance from the start of the block to the
        // archive header. With 512 it leads to the header right behind the block, with 1024 past
        // it.
        auto userData = [](quint32 headerOffset) {
            QByteArray d("MPQ\x1B", 4);
            for (quint32 v : {16u, headerOffset, 16u})
                d += QByteArray(reinterpret_cast<const char*>(&v), 4);
            return d + QByteArray(512 - d.size(), '\0');
        };
        const QByteArray none;
        for (QString maker : {"writer", "smpq 1", "smpq 2", "smpq 3", "smpq 4"})
            QTest::newRow(qPrintable(maker + " as made")) << maker << none << 0 << P{} << true << QString();
        QTest::newRow("behind a 512-byte stub") << "writer" << QByteArray(512, 'x') << 0 << P{} << true << QString();
        QTest::newRow("behind 100 bytes, off the 512-byte grid")
            << "writer" << QByteArray(100, 'x') << 0 << P{} << false << QString();
        QTest::newRow("user data leading to the header") << "writer" << userData(512) << 0 << P{} << true << QString();
        QTest::newRow("user data leading past the header")
            << "writer" << userData(1024) << 0 << P{} << false << QString();
        // The patches come in threes of offset, width and value: here 4 bytes at offset 4 become
        // 44. The writer makes format 1, whose header takes 32 bytes, so the size no longer agrees
        // with the version.
        QTest::newRow("header size of format 2 on format 1")
            << "writer" << none << 0 << P{4, 4, 44} << false
            << QString("the archive is protected against editing: its header is laid out as no writer lays one out (a "
                       "map protector's trick), which the game reads but no tool can change safely");
        QTest::newRow("garbage header size")
            << "writer" << none << 0 << P{4, 4, 0x6D0A3F2C} << false
            << QString("the archive is protected against editing: its header is laid out as no writer lays one out (a "
                       "map protector's trick), which the game reads but no tool can change safely");
        QTest::newRow("format 2: header size of format 1")
            << "smpq 2" << none << 0 << P{4, 4, 32} << false
            << QString("the archive is protected against editing: its header is laid out as no writer lays one out (a "
                       "map protector's trick), which the game reads but no tool can change safely");
        QTest::newRow("unknown format version") << "writer" << none << 0 << P{12, 2, 4} << false
                                                << QString("the archive's format version is not one this tool knows");
        // A sector is 512 bytes shifted left by this number, so 16 means 32 MiB. The small entries
        // must still read correctly with it.
        QTest::newRow("sector shift 16, the largest accepted")
            << "writer" << none << 0 << P{14, 2, 16} << true << QString();
        QTest::newRow("sector shift 17") << "writer" << none << 0 << P{14, 2, 17} << false
                                         << QString("the archive is damaged: its sector size is impossible");
        // The low byte is still 3, an ordinary 4096-byte sector, so only the stray high byte is
        // wrong and the answer is protection. In the next row the low byte is 0, and the
        // impossible sector size is reported instead of the high byte.
        QTest::newRow("sector shift in the high byte")
            << "writer" << none << 0 << P{14, 2, 0x0103} << false
            << QString("the archive is protected against editing: its header is laid out as no writer lays one out (a "
                       "map protector's trick), which the game reads but no tool can change safely");
        QTest::newRow("sector shift 0 behind a high byte")
            << "writer" << none << 0 << P{14, 2, 0x0100} << false
            << QString("the archive is damaged: its sector size is impossible");
        QTest::newRow("hash table beyond the end")
            << "writer" << none << 0 << P{16, 4, 0x7FFFFFF0} << false
            << QString("the archive is damaged: its tables lie outside the file");
        // Header, the three entries' data, 16 hash slots, then 8 bytes further.
        QTest::newRow("block table running over the end")
            << "writer" << none << 0 << P{20, 4, 32 + 2017 + 256 + 8} << false
            << QString("its tables claim more than the file holds: it was cut short, or a map protector made it so, "
                       "and no tool can change it safely");
        // At 16 bytes a row this comes to 1384464 bytes, in a file of 2353. The row before keeps
        // the table's 48 bytes but moves its start from 2305 to 2313, so that it ends at 2361,
        // just 8 bytes too far.
        QTest::newRow("block table claiming 86,529 rows")
            << "writer" << none << 0 << P{28, 4, 86529} << false
            << QString("its tables claim more than the file holds: it was cut short, or a map protector made it so, "
                       "and no tool can change it safely");
        QTest::newRow("no hash slots") << "writer" << none << 0 << P{24, 4, 0} << false
                                       << QString("the archive is damaged: its tables have impossible sizes");
        // At 16 bytes a slot this is exactly 4 GiB, which becomes 0 when reckoned in 32 bits. The
        // check must not let such a table pass for an empty one.
        QTest::newRow("huge hash table") << "writer" << none << 0 << P{24, 4, 0x10000000} << false
                                         << QString("the archive is damaged: its tables have impossible sizes");
        QTest::newRow("huge block table") << "writer" << none << 0 << P{28, 4, 0x0FFFFFFF} << false
                                          << QString("the archive is damaged: its tables have impossible sizes");
        // Taking out 1000 bytes shortens the file from 2353 to 1353, and the header's table
        // positions are moved to match. The rows of the block table still give the old places,
        // where the data ran up to 2049, so the tables are sound and the entries are not.
        QTest::newRow("entry stored beyond the end")
            << "writer" << none << 1000 << P{} << false
            << QString("the archive is damaged: an entry lies outside the file");
        QTest::newRow("format 2: hi-block table beyond the end")
            << "smpq 2" << none << 0 << P{32, 8, 0xFFFFFF} << false
            << QString("the archive is damaged: its tables overlap or are cut short");
        // 32 bytes is less than the archive really takes, yet it must open: in format 2 this
        // 32-bit field cannot hold the size of an archive past 4 GiB, so too small a value proves
        // nothing. Too large a value, as in the next row, still means that the file is cut short.
        QTest::newRow("format 2: size cut to 32 bits, as past 4 GiB")
            << "smpq 2" << none << 0 << P{8, 4, 0x20} << true << QString();
        QTest::newRow("format 2: archive larger than the file")
            << "smpq 2" << none << 0 << P{8, 4, 0x7FFFFFFF} << false
            << QString("the archive is damaged: it is shorter than its header says");
        QTest::newRow("format 3: HET table beyond the archive")
            << "smpq 3" << none << 0 << P{60, 8, 0x7FFFFFFF} << false
            << QString("the archive is damaged: its tables overlap or are cut short");
        QTest::newRow("format 3: BET table before the HET table")
            << "smpq 3" << none << 0 << P{52, 8, 68} << false
            << QString("the archive is damaged: its tables overlap or are cut short");
        QTest::newRow("format 4: hash table size disagrees with its slots")
            << "smpq 4" << none << 0 << P{68, 8, 64} << false
            << QString("the archive is damaged: its tables overlap or are cut short");
        QTest::newRow("format 4: BET table running over the end")
            << "smpq 4" << none << 0 << P{100, 8, 0x100000} << false
            << QString("the archive is damaged: its tables lie outside the file");
    }

    // Builds the archive, then cuts, patches and puts the prefix in front, in that order. The
    // patches come after the cut so that they win over the table positions it rewrites, and before
    // the prefix so that their offsets still count from the header.
    void headerCheck()
    {
        QFETCH(QString, maker);
        QFETCH(QByteArray, before);
        QFETCH(int, cut);
        QFETCH(QList<quint64>, patches);
        QFETCH(bool, opens);
        QFETCH(QString, why);

        const std::string a = sampleData(2000, 11);
        QFile::remove(path("h.mpq"));
        if (maker == "writer") {
            writeMpq(spath("h.mpq"), {{{"a.txt", a}, {"b.txt", "bee"}}, listOf({{"a.txt", a}, {"b.txt", "bee"}}), 0});
        } else {
            QString dir = path("h-src");
            QDir().mkpath(dir);
            writeBytes(dir + "/a.txt", a);
            writeBytes(dir + "/b.txt", "bee");
            QCOMPARE(
                run("smpq", {"-c", "-q", "-M", maker.section(' ', 1), path("h.mpq"), "a.txt", "b.txt"}, dir).exitCode, 0);
        }
        std::string raw = readBytes(path("h.mpq"));
        // The header must start at byte 0 here, as the patches use their offsets directly as
        // positions in the file.
        QCOMPARE(raw.substr(0, 4), std::string("MPQ\x1A"));
        auto put = [&](std::size_t at, int width, quint64 value) {
            for (int i = 0; i < width; ++i)
                raw[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        };
        auto get32 = [&](std::size_t at) {
            quint32 v = 0;
            for (int i = 3; i >= 0; --i)
                v = v << 8 | static_cast<unsigned char>(raw[at + i]);
            return v;
        };
        if (cut > 0) {
            raw.erase(32, static_cast<std::size_t>(cut));
            // Offsets 16 and 20 hold the positions of the hash table and the block table, which
            // both lie behind the bytes just removed.
            put(16, 4, get32(16) - cut);
            put(20, 4, get32(20) - cut);
        }
        for (int i = 0; i + 2 < patches.size(); i += 3)
            put(patches[i], static_cast<int>(patches[i + 1]), patches[i + 2]);
        writeBytes(path("h.mpq"), before.toStdString() + raw);

        // Asked for the rows that open as well: an accepted archive gives an empty text. A row
        // refused with an empty text is a file in which no archive was found.
        QCOMPARE(QString::fromStdString(MpqDescribeRefusal(spath("h.mpq").c_str(), 0x14)), why);
        for (std::uint32_t flags : {0x14u, 4u}) {
            // Both ways of opening must come to the same verdict on the header.
            MPQHANDLE h = MpqOpenArchiveForUpdate(spath("h.mpq").c_str(), flags, 16);
            QCOMPARE(h != 0, opens);
            if (!h)
                continue;
            // What is let through must also read as made.
            QCOMPARE(entryBytes(h, "a.txt"), a);
            QCOMPARE(entryBytes(h, "b.txt"), std::string("bee"));
            MpqCloseUpdatedArchive(h, 0);
        }
    }

    void bzip2StreamCutShortFailsTheRead()
    {
        // StormLib alone asks the decompressor for more until the stream
        // ends, which a cut stream never does: the read would never return.
        QString dir = path("bz-src");
        QDir().mkpath(dir);
        writeBytes(dir + "/e.bin", sampleData(3000, 6));
        QFile::remove(path("bz.mpq"));
        QCOMPARE(run("smpq", {"-c", "-q", "-M", "1", "-C", "BZIP2", path("bz.mpq"), "e.bin"}, dir).exitCode, 0);
        // One sector: its offset table holds its start and end, after the header.
        std::string raw = readBytes(path("bz.mpq"));
        quint32 end = 0;
        for (int i = 3; i >= 0; --i)
            end = end << 8 | static_cast<unsigned char>(raw[36 + i]);
        // 8 bytes are the offset table and 16 the ones about to be cut, so something of the bzip2
        // stream must be left. Otherwise the sector would be empty, a different case from one that
        // breaks off.
        QVERIFY(end > 8 + 16);
        // Just the recorded end moves; the bytes themselves stay in the file. The read is handed a
        // stream 16 bytes short, while the entry still claims its 3000 bytes.
        end -= 16;
        for (int i = 0; i < 4; ++i)
            raw[36 + i] = static_cast<char>((end >> (8 * i)) & 0xFF);
        writeBytes(path("bz.mpq"), raw);

        MPQHANDLE h = MpqOpenArchiveForUpdate(spath("bz.mpq").c_str(), 0x14, 2048);
        QVERIFY(h != 0);
        QVERIFY_THROWS_EXCEPTION(tovrane::ESFileReadFile, StormExtractFile(h, "e.bin", spath("bz.out"), 0));
        MpqCloseUpdatedArchive(h, 0);
    }

    // An entry stored as it is that claims more bytes than it stores has
    // StormLib hand out bytes it never read, heap memory as it was. Such an
    // entry cannot be read; as the list of names, which StormLib loads while
    // it opens the archive, it refuses the whole archive.
    void plainEntryClaimingMoreThanItStores_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("singleUnit");
        QTest::newRow("list of names, one unit") << "(listfile)" << true;
        QTest::newRow("list of names, in sectors") << "(listfile)" << false;
        QTest::newRow("an entry, one unit") << "b.txt" << true;
        QTest::newRow("an entry, in sectors") << "b.txt" << false;
    }

    void plainEntryClaimingMoreThanItStores()
    {
        QFETCH(QString, entry);
        QFETCH(bool, singleUnit);
        const std::string a = sampleData(2000, 11);
        const std::string archive = spath("claims.mpq");
        const std::vector<MpqEntry> entries = {{"a.txt", a}, {"b.txt", sampleData(300, 12)}};
        writeMpq(archive, {entries, listOf(entries), 0});
        const auto layout = check::inspectArchive(archive.c_str()).layout;
        QVERIFY(layout);
        // Rows of the block table carry no names, so the entry is looked up here, and its row is
        // recognised below by the position of its data.
        const auto block = check::findEntry(archive.c_str(), *layout, entry.toStdString());
        QVERIFY(block);
        editBlockTable(archive, [&](BlockRows& rows) {
            for (std::size_t row = 0; row < rows.size(); row += 4) {
                if (rows[row] != block->pos)
                    continue;
                // A row is four numbers, of which the third is the size once unpacked. The second,
                // the size as stored, stays as it was, so b.txt now claims 10813498 bytes and
                // stores 300.
                rows[row + 2] = 10813498;
                if (singleUnit)
                    rows[row + 3] |= 0x01000000;
            }
        });

        // StormLib reads the list while it opens the archive, so this damage has to be found
        // before the open. For b.txt the archive opens read-only, and just that entry fails.
        if (entry == "(listfile)") {
            QCOMPARE(QString::fromStdString(MpqDescribeRefusal(archive.c_str(), 0x14)),
                     QString("the archive is damaged: its list of names or its attributes cannot be read"));
            QCOMPARE(MpqOpenArchiveForUpdate(archive.c_str(), 0x14, 16), MPQHANDLE(0));
            return;
        }
        MPQHANDLE h = MpqOpenArchiveForUpdate(archive.c_str(), 0x14, 16);
        QVERIFY(h != 0);
        QCOMPARE(entryBytes(h, "b.txt"), std::nullopt);
        // The damage to one entry must not spread: its neighbour still reads whole from the same
        // handle.
        QCOMPARE(entryBytes(h, "a.txt"), a);
        MpqCloseUpdatedArchive(h, 0);
        // Flag 4 asks about opening for changes, which is stricter than reading: an archive with
        // an unreadable entry is refused, and the answer names the entry.
        QCOMPARE(QString::fromStdString(MpqDescribeRefusal(archive.c_str(), 4)),
                 QString("the archive is damaged: its entry b.txt cannot be read"));
    }

    // Looking at an archive again gives what the file holds now: a change
    // that keeps its size, in its block table or its hash table, is seen,
    // and undoing it gives the first answer back.
    void lookingAgainSeesChangesOfTheSameSize()
    {
        const std::vector<MpqEntry> entries = {{"a.txt", sampleData(2000, 11)}, {"b.txt", "bee"}};
        const std::string archive = spath("again.mpq");
        writeMpq(archive, {entries, listOf(entries), 0});
        const std::string original = readBytes(QString::fromStdString(archive));
        const auto layout = check::inspectArchive(archive.c_str()).layout;
        QVERIFY(layout);
        const std::vector<std::uint32_t> hashes = check::readHashTable(archive.c_str(), *layout);
        QVERIFY(!hashes.empty());

        // The claimed size in the first row changes while the file keeps its length, so an earlier
        // answer kept by path and size alone would come back stale.
        editBlockTable(archive, [](BlockRows& rows) { rows[2] = 10813498; });
        const auto edited = check::inspectArchive(archive.c_str()).layout;
        // Both a refusal and a layout with the new size show that the file was looked at again.
        // Only the old size would be wrong.
        QVERIFY(!edited || edited->blocks[0].size != layout->blocks[0].size);

        std::string flipped = original;
        // Starts from the original bytes, so the change to the block table is gone and one bit of
        // the hash table is the sole difference. hashPos counts from the archive header, and
        // mpqPos takes it to a place in the file.
        flipped[layout->mpqPos + layout->hashPos + 5] ^= 0x40;
        writeBytes(QString::fromStdString(archive), flipped);
        QVERIFY(check::readHashTable(archive.c_str(), *layout) != hashes);

        writeBytes(QString::fromStdString(archive), original);
        // With the first bytes back in place the first answer must come back too, not the one for
        // the flipped table.
        QCOMPARE(check::readHashTable(archive.c_str(), *layout), hashes);
        const auto again = check::inspectArchive(archive.c_str()).layout;
        QVERIFY(again);
        QCOMPARE(again->blocks[0].size, layout->blocks[0].size);
    }

    void damagedHashedTablesAreNotRead_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("format 3") << "3";
        QTest::newRow("format 4") << "4";
    }

    void damagedHashedTablesAreNotRead()
    {
        // StormLib stops the program on an assertion while parsing a BET table
        // damaged like this; a read-only open has it read the classic tables,
        // which list the same entries.
        QFETCH(QString, format);
        QString dir = path("bet-src");
        QDir().mkpath(dir);
        writeBytes(dir + "/a.txt", sampleData(2000, 12));
        writeBytes(dir + "/b.txt", "bee");
        QFile::remove(path("bet.mpq"));
        QCOMPARE(run("smpq", {"-c", "-q", "-M", format, path("bet.mpq"), "a.txt", "b.txt"}, dir).exitCode, 0);
        std::string raw = readBytes(path("bet.mpq"));
        // The header holds the position of the BET table in 8 bytes at offset 52, lowest byte
        // first, so the loop starts from the highest.
        quint64 bet = 0;
        for (int i = 7; i >= 0; --i)
            bet = bet << 8 | static_cast<unsigned char>(raw[52 + i]);
        // A position of 0 would mean that smpq wrote no such table, and the test would then damage
        // the header instead.
        QVERIFY(bet > 0 && bet + 28 < raw.size());
        for (quint64 i = bet + 20; i < bet + 28; ++i)
            raw[i] = static_cast<char>(raw[i] ^ 0xFF);
        writeBytes(path("bet.mpq"), raw);

        MPQHANDLE h = MpqOpenArchiveForUpdate(spath("bet.mpq").c_str(), 0x14, 2048);
        QVERIFY(h != 0);
        // Both entries must read whole although the BET table is damaged, which shows that the
        // classic tables were used in its place.
        QCOMPARE(entryBytes(h, "a.txt"), sampleData(2000, 12));
        QCOMPARE(entryBytes(h, "b.txt"), std::string("bee"));
        MpqCloseUpdatedArchive(h, 0);
    }
};

// Runs the slots without a display. The class is defined in this source file, so the moc output
// has to be included after it for its signal and slot tables to be built.
QTEST_GUILESS_MAIN(ArchiveTest)
#include "test_archive.moc"
