// The files kept beside a target as every version of the tool wrote them
// (tests/fixtures/formats) are read by the current readers, and what the
// current writers write is byte for byte the newest version's file.

#include "ArchiveRead.h"
#include "Hex.h"
#include "Journal.h"
#include "PatchProgress.h"
#include "RecordFolderNames.h"
#include "RecordMetadata.h"
#include "Reversal.h"
#include "Seal.h"
#include "StateLine.h"
#include "TestArchives.h"
#include "TestFiles.h"
#include "UndoRun.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace testsupport;

namespace {

// FORMAT_FIXTURES has to be a string literal set by the build, as it is joined with the slash at
// compile time. The file is read as bytes, so comparisons with written text are exact.
std::string fixture(const char* name)
{
    return readBytes(QStringLiteral(FORMAT_FIXTURES "/") + name);
}

// The fixtures' target: one file, a format-1 archive of 4096 bytes whose
// change in place made it 6144.
constexpr std::uint64_t Device = 2049, Inode = 1311234;
// Both headers are 64 hex digits, so 32 bytes each; a reversal demands two headers of one length.
// The result is dereferenced unchecked while the program starts, so the digits must be valid.
const std::string OldHeader = *tovrane::unhexBytes("4d50511a200000000010000000000300200e0000200f00001000000002000000");
const std::string NewHeader = *tovrane::unhexBytes("4d50511a20000000001800000000030020160000201700001000000003000000");

// The run the record fixtures describe: it added one name and replaced
// another of the target's.
const std::string Unit = "a new unit\n", ModReadme = "the mod's readme\n", OwnReadme = "the game's own readme\n";
// Gives the checksum in the form the records use: the tests compare it with parsed digests and
// also paste it into a record's text line.
std::string digestOf(const std::string& bytes)
{
    tovrane::Checksum sum;
    sum.add(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return sum.digest();
}

} // namespace

// Each format has a test of what is read, checked against the constants above, and a table of
// texts that must be refused with an exact message. The constants repeat what the fixture files
// hold, so the two can only change together.
class FormatsTest : public QObject {
    Q_OBJECT

private slots:
    void journals_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("namesChange");
        // An early journal is accepted, not refused, but yields no change to act on: the parse
        // succeeds with an empty optional inside.
        QTest::newRow("version 1 without the file's identity") << "journal-1-early.txt" << false;
        QTest::newRow("version 1") << "journal-1.txt" << true;
        QTest::newRow("version 2") << "journal-2.txt" << true;
    }

    void journals()
    {
        QFETCH(QString, file);
        QFETCH(bool, namesChange);
        // Two layers answer two questions: Parsed says whether the text was readable at all, the
        // optional within whether it names a change. Hence the double access (*journal)-> further
        // down.
        const tovrane::Parsed<std::optional<tovrane::AppendJournal>> journal = tovrane::parseJournal(
            fixture(file.toUtf8().constData()));
        QVERIFY2(journal, journal.refusal().c_str());
        QCOMPARE(journal->has_value(), namesChange);
        // The early file ends here; reading fields through an empty optional would be undefined.
        if (!namesChange)
            return;
        QCOMPARE((*journal)->device, Device);
        QCOMPARE((*journal)->inode, Inode);
        QCOMPARE((*journal)->oldSize, std::uint64_t(4096));
        QCOMPARE((*journal)->headerPos, std::uint64_t(0));
        QCOMPARE((*journal)->oldHeader, OldHeader);
    }

    void journalWrittenAsTheNewestVersion()
    {
        QCOMPARE(tovrane::journalText({Device, Inode, 4096, 0, OldHeader}), fixture("journal-2.txt"));
        // Raising the version makes this fail, a sign that the fixture compared above is no longer
        // the newest and a new one has to be added beside the old.
        QCOMPARE(tovrane::JournalVersion, 2);
    }

