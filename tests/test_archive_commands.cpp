// list, extract, info and verify of any archive, run as an author runs
// them: on archives of every format that smpq and StormLib write
// (independent writers), on localized, signed and damaged ones, and on
// archives whose names are written to reach outside the folder they are
// extracted into.

#include "GameArchives.h"
#include "ProtectedLayouts.h"
#include "TestArchives.h"
#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace testsupport;

namespace {

ProcessResult pack(const QStringList& args, const QString& dir)
{
    return run(PACK_TOOL, args, dir);
}

// The mod tree smpq packs: text that compresses, over several sectors of
// every format's size.
const std::vector<std::pair<QString, std::string>> SmpqTree = {
    {"units/human/footman.txt", sampleData(40000, 1)},
    {"war3map.j", sampleData(3000, 2)},
};

struct SmpqArchive {
    int format = 1;
    QStringList options;
};

// Every file the folder holds, links included, by path from it.
QStringList filesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace

class ArchiveCommandsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    QString path(const QString& name) const { return tmp->filePath(name); }

    // An archive of SmpqTree written by smpq in tmp.
    QString smpqArchive(const QString& name, int format, const QStringList& options)
    {
        QStringList files;
        for (const auto& [file, data] : SmpqTree) {
            QDir().mkpath(QFileInfo(path("tree/" + file)).path());
            writeBytes(path("tree/" + file), data);
            files << file;
        }
        const ProcessResult r = run(
            "smpq", QStringList{"-c", "-q", "-M", QString::number(format)} + options + QStringList{"../" + name} + files,
            path("tree"));
        if (r.exitCode != 0 || !fileExists(path(name)))
            qWarning("smpq failed: %s", r.err.constData());
        return name;
    }

    QJsonObject json(const QStringList& args, int expectedExit = 0)
    {
        const ProcessResult r = pack(args, tmp->path());
        if (r.exitCode != expectedExit)
            qWarning("exit %d: %s", r.exitCode, r.err.constData());
        const QJsonDocument doc = QJsonDocument::fromJson(r.out);
        return doc.object();
    }

    static QJsonObject entryNamed(const QJsonObject& listing, const QString& name)
    {
        for (const QJsonValue& e : listing["entries"].toArray())
            if (e.toObject()["name"].toString() == name)
                return e.toObject();
        return {};
    }

    // Flips one byte of the entry's stored bytes, at offset from their start.
    void damage(const QString& archive, const QString& entry, qint64 offset)
    {
        const QJsonObject e = entryNamed(json({"list", archive, "--json"}), entry);
        QVERIFY(!e.isEmpty());
        QFile f(path(archive));
        QVERIFY(f.open(QIODevice::ReadWrite));
        const qint64 at = e["offset"].toInteger() + offset;
        QVERIFY(f.seek(at));
        char byte = 0;
        QVERIFY(f.getChar(&byte));
        QVERIFY(f.seek(at));
        QVERIFY(f.putChar(static_cast<char>(byte ^ 0x5A)));
    }

private slots:
    void init() { tmp = std::make_unique<QTemporaryDir>(); }

