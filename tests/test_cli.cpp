// mpqtovrane-pack: packages it builds are what the window and smpq accept,
// check says what the window would do, apply changes all or nothing.

#include "ArchiveRead.h"
#include "JpegWriter.h"
#include "TestArchives.h"
#include "TestFiles.h"
#include "main.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace testsupport;

namespace {

class Fakes : public ErrorBox, public ScreenInfo, public UrlOpener, public FilePrompt {
public:
    QStringList errors;
    void show(const QString&, const QString& text) override { errors << text; }
    QSize primarySize() const override { return {1024, 768}; }
    void open(const QString&) override {}
    std::optional<QString> askOpen(const FilePromptOptions&) override { return std::nullopt; }
    Platform platform() { return {*this, *this, *this, *this}; }
};

ProcessResult pack(const QStringList& args, const QString& dir)
{
    return run(PACK_TOOL, args, dir);
}

} // namespace

class CliTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    QString path(const QString& name) const { return tmp->filePath(name); }

    void file(const QString& name, const std::string& data)
    {
        QDir().mkpath(QFileInfo(path(name)).path());
        writeBytes(path(name), data);
    }

private slots:
    void init() { tmp = std::make_unique<QTemporaryDir>(); }

    // A killed command leaves its scratch folder; the next one removes it,
    // and only folders whose process is gone.
    void abandonedScratchIsRemoved()
    {
        QProcess gone;
        gone.start("sleep", {"0.2"});
        QVERIFY(gone.waitForStarted(-1));
        const qint64 gonePid = gone.processId();
        QVERIFY(gone.waitForFinished(-1));
        const QString scratch = path("tmp");
        const QString abandoned = scratch + "/mpqtovrane-" + QString::number(gonePid) + "-Ab12Cd";
        const QString live = scratch + "/mpqtovrane-" + QString::number(QCoreApplication::applicationPid()) + "-Ef34Gh";
        QVERIFY(QDir().mkpath(abandoned) && QDir().mkpath(live));
        writeBytes(abandoned + "/entry", "left by a killed run");
        file("settings.ini", "[Tovrane]\r\n");
        writeMpq(path("setup.mpq").toStdString(), {{{"mpqtovrane.ini", "[Tovrane]\r\n"}}, std::string(), 0});

        QProcess check;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", scratch);
        check.setProcessEnvironment(env);
        check.start(PACK_TOOL, {"check", path("setup.mpq")});
        QVERIFY(check.waitForFinished(-1));
        QVERIFY(!QFileInfo::exists(abandoned));
        QVERIFY(QFileInfo::exists(live));
        QCOMPARE(QDir(scratch).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{QFileInfo(live).fileName()});
    }

    void builtPackageIsAcceptedAndInstalls()
    {
        file("mod/units/human/footman.txt", sampleData(30000, 1));
        file("mod/readme.txt", "read me");
        file("mod/art/banner.jpg", gradientJpeg(300, 40));
        file("settings.ini", "[Tovrane]\r\nTitle=Built\r\nImage=art\\banner.jpg\r\nRequiredFile=keep.txt\r\n");
        ProcessResult built = pack({"build", "mod", "--settings", "settings.ini", "-o", "setup.mpq"}, tmp->path());
        QVERIFY2(built.exitCode == 0, built.err.constData());

        // The window starts on it: title and banner, no error.
        Fakes fakes;
        TForm1 form(path("setup.exe").toStdString(), fakes.platform());
        form.show();
        QVERIFY2(fakes.errors.isEmpty(), qPrintable(fakes.errors.join("|")));
        QCOMPARE(form.windowTitle(), QString("Built"));
        QCOMPARE(form.Pic->height(), 40);
        form.close();

        ProcessResult checked = pack({"check", "setup.mpq"}, tmp->path());
        QCOMPARE(checked.exitCode, 0);
        QVERIFY(checked.out.contains("to install:    2"));
        QVERIFY(checked.out.contains("required file: keep.txt"));

        writeMpq(path("target.mpq").toStdString(), {{{"keep.txt", "k"}, {"readme.txt", "old"}}, "keep.txt\r\nreadme.txt\r\n", 0});
        ProcessResult dry = pack({"apply", "--package", "setup.mpq", "--target", "target.mpq", "--dry-run"}, tmp->path());
        QCOMPARE(dry.exitCode, 0);
        QCOMPARE(dry.out, QByteArray("replace readme.txt\nadd     units\\human\\footman.txt\n"));
        QCOMPARE(readEntry(path("target.mpq").toStdString(), "readme.txt"), std::string("old"));

        ProcessResult applied = pack({"apply", "--package", "setup.mpq", "--target", "target.mpq"}, tmp->path());
        QVERIFY2(applied.exitCode == 0, applied.err.constData());
        QCOMPARE(applied.out, QByteArray("Done !\n")); // no progress line when not on a terminal
        QCOMPARE(smpqExtract(path("target.mpq"), "units\\human\\footman.txt", path("x")), sampleData(30000, 1));
        QCOMPARE(smpqExtract(path("target.mpq"), "readme.txt", path("x")), std::string("read me"));
        QVERIFY(!readEntry(path("target.mpq").toStdString(), "art\\banner.jpg"));
    }

    void buildRefusesBeforeWriting_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("message");
        QTest::newRow("names differing in case") << "[Tovrane]\n" << QStringList{"A.txt", "sub/x", "a.txt"}
                                                 << "Names that differ only in letter case cannot both be stored: ";
        QTest::newRow("settings name among files") << "[Tovrane]\n" << QStringList{"MpqTovrane.ini"}
                                                   << "Names that differ only in letter case";
        QTest::newRow("image not among files") << "[Tovrane]\nImage=b.jpg\n" << QStringList{"a.jpg"}
                                               << "The Image setting names no file of the folder: b.jpg.";
        QTest::newRow("image does not decode") << "[Tovrane]\nImage=a.jpg\n" << QStringList{"a.jpg"}
                                               << "The picture does not decode: a.jpg (JPEG error #53)";
        QStringList many;
        for (int i = 0; i < 2049; ++i)
            many << QString("d%1/f%2").arg(i % 10).arg(i);
        QTest::newRow("2049 names") << "[Tovrane]\n" << many << "Too many files to install";
    }

    void buildRefusesBeforeWriting()
    {
        QFETCH(QString, settings);
        QFETCH(QStringList, files);
        QFETCH(QString, message);
        for (const QString& f : files)
            file("mod/" + f, "not a picture");
        file("s.ini", settings.toStdString());
        ProcessResult r = pack({"build", "mod", "--settings", "s.ini", "-o", "out.mpq"}, tmp->path());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.startsWith("mpqtovrane-pack: " + message.toUtf8()), r.err.constData());
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY(!QFileInfo::exists(path("out.mpq")));
    }

    void checkRefusesBrokenPackages_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("says");
        QTest::newRow("no settings") << "no settings" << QByteArray("mpqtovrane.ini missing");
        QTest::newRow("bad picture") << "bad picture" << QByteArray("pic.jpg: JPEG error #53");
        QTest::newRow("no list") << "no list" << QByteArray("list file:     missing");
        QTest::newRow("not an archive") << "text" << QByteArray("archive:       no");
    }

    void checkRefusesBrokenPackages()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, says);
        const std::string out = path("p.mpq").toStdString();
        const std::string ini = "[Tovrane]\r\nImage=pic.jpg\r\n";
        if (kind == "no settings")
            writeMpq(out, {{{"a", "a"}}, "a\r\n", 0});
        else if (kind == "bad picture")
            writeMpq(out, {{{"mpqtovrane.ini", ini}, {"pic.jpg", "BM not a jpeg"}}, "a\r\n", 0});
        else if (kind == "no list")
            writeMpq(out, {{{"mpqtovrane.ini", "[Tovrane]\r\n"}}, std::nullopt, 0});
        else
            writeBytes(path("p.mpq"), "plain text");
        ProcessResult r = pack({"check", "p.mpq"}, tmp->path());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.out.contains(says), r.out.constData());
        QVERIFY(r.out.contains("verdict:       refused"));
    }

    void checkListsMissingAndDroppedNames()
    {
        writeMpq(path("p.mpq").toStdString(),
                 {{{"mpqtovrane.ini", "[Tovrane]\r\n"}, {"here.txt", "h"}},
                  "mpqtovrane.ini\r\n(attributes)\r\nhere.txt\r\ngone.txt\r\n", 0});
        ProcessResult r = pack({"check", "p.mpq"}, tmp->path());
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains("not installed: mpqtovrane.ini\nnot installed: (attributes)\n"));
        QVERIFY(r.out.contains("missing:       gone.txt\n"));
        QVERIFY(r.out.contains("to install:    1\n"));
    }

    void applyFailuresLeaveTargetUnchanged_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong target") << "other.mpq" << "That's not the expected target file.";
        QTest::newRow("missing target") << "nothing.mpq" << "That's not the expected target file.";
    }

    void applyFailuresLeaveTargetUnchanged()
    {
        QFETCH(QString, target);
        QFETCH(QString, message);
        writeMpq(path("p.mpq").toStdString(),
                 {{{"mpqtovrane.ini", "[Tovrane]\r\nRequiredFile=need.txt\r\n"}, {"x", "x"}}, "x\r\n", 0});
        writeMpq(path("other.mpq").toStdString(), {{{"b", "b"}}, "b\r\n", 0});
        const std::string before = readBytes(path("other.mpq"));
        ProcessResult r = pack({"apply", "--package", "p.mpq", "--target", target}, tmp->path());
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, "mpqtovrane-pack: " + message.toUtf8() + "\n");
        QCOMPARE(readBytes(path("other.mpq")), before);
    }

    void usageErrors()
    {
        QCOMPARE(pack({}, tmp->path()).exitCode, 2);
        QCOMPARE(pack({"apply", "--package"}, tmp->path()).exitCode, 2);
        QCOMPARE(pack({"build", "dir"}, tmp->path()).exitCode, 2);
        ProcessResult help = pack({"--help"}, tmp->path());
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.contains("apply --package PACKAGE --target TARGET [--dry-run]"));
    }
};

QTEST_MAIN(CliTest)
#include "test_cli.moc"