    void journalRefusals_data()
    {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<std::string>("refusal");
        // A single flipped bit leaves the length as it was, and the text might still parse, so the
        // checksum has to be what refuses it.
        std::string flipped = fixture("journal-2.txt");
        flipped[30] ^= 1;
        QTest::newRow("a damaged byte") << flipped << std::string("its checksum does not hold");
        // sealed() adds a checksum that holds, so the refusal can only come from the version line.
        // The rows below use it for the same reason.
        QTest::newRow("a later version") << tovrane::sealed("mpqtovrane journal 3\n2049 1311234 4096 0 4d50\n")
                                         << std::string("it is no journal of a known version");
        // Only device, inode and old size are given; the header's position and its bytes are
        // missing.
        QTest::newRow("fields cut short") << tovrane::sealed("mpqtovrane journal 2\n2049 1311234 4096\n")
                                          << std::string("its fields are not a journal's");
        QTest::newRow("an empty header") << tovrane::sealed("mpqtovrane journal 2\n2049 1311234 4096 0 zz\n")
                                         << std::string("its fields are not a journal's");
    }

    void journalRefusals()
    {
        QFETCH(std::string, text);
        QFETCH(std::string, refusal);
        const auto journal = tovrane::parseJournal(text);
        QVERIFY(!journal);
        QCOMPARE(journal.refusal(), refusal);
    }