    // Every format, written by smpq with a list file and by StormLib
    // without one: the listing names what it can, info reads the format,
    // verify holds, and extract gives back the files as they were.
    void everyFormat_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("listFile");
        for (int format = 1; format <= 4; ++format) {
            QTest::addRow("format %d", format) << format << true;
            QTest::addRow("format %d without a list file", format) << format << false;
        }
    }
    void everyFormat()
    {
        QFETCH(int, format);
        QFETCH(bool, listFile);
        QString archive = "a.mpq";
        if (listFile) {
            smpqArchive(archive, format, {});
        } else {
            GameArchiveKind kind{"no list", format, ListKind::None};
            writeGameArchive(path(archive).toStdString(), kind);
        }

        const QJsonObject facts = json({"info", archive, "--json"});
        QCOMPARE(facts["format"].toInt(), format);
        QCOMPARE(facts["listFile"].toBool(), listFile);
        QCOMPARE(facts["attributes"].toBool(), true);
        QCOMPARE(facts["hashedTables"].toBool(), format >= 3);
        QCOMPARE(facts["compression"].toString(), "zlib");

        const QJsonObject listing = json({"list", archive, "--json"});
        const QJsonObject footman = entryNamed(listing, "units\\human\\footman.txt");
        if (listFile) {
            QCOMPARE(facts["sectorSize"].toInt(), format <= 2 ? 4096 : 16384);
            QCOMPARE(footman["size"].toInt(), 40000);
            QCOMPARE(footman["compression"].toString(), "zlib");
            QVERIFY(footman["compressedSize"].toInt() < 40000);
            QCOMPARE(listing["unnamed"].toInt(), 0);
        } else {
            QVERIFY(listing["unnamed"].toInt() >= 8);
            const QJsonObject first = listing["entries"].toArray()[0].toObject();
            QVERIFY(first["name"].isNull());
            const ProcessResult text = pack({"list", archive}, tmp->path());
            QVERIFY2(text.out.contains("unnamed entry " + QByteArray::number(first["index"].toInt())),
                     text.out.constData());
        }

        // StormLib 9.22 cannot read back the LZMA entry it wrote for
        // formats 2 and later; that entry, and only it, fails.
        const bool lzma = !listFile && format >= 2;
        const QJsonObject verified = json({"verify", archive, "--json"}, lzma ? 1 : 0);
        QCOMPARE(verified["failed"].toInt(), lzma ? 1 : 0);
        for (const QJsonValue& v : verified["entries"].toArray())
            if (!v.toObject()["failure"].isNull())
                QVERIFY(v.toObject()["failure"].toString().startsWith("its LZMA data does not decompress"));

        const ProcessResult extracted = pack({"extract", archive, "-o", "out"}, tmp->path());
        QCOMPARE(extracted.exitCode, 0);
        if (listFile) {
            for (const auto& [file, data] : SmpqTree)
                QCOMPARE(readBytes(path("out/" + file)), data);
        } else {
            QVERIFY2(extracted.out.contains("skipped"), extracted.out.constData());
            for (const QString& file : filesUnder(path("out")))
                QVERIFY2(file.startsWith('('), qPrintable(file));
        }
    }

    // Each way smpq stores an entry is named as authors name it, with the
    // flags beside it.
    void storageIsNamed_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("compression");
        QTest::addColumn<QStringList>("flags");
        QTest::newRow("none") << 1 << QStringList{"-C", "none"} << "none" << QStringList{};
        QTest::newRow("implode") << 1 << QStringList{"-C", "IMPLODE"} << "implode" << QStringList{};
        QTest::newRow("PKWARE") << 1 << QStringList{"-C", "PKWARE"} << "PKWARE" << QStringList{};
        QTest::newRow("bzip2") << 2 << QStringList{"-C", "BZIP2"} << "bzip2" << QStringList{};
        QTest::newRow("LZMA") << 2 << QStringList{"-C", "LZMA"} << "LZMA" << QStringList{};
        QTest::newRow("encrypted, fix-key")
            << 1 << QStringList{"-E", "-F"} << "zlib" << QStringList{"encrypted", "fix-key"};
        QTest::newRow("single unit") << 1 << QStringList{"-U"} << "zlib" << QStringList{"single unit"};
        QTest::newRow("sector CRC") << 1 << QStringList{"-S"} << "zlib" << QStringList{"sector CRC"};
    }
    void storageIsNamed()
    {
        QFETCH(int, format);
        QFETCH(QStringList, options);
        QFETCH(QString, compression);
        QFETCH(QStringList, flags);
        const QString archive = smpqArchive("a.mpq", format, options);
        const QJsonObject footman = entryNamed(json({"list", archive, "--json"}), "units\\human\\footman.txt");
        QCOMPARE(footman["compression"].toString(), compression);
        QStringList got;
        for (const QJsonValue& flag : footman["flags"].toArray())
            got << flag.toString();
        QCOMPARE(got, flags);
    }

    // Copies of one name in several languages are listed each with its
    // language, as the tool names languages; extract takes the copy asked
    // for, and says which others there are.
    void localizedNames()
    {
        GameArchiveKind kind{"localized"};
        kind.locales = true;
        writeGameArchive(path("loc.mpq").toStdString(), kind);
        const QJsonObject listing = json({"list", "loc.mpq", "--json"});
        QStringList copies;
        for (const QJsonValue& v : listing["entries"].toArray()) {
            const QJsonObject e = v.toObject();
            if (e["name"] == "units\\a.txt" || e["name"] == "rez\\stat.tbl")
                copies << e["name"].toString() + " " + (e["language"].isNull() ? "neutral" : e["language"].toString());
        }
        copies.sort();
        QCOMPARE(copies,
                 QStringList({"rez\\stat.tbl French (0x40c)", "rez\\stat.tbl German (0x407)",
                              "units\\a.txt German (0x407)", "units\\a.txt neutral"}));
        // Sounds are lossy: their attributes cannot check them, and they do not fail.
        const ProcessResult verified = pack({"verify", "loc.mpq"}, tmp->path());
        QCOMPARE(verified.exitCode, 0);
        QVERIFY2(verified.out.contains("2 sounds are stored with ADPCM"), verified.out.constData());

        const ProcessResult german = pack({"extract", "loc.mpq", "units\\a.txt", "-o", "de", "--locale", "0x407"},
                                          tmp->path());
        QCOMPARE(german.exitCode, 0);
        for (const LocalizedEntry& e : localizedEntries())
            if (e.name == "units\\a.txt" && e.locale == 0x407)
                QCOMPARE(readBytes(path("de/units/a.txt")), e.data);
        QVERIFY2(german.out.contains("extracted the German (0x407) copy; also held for neutral"), german.out.constData());
        QCOMPARE(pack({"extract", "loc.mpq", "-o", "x", "--locale", "German"}, tmp->path()).exitCode, 2);
    }

    // A weak signature is told and checked; a byte changed anywhere after
    // signing breaks it, and verify says so.
    void signedArchive()
    {
        GameArchiveKind kind{"signed"};
        kind.weakSignature = true;
        const std::vector<GameEntry> entries = writeGameArchive(path("s.mpq").toStdString(), kind);
        QCOMPARE(json({"info", "s.mpq", "--json"})["signature"].toString(), "weak");
        QCOMPARE(json({"info", "s.mpq", "--json"})["change"].toString(), "copy");
        QCOMPARE(json({"verify", "s.mpq", "--json"})["signature"].toString(), "weak, holds");

        damage("s.mpq", QString::fromStdString(entries.front().name), 0);
        const ProcessResult broken = pack({"verify", "s.mpq"}, tmp->path());
        QCOMPARE(broken.exitCode, 1);
        QVERIFY2(broken.out.contains("signature: weak, does not hold"), broken.out.constData());
    }

    // A byte flipped inside a compressed sector: verify names the entry
    // and why, by the sector checksums where the entry has them and by the
    // attributes or the decompression where not; extract fails on it and
    // leaves no file of its name.
    void damagedSector_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("why");
        QTest::newRow("sector checksums") << QStringList{"-S"} << "a sector's checksum does not match its bytes";
        QTest::newRow("decompression") << QStringList{} << "its data does not decompress: it is damaged";
    }
    void damagedSector()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, why);
        const QString archive = smpqArchive("d.mpq", 1, options);
        // Inside the second sector, behind the offset table.
        damage(archive, "units\\human\\footman.txt", 200);
        const ProcessResult r = pack({"verify", archive}, tmp->path());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.out.contains("fails     units\\human\\footman.txt: "), r.out.constData());
        QVERIFY2(r.out.contains(why.toUtf8()), r.out.constData());
        QVERIFY2(!r.out.contains("fails     war3map.j"), r.out.constData());
        const QJsonObject report = json({"verify", archive, "--json"}, 1);
        QCOMPARE(report["failed"].toInt(), 1);
        QCOMPARE(report["verified"].toBool(), false);

        const ProcessResult extracted = pack({"extract", archive, "-o", "out"}, tmp->path());
        QCOMPARE(extracted.exitCode, 1);
        QVERIFY2(extracted.err.contains("failed units\\human\\footman.txt"), extracted.err.constData());
        QVERIFY(!QFileInfo::exists(path("out/units/human/footman.txt")));
        QCOMPARE(filesUnder(path("out")),
                 QStringList({"(attributes)", "(listfile)", "units", "units/human", "war3map.j"}));
    }

    // Names written to reach outside the folder are refused, each named in
    // the message, and nothing appears anywhere but in the folder.
    void hostileNames()
    {
        const std::vector<std::string> hostile = {"..\\evil.txt", "C:\\x.txt", "\\abs.txt", "a\\..\\..\\b", "/etc/evil",
                                                  "a\\/b.txt",    "con",       "aux.txt",   "sub\\nul.c",   "trail.",
                                                  "ok\\..",       "../up.txt", "x:stream"};
        std::vector<MpqEntry> entries = {{"ok\\good.txt", "fine"}};
        for (const std::string& name : hostile)
            entries.push_back({name, "hostile " + name});
        writeMpq(path("h.mpq").toStdString(), {entries, listOf(entries)});
        QDir().mkpath(path("work"));
        const QStringList before = filesUnder(tmp->path());

        const ProcessResult r = pack({"extract", "../h.mpq", "-o", "out"}, path("work"));
        QCOMPARE(r.exitCode, 1);
        for (const std::string& name : hostile)
            QVERIFY2(r.err.contains(("refused " + name + ": ").c_str()), (name + "\n" + r.err.toStdString()).c_str());
        QCOMPARE(readBytes(path("work/out/ok/good.txt")), std::string("fine"));
        QCOMPARE(filesUnder(path("work/out")), QStringList({"(listfile)", "ok", "ok/good.txt"}));
        QStringList after = filesUnder(tmp->path());
        after.removeAll("work/out");
        after.removeAll("work/out/(listfile)");
        after.removeAll("work/out/ok");
        after.removeAll("work/out/ok/good.txt");
        QCOMPARE(after, before);
    }

    // A link that already stands in the folder is never followed out of it,
    // neither as a folder nor as the file's own name.
    void linksInTheFolderStayUnfollowed()
    {
        const std::vector<MpqEntry> entries = {{"link\\x.txt", "through a folder link"},
                                               {"file.txt", "over a file link"}};
        writeMpq(path("l.mpq").toStdString(), {entries, listOf(entries)});
        QDir().mkpath(path("out"));
        QDir().mkpath(path("outside"));
        writeBytes(path("outside/file.txt"), "kept");
        QVERIFY(QFile::link(path("outside"), path("out/link")));
        QVERIFY(QFile::link(path("outside/file.txt"), path("out/file.txt")));

        const ProcessResult r = pack({"extract", "l.mpq", "-o", "out"}, tmp->path());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("failed link\\x.txt: ") && r.err.contains("is a link, and extraction follows none"),
                 r.err.constData());
        QCOMPARE(filesUnder(path("outside")), QStringList({"file.txt"}));
        QCOMPARE(readBytes(path("outside/file.txt")), std::string("kept"));
        // The link at the file's name is replaced, not written through.
        QCOMPARE(readBytes(path("out/file.txt")), std::string("over a file link"));
        QVERIFY(!QFileInfo(path("out/file.txt")).isSymLink());
    }

    // Named entries: those asked for, in any letter case, and one the list
    // does not name but the archive holds; a name it does not hold fails.
    void namedEntries()
    {
        MpqLayout unlisted;
        unlisted.entries = {{"units\\human\\footman.txt", "footman"}, {"war3map.j", "script"}};
        writeMpq(path("a.mpq").toStdString(), unlisted);
        const ProcessResult r = pack({"extract", "a.mpq", "UNITS\\HUMAN\\FOOTMAN.TXT", "missing.txt", "-o", "out"},
                                     tmp->path());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("not in the archive: missing.txt"), r.err.constData());
        QCOMPARE(filesUnder(path("out")), QStringList({"UNITS", "UNITS/HUMAN", "UNITS/HUMAN/FOOTMAN.TXT"}));
        QCOMPARE(readBytes(path("out/UNITS/HUMAN/FOOTMAN.TXT")), std::string("footman"));
        QCOMPARE(pack({"extract", "a.mpq"}, tmp->path()).exitCode, 2);
    }

    // A package lists what a run installs, as before; --all lists the whole
    // archive, its settings and list file too.
    void packageListing()
    {
        QDir().mkpath(path("mod/units"));
        writeBytes(path("mod/units/a.txt"), sampleData(5000, 3));
        writeBytes(path("settings.ini"), "[Tovrane]\r\nTitle=T\r\n");
        QCOMPARE(pack({"build", "mod", "--settings", "settings.ini", "-o", "p.mpq"}, tmp->path()).exitCode, 0);
        const QJsonObject installs = json({"list", "p.mpq", "--json"});
        QCOMPARE(installs["count"].toInt(), 1);
        QVERIFY(!installs["entries"].toArray()[0].toObject().contains("compression"));
        const QJsonObject all = json({"list", "p.mpq", "--json", "--all"});
        QVERIFY(!entryNamed(all, "mpqtovrane.ini").isEmpty());
        QVERIFY(!entryNamed(all, "(listfile)").isEmpty());
        QCOMPARE(entryNamed(all, "units\\a.txt")["compression"].toString(), "zlib");
    }

    // What the tool would do with an archive as a target is its own run's
    // decision: a small one through a copy, a damaged one refused in the
    // words a run gives.
    void targetDecision()
    {
        const QString archive = smpqArchive("t.mpq", 1, {});
        const QJsonObject small = json({"info", archive, "--json"});
        QCOMPARE(small["change"].toString(), "copy");
        QVERIFY(small["changeReason"].toString().contains("smaller than 64.0 MiB"));

        // A damaged sector table: reading the archive's other entries is
        // fine, but a run refuses it, and says which entry is to blame.
        const QJsonObject footman = entryNamed(json({"list", archive, "--json"}), "units\\human\\footman.txt");
        QFile f(path(archive));
        QVERIFY(f.open(QIODevice::ReadWrite) && f.seek(footman["offset"].toInteger()));
        QVERIFY(f.write("\xF0\xFF\xFF\x7F", 4) == 4);
        f.close();
        const QJsonObject damaged = json({"info", archive, "--json"});
        QCOMPARE(damaged["change"].toString(), "refused");
        QCOMPARE(damaged["changeReason"].toString(),
                 "the archive is damaged: its entry units\\human\\footman.txt cannot be read");
        const QJsonObject verified = json({"verify", archive, "--json"}, 1);
        QCOMPARE(entryNamed(verified, "units\\human\\footman.txt")["failure"].toString(), "its sector table is damaged");

        writeBytes(path("text.mpq"), "not an archive");
        const ProcessResult refused = pack({"info", "text.mpq"}, tmp->path());
        QCOMPARE(refused.exitCode, 1);
        QCOMPARE(refused.err, QByteArray("mpqtovrane-pack: Unable to open the archive: text.mpq (not an MPQ archive)\n"));
        QCOMPARE(pack({"verify", "missing.mpq"}, tmp->path()).exitCode, 1);
        QCOMPARE(pack({"list", "a.mpq", "b.mpq"}, tmp->path()).exitCode, 2);
    }
};

QTEST_MAIN(ArchiveCommandsTest)
#include "test_archive_commands.moc"