    void stateFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("header");
        QTest::newRow("version 1, a file") << "state-1-file.txt" << false;
        QTest::newRow("version 1, a header") << "state-1-header.txt" << true;
        QTest::newRow("version 2, a file") << "state-2-file.txt" << false;
        QTest::newRow("version 2, a header") << "state-2-header.txt" << true;
    }

    void stateFiles()
    {
        QFETCH(QString, file);
        QFETCH(bool, header);
        const std::string text = fixture(file.toUtf8().constData());
        // Reading takes two steps: parseStateFile() checks the file and hands out its one line,
        // then parseStateLine() takes the fields from that line. stateLine() and stateFileText()
        // go the same way back.
        const tovrane::Parsed<std::string> line = tovrane::parseStateFile(text);
        QVERIFY2(line, line.refusal().c_str());
        const tovrane::Parsed<tovrane::StateLine> state = tovrane::parseStateLine(*line);
        QVERIFY2(state, state.refusal().c_str());
        QCOMPARE(state->kind, header ? tovrane::StateLine::Kind::Header : tovrane::StateLine::Kind::File);
        QCOMPARE(state->device, Device);
        QCOMPARE(state->index, Inode);
        // Only a state of the header kind carries a position and bytes. They are those of the
        // changed archive, so they are compared with NewHeader rather than OldHeader.
        if (header) {
            QCOMPARE(state->headerPos, std::uint64_t(0));
            QCOMPARE(state->header, NewHeader);
        }
        // The newest version's file is what the writer writes today.
        if (file.startsWith("state-2"))
            QCOMPARE(tovrane::stateFileText(tovrane::stateLine(*state)), text);
    }

    void stateRefusals_data()
    {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<std::string>("refusal");
        // A number cut short is still a number: 13 could pass for a whole inode. The file is
        // therefore refused as a whole before its fields are looked at.
        QTest::newRow("version 1 cut short") << std::string("file 2049 13") << std::string("its checksum does not hold");
        // The seal holds here, so the refusal is about the contents: a state file carries exactly
        // one line, and that line may not be empty either, as the next row shows.
        QTest::newRow("two lines sealed")
            << tovrane::sealed("file 1 2\nfile 3 4\n") << std::string("it holds no single line");
        QTest::newRow("an empty line sealed") << tovrane::sealed("\n") << std::string("it holds no single line");
    }

    void stateRefusals()
    {
        QFETCH(std::string, text);
        QFETCH(std::string, refusal);
        const auto line = tovrane::parseStateFile(text);
        QVERIFY(!line);
        QCOMPARE(line.refusal(), refusal);
    }

    void stateLineRefusals_data()
    {
        // These texts go straight to the line parser, so they need neither a seal nor a line end.
        QTest::addColumn<std::string>("line");
        QTest::addColumn<std::string>("refusal");
        QTest::newRow("no identity") << std::string("file 2049") << std::string("it names no file");
        QTest::newRow("an unknown kind") << std::string("folder 1 2")
                                         << std::string("it names no known kind of state: folder");
        QTest::newRow("no header") << std::string("header 1 2 0") << std::string("it names no header");
        // 4D50 stands for the same bytes as 4d50, yet only lower-case digits are accepted.
        QTest::newRow("upper-case hex") << std::string("header 1 2 0 4D50") << std::string("its header is not hex bytes");
    }

    void stateLineRefusals()
    {
        QFETCH(std::string, line);
        QFETCH(std::string, refusal);
        const auto state = tovrane::parseStateLine(line);
        QVERIFY(!state);
        QCOMPARE(state.refusal(), refusal);
    }

    void reversal()
    {
        const std::string text = fixture("reverse-1.txt");
        // A reversal is kept in the same kind of one-line file as a state, so parseStateFile() and
        // stateFileText() serve both; only the line inside is read by another parser.
        const tovrane::Parsed<std::string> line = tovrane::parseStateFile(text);
        QVERIFY2(line, line.refusal().c_str());
        const tovrane::Parsed<tovrane::Reversal> r = tovrane::parseReversal(*line);
        QVERIFY2(r, r.refusal().c_str());
        // The part called before holds the same fields as a journal, describing the archive as it
        // was; the new size and header follow it.
        QCOMPARE(r->before.device, Device);
        QCOMPARE(r->before.inode, Inode);
        QCOMPARE(r->before.oldSize, std::uint64_t(4096));
        QCOMPARE(r->before.headerPos, std::uint64_t(0));
        QCOMPARE(r->before.oldHeader, OldHeader);
        QCOMPARE(r->newSize, std::uint64_t(6144));
        QCOMPARE(r->newHeader, NewHeader);
        QCOMPARE(tovrane::stateFileText(tovrane::reversalLine(*r)), text);
    }

    void reversalRefusals_data()
    {
        QTest::addColumn<std::string>("line");
        QTest::addColumn<std::string>("refusal");
        QTest::newRow("another word") << std::string("forward 1 2 4096 0 4d50 6144 4d51")
                                      << std::string("it is no reversal line");
        // 4d50 is two bytes and 4d only one.
        QTest::newRow("headers of two lengths")
            << std::string("reverse 1 2 4096 0 4d50 6144 4d") << std::string("its headers are not two of one length");
        // The old size of 8192 is larger than the new one of 6144, while the old archive has to
        // fit within the new.
        QTest::newRow("an old size past the new")
            << std::string("reverse 1 2 8192 0 4d50 6144 4d51") << std::string("its sizes do not hold the old archive");
    }

    void reversalRefusals()
    {
        QFETCH(std::string, line);
        QFETCH(std::string, refusal);
        const auto r = tovrane::parseReversal(line);
        QVERIFY(!r);
        QCOMPARE(r.refusal(), refusal);
    }

    void records_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("time");
        QTest::addColumn<bool>("originalsChecked");
        QTest::addColumn<int>("locale");
        QTest::newRow("version 1") << "record-1.txt" << qint64(1765843200) << false << 0;
        QTest::newRow("version 2") << "record-2.txt" << qint64(1765879200) << true << 0;
        // A language other than 0 shows that the number is read for added, replaced and installed
        // names alike and is written back.
        QTest::newRow("version 2 with languages") << "record-2-locales.txt" << qint64(1765890000) << true << 1031;
    }

    void records()
    {
        QFETCH(QString, file);
        QFETCH(qint64, time);
        QFETCH(bool, originalsChecked);
        QFETCH(int, locale);
        const std::string text = fixture(file.toUtf8().constData());
        const tovrane::Parsed<tovrane::RecordMetadata> r = tovrane::parseRecordMetadata(text);
        QVERIFY2(r, r.refusal().c_str());
        // The title has blanks and a percent sign, which is also the escape character of these
        // files, so it tests the unescaping as well.
        QCOMPARE(r->title, std::string("A Mod of 50%"));
        QCOMPARE(r->package, std::string("a-mod.mpq"));
        QCOMPARE(r->time, std::int64_t(time));
        const auto copy = [&](const char* name) { return tovrane::EntryName{name, std::uint16_t(locale)}; };
        QVERIFY(r->added == std::vector{copy("mods\\new unit.txt")});
        QVERIFY(r->replaced == std::vector{copy("readme.txt")});
        // The checks below go by position: the added name comes first, the replaced one second.
        QCOMPARE(r->installed.size(), std::size_t(2));
        QCOMPARE(r->installed[0].name, std::string("mods\\new unit.txt"));
        QCOMPARE(r->installed[0].size, std::uint32_t(Unit.size()));
        QCOMPARE(r->installed[0].digests, std::vector{digestOf(Unit)});
        QCOMPARE(r->installed[1].name, std::string("readme.txt"));
        QCOMPARE(r->installed[1].size, std::uint32_t(ModReadme.size()));
        QCOMPARE(r->installed[1].digests, std::vector{digestOf(ModReadme)});
        QCOMPARE(int(r->installed[1].locale), locale);
        // A version 1 record has no checksums of originals, so its list is empty. In version 2
        // there is one for each replaced name.
        QCOMPARE(r->originalDigests, originalsChecked ? std::vector{digestOf(OwnReadme)} : std::vector<std::string>{});
        // What a version 2 file holds, today's writer writes byte for byte.
        if (originalsChecked)
            QCOMPARE(tovrane::recordMetadataText(*r), text);
    }

    void recordRefusals_data()
    {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<std::string>("refusal");
        // Version 1 has no seal, so the rows can simply append a line to its text. Version 2 is
        // unsealed first, as changing it under its old checksum would give only the checksum
        // refusal.
        const std::string v1 = fixture("record-1.txt");
        const std::string v2 = *tovrane::unsealed(fixture("record-2.txt"));
        // The counts in the message agree, 1 and 1, and still it is refused: a version 1 record
        // may hold no such checksum at all.
        QTest::newRow("version 1 with an original's checksum") << v1 + "original " + digestOf(OwnReadme)
                + "\n" << std::string("it holds 1 checksums of originals for 1 replaced names");
        QTest::newRow("version 2 unsealed") << v2 << std::string("its checksum does not hold");
        // Everything from the first "original " on is cut off and the rest sealed anew, so the
        // checksum holds and the count of 0 against 1 is what gets refused.
        QTest::newRow("version 2 without its originals' checksums")
            << tovrane::sealed(v2.substr(0, v2.find("original ")))
            << std::string("it holds 0 checksums of originals for 1 replaced names");
        QTest::newRow("a later version") << tovrane::sealed("mpqtovrane undo record 3\n")
                                         << std::string("it is no undo record of a known version");
        // An escape needs two hex digits after the percent sign, and here the word ends after one.
        QTest::newRow("a cut escape") << v1 + "added x%2\n" << std::string("a word does not unescape: x%2");
        // Languages are kept in 16 bits, where 65536 would wrap to 0 and silently name another
        // language.
        QTest::newRow("a language past 65535") << v1 + "added@65536 x\n"
                                               << std::string("a language is no number below 65536: added@65536");
        QTest::newRow("an installed copy without a checksum") << v1
                + "installed x 3\n" << std::string("an installed entry has no checksum: installed x 3");
    }

    void recordRefusals()
    {
        QFETCH(std::string, text);
        QFETCH(std::string, refusal);
        const auto r = tovrane::parseRecordMetadata(text);
        QVERIFY(!r);
        QCOMPARE(r.refusal(), refusal);
    }

    void folderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("number");
        QTest::newRow("as written") << "00000001.record" << qint64(1);
        QTest::newRow("past eight digits") << "123456789.record" << qint64(123456789);
        QTest::newRow("eighteen digits") << "999999999999999999.record" << qint64(999999999999999999);
        // The limit is on the digits, not the value: this number would fit into 64 bits, but names
        // of more than eighteen digits are not taken.
        QTest::newRow("nineteen digits") << "1000000000000000000.record" << qint64(-1);
        QTest::newRow("not only digits") << "0000000a.record" << qint64(-1);
        // The digits are fine, but the suffix is not that of the kind asked for, so the name gives
        // no number.
        QTest::newRow("another kind") << "00000001.pending" << qint64(-1);
        QTest::newRow("no number") << ".record" << qint64(-1);
    }

    void folderNames()
    {
        QFETCH(QString, name);
        QFETCH(qint64, number);
        const std::optional<std::uint64_t> read = tovrane::numberOf(name.toStdString(), tovrane::recordfile::Record);
        // A row's -1 stands for "no number"; it is never compared as a value, since the number
        // read is unsigned.
        QCOMPARE(read.has_value(), number >= 0);
        if (read)
            QCOMPARE(*read, std::uint64_t(number));
        // Numbers are padded with zeros to eight digits, and longer ones are written in full: 1
        // gives 00000001, 123456789 keeps its nine digits.
        QCOMPARE(tovrane::numberedPath("f", 1, tovrane::recordfile::Record), std::string("f/00000001.record"));
        QCOMPARE(tovrane::numberedPath("f", 123456789, tovrane::recordfile::Undoing), std::string("f/123456789.undoing"));
        QCOMPARE(tovrane::undoFolder("game/patch_rt.mpq"), std::string("game/patch_rt.mpq.undo"));
    }

    // A record of each version beside the target it describes is undone:
    // the original comes back and the added name goes.
    void olderRecordsUndone_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("version 1") << "record-1.txt";
        QTest::newRow("version 2") << "record-2.txt";
    }

    void olderRecordsUndone()
    {
        QFETCH(QString, file);
        const QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string target = dir.filePath("target.mpq").toStdString();
        // The target is built as the run left it: the added name is there and readme.txt holds the
        // mod's text. The original exists only in the record written below.
        const std::vector<MpqEntry> patched = {{"mods\\new unit.txt", Unit}, {"readme.txt", ModReadme}};
        writeMpq(target, {patched, listOf(patched), 16});
        const std::string folder = tovrane::undoFolder(target);
        QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
        // The undo folder is the one derived from the target's own path, and this is the only
        // record in it, so it is the last run that undoLastRun() takes back.
        const std::string record = tovrane::numberedPath(folder, 1, tovrane::recordfile::Record);
        // The record is itself an archive: the metadata text as one entry and the original
        // contents beside it. Number 0 belongs to the first replaced name, readme.txt.
        writeMpq(record,
                 {{{tovrane::RecordMetadataEntry, fixture(file.toUtf8().constData())},
                   {tovrane::originalEntryName(0), OwnReadme}},
                  std::nullopt,
                  16});

        tovrane::NoProgress progress;
        const tovrane::UndoRecord undone = tovrane::undoLastRun(tovrane::ChangeOptions{target}, progress);
        QCOMPARE(undone.title, std::string("A Mod of 50%"));
        QCOMPARE(readEntry(target, "readme.txt"), std::optional(OwnReadme));
        // An empty optional means that the name is gone, which is not the same as a file left with
        // no contents.
        QCOMPARE(readEntry(target, "mods\\new unit.txt"), std::optional<std::string>());
        // Undoing the only record also removes the folder that held it.
        QVERIFY(!QFileInfo::exists(QString::fromStdString(folder)));
    }
};

// The test class is declared in this source and uses Q_OBJECT, so its generated moc code is
// included below, after the class is complete.
QTEST_GUILESS_MAIN(FormatsTest)
#include "test_formats.moc"
