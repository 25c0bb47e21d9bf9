// mpqtovrane-pack: packages it builds are what the window and smpq accept,
// check says what the window would do, apply changes all or nothing.

#include "Widgets.h"
#include "ArchiveRead.h"
#include "GameArchives.h"
#include "JpegWriter.h"
#include "Package.h"
#include "ProtectedLayouts.h"
#include "StoredEntries.h"
#include "TableEdits.h"
#include "TestArchives.h"
#include "TestFiles.h"
#include "main.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/file.h>
#include <signal.h>

#include <fstream>
#include <random>

using namespace testsupport;

namespace {

// One object plays all four of the window's services, and platform() hands it over four times. A
// test can change answer after the form is built and read errors after a click, so the form works
// on this very object. Declare it before the form: locals are destroyed in reverse order, which
// keeps it alive for as long as the form.
class Fakes : public ErrorBox, public ScreenInfo, public UrlOpener, public FilePrompt {
public:
    // Texts of the error boxes in the order they came up. An empty list is how the tests tell that
    // the window raised no complaint, and joined with "|" it becomes the failure message.
    QStringList errors;
    std::optional<QString> answer; // what the file prompt answers
    // Drops the first argument and keeps only the text, turned from bytes into a QString by
    // fromSettings, so tests compare what the user would read.
    void show(const std::string&, const std::string& text) override { errors << fromSettings(text); }
    // A fixed screen size, so that what the form makes of its screen does not depend on the
    // machine running the tests.
    tovrane::Size primarySize() const override { return {1024, 768}; }
    void open(const std::string&) override {}
    std::optional<std::string> askOpen(const FilePromptOptions&) override
    {
        // With answer unset the prompt returns nothing, as if the user had picked no file. A test
        // therefore sets answer before it clicks Browse.
        return answer ? std::optional(answer->toStdString()) : std::nullopt;
    }
    Platform platform() { return {*this, *this, *this, *this}; }
};

// Runs the tool with dir as its working folder. The tests pass relative names such as "out.mpq",
// and the expected messages can then quote them exactly, with no temporary path in between.
ProcessResult pack(const QStringList& args, const QString& dir)
{
    return run(PACK_TOOL, args, dir);
}

// Runs the tool on a terminal of its own, as an author at a shell would:
// what it prints to both streams, as the terminal receives it.
ProcessResult packOnTerminal(const QStringList& args, const QString& dir, int columns = 0)
{
    // With 0 columns the terminal keeps whatever width it has; with 40 the command becomes "stty
    // cols 40; TOOL 'build' 'mod' ...". The shell splits this text again, which is why each
    // argument gets single quotes. An argument must not contain a single quote itself, and the
    // tool's own path is added without quotes.
    QString command = (columns > 0 ? "stty cols " + QString::number(columns) + "; " : QString()) + PACK_TOOL;
    for (const QString& a : args)
        command += " '" + a + "'";
    // script runs the command on a pseudo-terminal: -q leaves out its own messages, -e passes on
    // the command's exit code, -f flushes as output comes, and the transcript goes to /dev/null.
    // Both streams of the tool arrive merged in out, with line ends as CR LF, since a terminal
    // turns each LF into that pair.
    return run("script", {"-qefc", command, "/dev/null"}, dir);
}

// One file of a mod tree: "path:size" of compressible text, "path:size:random"
// of bytes that do not compress, "path:size:sparse" of a hole that costs no
// disk, "path@target" a link, "path/" an empty folder.
struct TreeFile {
    QString path;
    qint64 size = 0;
    QString kind;
    // Set only for items with an "@". Such an item keeps size 0 and an empty kind, so makeTree has
    // to tell it by this field.
    QString link;
};

// Parses one item of a tree. "@" and ":" are separators here, so the path of a test file cannot
// contain either of them.
TreeFile treeFile(const QString& item)
{
    TreeFile f;
    // The link form is looked for first, so the target may hold colons.
    // "z/status@/proc/self/status" gives the path z/status and the link /proc/self/status: section
    // from field 1 takes all that follows the first "@".
    if (item.contains('@')) {
        f.path = item.section('@', 0, 0);
        f.link = item.section('@', 1);
        return f;
    }
    // "music/theme.bin:2621440:random" gives three parts, "a.txt:10" two, and "nothing/" one. The
    // missing ones fall back to size 0 and an empty kind, which means text.
    const QStringList parts = item.split(':');
    f.path = parts[0];
    f.size = parts.size() > 1 ? parts[1].toLongLong() : 0;
    f.kind = parts.size() > 2 ? parts[2] : QString();
    return f;
}

// Makes the bytes of a file from its item alone. makeTree writes them and verifyPackage computes
// them again later, so the result must depend on nothing but the item. Sparse items must not come
// here: they would get text, while the hole on disk reads as zeros.
std::string content(const TreeFile& f)
{
    // The seed comes from the path, so files of equal size in one tree still differ, and an entry
    // stored under the wrong name shows up as wrong content.
    const auto seed = static_cast<unsigned>(qHash(f.path));
    if (f.kind != "random")
        return sampleData(static_cast<std::size_t>(f.size), seed);
    // mt19937 gives the same sequence for the same seed on all platforms. Each byte is the low 8
    // bits of one draw, which leaves a compressor nothing to shorten.
    std::mt19937 random(seed);
    std::string data(static_cast<std::size_t>(f.size), '\0');
    for (char& c : data)
        c = static_cast<char>(random());
    return data;
}

// Entries are named with backslashes, so "units/human/footman.txt" is looked up as
// units\human\footman.txt. A file whose own name contains a backslash ends up the same as one in a
// folder, which the "slash and backslash" tree relies on.
std::string entryName(const QString& path)
{
    return QString(path).replace('/', '\\').toStdString();
}

} // namespace

// Most cases run the packaging tool as a process of its own and judge its exit code, its two
// streams and the files it leaves. The window cases build TForm1 here instead, and
// damagedPackageIsNotKept calls buildPackage directly because it needs a hook in the middle of a
// build.
class CliTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    // The tool runs in this same folder, so "out.mpq" on its command line and path("out.mpq") in a
    // check are one file.
    QString path(const QString& name) const { return tmp->filePath(name); }

    // Makes the folders above the name first, which lets a test write "mod/units/settings.ini"
    // with no preparation. mkpath also succeeds when they exist already.
    void file(const QString& name, const std::string& data)
    {
        QDir().mkpath(QFileInfo(path(name)).path());
        writeBytes(path(name), data);
    }

    // Writes the items below root. The QVERIFYs in here return from this helper only: the failure
    // is recorded, but the calling test goes on, so look at the first failure reported.
    void makeTree(const QString& root, const QStringList& tree)
    {
        for (const QString& item : tree) {
            const TreeFile f = treeFile(item);
            const QString at = path(root + "/" + f.path);
            if (f.path.endsWith('/')) {
                QVERIFY(QDir().mkpath(at));
            } else if (!f.link.isEmpty()) {
                QDir().mkpath(QFileInfo(at).path());
                // The target comes first and the link's own path second. An absolute target such
                // as /proc/self/status is resolved by whoever opens it, which is the tool and not
                // this test.
                QVERIFY(QFile::link(f.link, at));
            } else if (f.kind == "sparse") {
                QDir().mkpath(QFileInfo(at).path());
                QFile sparse(at);
                // resize sets the length without writing data. On a file system with holes a mod
                // file of 2 GiB takes next to no disk and no time to make.
                QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(f.size));
            } else {
                file(root + "/" + f.path, content(f));
            }
        }
    }

    // Every file of the tree reads back the same, through the program's
    // own layer and through StormLib directly, and the list names them all.
    void verifyPackage(const QString& package, const QStringList& tree)
    {
        // Compares a built package with the tree it came from. Like makeTree, this helper returns
        // on its first failure without stopping the caller.
        const std::string archive = path(package).toStdString();
        // The settings come first and end in CR LF. Each further name can then be searched for
        // with a line break on both sides, which matches whole lines only: a.txt is not found
        // inside ba.txt.
        std::string list = "mpqtovrane.ini\r\n";
        for (const QString& item : tree) {
            const TreeFile f = treeFile(item);
            // A folder has no entry of its own, so an empty one leaves nothing in the package to
            // look for.
            if (f.path.endsWith('/'))
                continue;
            const std::string name = entryName(f.path);
            // Guards the test data: two items that give the same entry name could not both read
            // back their own content.
            QVERIFY2(list.find("\r\n" + name + "\r\n") == std::string::npos, name.c_str());
            list += name + "\r\n";
            const std::string expected = content(f);
            // Both readers return an optional. A missing entry thus differs from an empty file:
            // nothing is not equal to "", so empty.txt:0 has to be really there.
            QVERIFY2(readEntry(archive, name) == expected, name.c_str());
            QVERIFY2(stormRead(archive, name) == expected, name.c_str());
        }
        // The list is the tool's, in the order of the entries; the files come sorted.
        const std::optional<std::string> stored = stormListFile(archive);
        QVERIFY(stored);
        std::vector<std::string> want = splitLines(list), got = splitLines(*stored);
        // Sorting both sides takes the order out of the comparison and nothing else: a name that
        // is missing, extra or listed twice still makes the two lists differ.
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        QCOMPARE(got, want);
    }

    // Keeps only lines that are ended by CR LF: "a\r\nb\r\n" gives a and b, but "a\r\nb" gives a
    // alone. A stored list whose last name lacks its line end therefore fails verifyPackage.
    static std::vector<std::string> splitLines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::size_t start = 0;
        // start moves on by 2, the length of the CR LF just found, so the next line begins right
        // after it.
        for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    // The object check --json prints, and its exit code.
    std::pair<QJsonObject, int> jsonReport(const QString& package)
    {
        ProcessResult r = pack({"check", "--json", package}, tmp->path());
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(r.out, &error);
        // A function that returns a value cannot use QVERIFY, so output that is no single object,
        // or anything on standard error, is only written as a warning. Where the output does not
        // parse, the caller gets an empty object and its own comparisons fail.
        if (error.error != QJsonParseError::NoError || !doc.isObject() || !r.err.isEmpty())
            qWarning("not one JSON object: %s%s", r.out.constData(), r.err.constData());
        return {doc.object(), r.exitCode};
    }

private slots:
    // Qt Test calls this before each test function and before each data row, so every row starts
    // in an empty folder. Assigning the new folder destroys the one before it, files included.
    void init() { tmp = std::make_unique<QTemporaryDir>(); }

    // A killed command leaves its scratch folder; the next one removes it,
    // and only folders whose process is gone.
    void abandonedScratchIsRemoved()
    {
        QProcess gone;
        // A short process supplies a process number that was real and is free again. The number is
        // read while the process runs, as QProcess reports 0 once it has ended, and waiting for
        // the end makes sure that the folder's owner is gone before the tool looks.
        gone.start("sleep", {"0.2"});
        QVERIFY(gone.waitForStarted(-1));
        const qint64 gonePid = gone.processId();
        QVERIFY(gone.waitForFinished(-1));
        const QString scratch = path("tmp");
        const QString abandoned = scratch + "/mpqtovrane-" + QString::number(gonePid) + "-Ab12Cd";
        // This test's own process number: it is running for as long as the check does, so its
        // folder counts as in use.
        const QString live = scratch + "/mpqtovrane-" + QString::number(QCoreApplication::applicationPid()) + "-Ef34Gh";
        QVERIFY(QDir().mkpath(abandoned) && QDir().mkpath(live));
        // The abandoned folder is not empty, so the tool has to remove it with its contents.
        writeBytes(abandoned + "/entry", "left by a killed run");
        file("settings.ini", "[Tovrane]\r\n");
        writeMpq(path("setup.mpq").toStdString(), {{{"mpqtovrane.ini", "[Tovrane]\r\n"}}, std::string(), 0});

        QProcess check;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only TMPDIR differs from the environment of the test. It points the tool at the prepared
        // scratch folder, so the real temporary folder plays no part.
        env.insert("TMPDIR", scratch);
        check.setProcessEnvironment(env);
        check.start(PACK_TOOL, {"check", path("setup.mpq")});
        QVERIFY(check.waitForFinished(-1));
        QVERIFY(!QFileInfo::exists(abandoned));
        QVERIFY(QFileInfo::exists(live));
        // The whole listing is compared, so the checking run must not leave a scratch folder of
        // its own behind either.
        QCOMPARE(QDir(scratch).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{QFileInfo(live).fileName()});
    }

    void builtPackageIsAcceptedAndInstalls()
    {
        file("mod/units/human/footman.txt", sampleData(30000, 1));
        file("mod/readme.txt", "read me");
        // The picture is 300 by 40 pixels; the height comes back below as the height of the form's
        // banner.
        file("mod/art/banner.jpg", gradientJpeg(300, 40));
        file("settings.ini", "[Tovrane]\r\nTitle=Built\r\nImage=art\\banner.jpg\r\nRequiredFile=keep.txt\r\n");
        ProcessResult built = pack({"build", "mod", "--settings", "settings.ini", "-o", "setup.mpq"}, tmp->path());
        QVERIFY2(built.exitCode == 0, built.err.constData());

        // The window starts on it: title and banner, no error.
        Fakes fakes;
        // No setup.exe exists. The form takes its package from that name: the title and the banner
        // checked below come from setup.mpq beside it.
        TForm1 form(path("setup.exe").toStdString(), fakes.platform());
        form.show();
        QVERIFY2(fakes.errors.isEmpty(), qPrintable(fakes.errors.join("|")));
        QCOMPARE(form.windowTitle(), QString("Built"));
        QCOMPARE(form.Pic->height(), 40);
        form.close();

        ProcessResult checked = pack({"check", "setup.mpq"}, tmp->path());
        QCOMPARE(checked.exitCode, 0);
        // The mod has three files, but art\banner.jpg is the Image of the settings and is shown,
        // not installed, which leaves 2.
        QVERIFY(checked.out.contains("to install:    2"));
        QVERIFY(checked.out.contains("required file: keep.txt"));

        // keep.txt is the RequiredFile, without which the target would be refused. readme.txt is
        // there with other content, so the run has one entry to replace and one to add.
        writeMpq(path("target.mpq").toStdString(),
                 {{{"keep.txt", "k"}, {"readme.txt", "old"}}, "keep.txt\r\nreadme.txt\r\n", 0});
        ProcessResult dry = pack({"apply", "--package", "setup.mpq", "--target", "target.mpq", "--dry-run"}, tmp->path());
        QCOMPARE(dry.exitCode, 0);
        // The two files come to 30000 + 7 bytes, about 0.03 MiB, which prints as 0.0 MiB. The
        // target's entries are not compressed, so there is nothing to follow and zlib is named.
        QCOMPARE(dry.out,
                 QByteArray("replace readme.txt\nadd     units\\human\\footman.txt\n"
                            "total: 1 to add, 1 to replace, 0.0 MiB\n"
                            "compression: zlib (the target holds no compressed entry to follow)\n"));
        // The entry announced as replaced still has its old text, so the dry run only looked.
        QCOMPARE(readEntry(path("target.mpq").toStdString(), "readme.txt"), std::string("old"));

        ProcessResult applied = pack({"apply", "--package", "setup.mpq", "--target", "target.mpq"}, tmp->path());
        QVERIFY2(applied.exitCode == 0, applied.err.constData());
        // One line, and no progress when not on a terminal.
        QVERIFY2(QRegularExpression("^Done ! 1 added, 1 replaced, 0\\.0 MiB in [0-9]+\\.[0-9] s, compressed with zlib "
                                    "\\(the target holds no compressed entry to follow\\)\n$")
                     .match(QString::fromUtf8(applied.out))
                     .hasMatch(),
                 applied.out.constData());
        // Read back with smpq, a reader apart from the program and from StormLib, so that a
        // mistake shared by the tool's own writer and reader would show.
        QCOMPARE(smpqExtract(path("target.mpq"), "units\\human\\footman.txt", path("x")), sampleData(30000, 1));
        QCOMPARE(smpqExtract(path("target.mpq"), "readme.txt", path("x")), std::string("read me"));
        // The banner is in the package but must not get into the target: readEntry finds nothing
        // under its name.
        QVERIFY(!readEntry(path("target.mpq").toStdString(), "art\\banner.jpg"));
    }

    // Qt Test runs the function of the same name without _data once for each row. Some messages
    // here are only the beginning of the line, as the test compares with startsWith.
    void buildRefusesBeforeWriting_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("message");
        // A.txt and a.txt are two files on a file system that tells letter case apart, but one
        // name in an archive, whose lookup ignores case. The file between them keeps the two from
        // being neighbours in the list.
        QTest::newRow("names differing in case") << "[Tovrane]\n"
                                                 << QStringList{"A.txt", "sub/x", "a.txt"}
                                                 << "Names that differ only in letter case cannot both be stored: ";
        // Written in other letters than mpqtovrane.ini on purpose: the clash has to be found
        // whatever the case, and the message quotes the file as the author named it.
        QTest::newRow("settings name among files") << "[Tovrane]\n"
                                                   << QStringList{"MpqTovrane.ini"}
                                                   << "The package's settings file has this name, so no mod file may "
                                                      "have it: MpqTovrane.ini.";
        QTest::newRow("image not among files")
            << "[Tovrane]\nImage=b.jpg\n"
            << QStringList{"a.jpg"} << "The Image setting names no file of the folder: b.jpg.";
        // The test fills the files of these rows with the text "not a picture", so a.jpg exists
        // and is found but cannot be decoded.
        QTest::newRow("image does not decode")
            << "[Tovrane]\nImage=a.jpg\n"
            << QStringList{"a.jpg"} << "The picture does not decode: a.jpg (JPEG error #53)";
        QStringList many;
        // The number in the name keeps all 2049 names apart, and i % 10 only spreads them over ten
        // folders: 0 gives d0/f0 and 2048 gives d8/f2048. The refusal is thus about the count and
        // not about a clash.
        for (int i = 0; i < 2049; ++i)
            many << QString("d%1/f%2").arg(i % 10).arg(i);
        QTest::newRow("2049 names") << "[Tovrane]\n" << many << "Too many files to install";
        // An empty list of files tells the test to make "mod" itself a plain file.
        QTest::newRow("mod folder that is a file") << "[Tovrane]\n"
                                                   << QStringList{} << "Unable to read file: mod (not a folder)";
    }

    void buildRefusesBeforeWriting()
    {
        QFETCH(QString, settings);
        QFETCH(QStringList, files);
        QFETCH(QString, message);
        for (const QString& f : files)
            file("mod/" + f, "not a picture");
        if (files.isEmpty())
            file("mod", "a file where the folder should be");
        file("s.ini", settings.toStdString());
        ProcessResult r = pack({"build", "mod", "--settings", "s.ini", "-o", "out.mpq"}, tmp->path());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.startsWith("mpqtovrane-pack: " + message.toUtf8()), r.err.constData());
        // One line break means one line: the refusal stops at the first fault, with no warning or
        // second message around it.
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY(!QFileInfo::exists(path("out.mpq")));
        // The package is written under this working name before it gets its own, so a refusal
        // before writing leaves neither of the two.
        QVERIFY(!QFileInfo::exists(path("out.mpq.building")));
    }

    // Mod trees as authors have them, and the names a reader would take for
    // something else. Each tree that builds is built compressed and stored,
    // and read back by the program's layer and by StormLib itself.
    void buildModTrees_data()
    {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QString>("message"); // the whole error line; empty: it builds
        // 1048576 bytes are exactly 1 MiB and 1048577 one byte more. For a sector size that
        // divides 1 MiB, one file ends on a full sector and the other has a single byte in its
        // last. Random files are mixed in, whose sectors do not shrink, beside text whose sectors
        // do.
        QTest::newRow("folders and sizes around a sector") << QStringList{"readme.txt:7",
                                                                          "units/human/footman.txt:30000",
                                                                          "music/theme.bin:2621440:random",
                                                                          "maps/big.txt:3145728",
                                                                          "one/sector.txt:1048576",
                                                                          "one/more.txt:1048577",
                                                                          "one/random.bin:700000:random"}
                                                           << QString();
        // An empty file is still an entry and must read back as empty. The folders nothing and
        // deep/er give no entry and must not disturb the build.
        QTest::newRow("empty file and empty folders")
            << QStringList{"empty.txt:0", "nothing/", "deep/er/", "a.txt:10"} << QString();
        // Only the bare name belongs to the archive. Inside a folder the entry is sub\(listfile),
        // an ordinary name that has to be stored and read back.
        QTest::newRow("bookkeeping name inside a folder") << QStringList{"sub/(listfile):5", "b.txt:1"} << QString();
        QTest::newRow("list file") << QStringList{"a.txt:1", "(listfile):5"}
                                   << "The archive keeps this name for its own bookkeeping, so no mod file may "
                                      "have it: (listfile)";
        // The reserved names are matched in any letter case, as an archive looks names up that
        // way; the message repeats the author's spelling.
        QTest::newRow("attributes in capitals") << QStringList{"(Attributes):5"}
                                                << "The archive keeps this name for its own bookkeeping, so no mod "
                                                   "file may have it: (Attributes)";
        QTest::newRow("signature") << QStringList{"(SIGNATURE):5"}
                                   << "The archive keeps this name for its own bookkeeping, so no mod file may "
                                      "have it: (SIGNATURE)";
        QTest::newRow("settings name") << QStringList{"mpqtovrane.ini:5"}
                                       << "The package's settings file has this name, so no mod file may have it: "
                                          "mpqtovrane.ini.";
        // On Linux a backslash may be part of a file name. The folder's file a/b.txt and the
        // single file a\b.txt would both become the entry a\b.txt.
        QTest::newRow("slash and backslash")
            << QStringList{"a/b.txt:3", "a\\b.txt:4"} << "a/b.txt and a\\b.txt would be the same entry.";
        // The list has one name per line, so this name would read back as two. The message must
        // itself stay one line, which is why it shows the break as \x0a.
        QTest::newRow("line break in a name") << QStringList{"bad\nname.txt:3"}
                                              << "A name with a line break or Ctrl-Z cannot be listed in the "
                                                 "package: bad\\x0aname.txt.";
        // 2147483648 is 2 to the power of 31, the first size that is refused. buildPastFourGiB
        // stores files of 2147483647 bytes, one less, so the two tests fix the limit from both
        // sides.
        QTest::newRow("2 GiB") << QStringList{"small.txt:3", "video/huge.bin:2147483648:sparse"}
                               << "Files of 2 GiB or more cannot be stored in a package, as the archive library "
                                  "reads no entry that large: video/huge.bin.";
        // Listed empty, read with content: written in part when it fails.
        QTest::newRow("file that changes while read") << QStringList{"a.txt:3000000", "z/status@/proc/self/status"}
                                                      << "A file changed while the package was being built: "
                                                         "z\\status.";
    }

    void buildModTrees()
    {
        QFETCH(QStringList, tree);
        QFETCH(QString, message);
        makeTree("mod", tree);
        file("s.ini", "[Tovrane]\r\n");
        if (!message.isEmpty()) {
            // An older package under the output name shows that a failed build leaves it in place:
            // its bytes are compared after the refusal.
            file("out.mpq", "the package of yesterday");
            ProcessResult r = pack({"build", "mod", "--settings", "s.ini", "-o", "out.mpq"}, tmp->path());
            QCOMPARE(r.exitCode, 1);
            QCOMPARE(QString::fromUtf8(r.err), "mpqtovrane-pack: " + message + "\n");
            QCOMPARE(readBytes(path("out.mpq")), std::string("the package of yesterday"));
            QVERIFY(!QFileInfo::exists(path("out.mpq.building")));
            return;
        }
        // The empty string stands for a plain build, which compresses. The second pass builds over
        // the package of the first, so replacing an existing output is tried as well.
        for (const QString& mode : {QString(), QString("--store")}) {
            QStringList args{"build", "mod", "--settings", "s.ini", "-o", "out.mpq"};
            // An empty argument would reach the tool as an argument of its own, so it is left out
            // instead of passed on.
            if (!mode.isEmpty())
                args << mode;
            ProcessResult r = pack(args, tmp->path());
            QVERIFY2(r.exitCode == 0, r.err.constData());
            QVERIFY(r.err.isEmpty());
            QVERIFY(!QFileInfo::exists(path("out.mpq.building")));
            verifyPackage("out.mpq", tree);
            const auto [report, exitCode] = jsonReport("out.mpq");
            QCOMPARE(exitCode, 0);
            // Counts the items that are files. The tree with empty.txt:0, nothing/, deep/er/ and
            // a.txt:10 gives 2. The cast is there because QCOMPARE wants the same type on both
            // sides.
            QCOMPARE(report["toInstall"].toInt(),
                     int(std::count_if(tree.begin(), tree.end(), [](const QString& t) { return !t.endsWith('/'); })));
        }
    }

    // Compressed unless told otherwise; what does not shrink is stored as it is.
    void buildCompressesUnlessToldToStore()
    {
        // One file for each way of storing: a large text, a text small enough for one unit, and
        // noise that does not shrink.
        makeTree("mod", {"text.txt:3000000", "small.txt:20000", "noise.bin:20000:random"});
        file("s.ini", "[Tovrane]\r\n");
        const qint64 content = 3000000 + 20000 + 20000;
        QCOMPARE(pack({"build", "mod", "--settings", "s.ini", "-o", "z.mpq"}, tmp->path()).exitCode, 0);
        QCOMPARE(pack({"build", "mod", "--settings", "s.ini", "-o", "s.mpq", "--store"}, tmp->path()).exitCode, 0);
        // content is 3040000 bytes, so the compressed package must stay below 1520000 although the
        // 20000 bytes of noise keep their size. The stored package must be larger than content,
        // since headers, tables, settings and list come on top.
        QVERIFY(QFileInfo(path("z.mpq")).size() < content / 2);
        QVERIFY(QFileInfo(path("s.mpq")).size() > content);

        // Flags of an entry in the archive's block table: that it exists, that it is compressed,
        // and that it is kept as one unit rather than cut into sectors.
        constexpr std::uint32_t exists = 0x80000000, compress = 0x200, singleUnit = 0x01000000;
        auto flags = [&](const char* package, const char* name) {
            return readStored(path(package).toStdString(), name).value_or(StoredEntry{}).flags;
        };
        QCOMPARE(flags("z.mpq", "text.txt"), exists | compress);
        // 20000 bytes are stored in one piece, while the 3000000 of text.txt are cut into sectors
        // and so lack the flag.
        QCOMPARE(flags("z.mpq", "small.txt"), exists | compress | singleUnit);
        // Compression was asked for but gained nothing, so the flag must be missing: a reader that
        // saw it would try to unpack bytes that are plain.
        QCOMPARE(flags("z.mpq", "noise.bin"), exists);
        // --store covers what the tool adds itself too: the settings and the list of names have no
        // compression flag either.
        for (const char* name : {"text.txt", "small.txt", "noise.bin", "mpqtovrane.ini", "(listfile)"})
            QCOMPARE(flags("s.mpq", name), exists);
    }

    // A build that is killed leaves no package under the output name; the
    // next build clears what it left.
    void killedBuildLeavesNoPackage()
    {
        // 128 MiB give the build enough to do for the test to catch it at work.
        makeTree("mod", {"large.txt:134217728", "small.txt:100"});
        file("s.ini", "[Tovrane]\r\n");
        file("out.mpq", "the package of yesterday");
        QProcess build;
        build.setWorkingDirectory(tmp->path());
        build.start(PACK_TOOL, {"build", "mod", "--settings", "s.ini", "-o", "out.mpq"});
        QVERIFY(build.waitForStarted(-1));
        const QString building = path("out.mpq.building");
        // Waits until the working file has content, so that the kill falls in the middle of
        // writing. A file not there yet has size 0 as well. qWait is used rather than a plain
        // sleep because it runs the event loop, through which QProcess learns that the process has
        // ended; without that the loop might not stop.
        while (build.state() == QProcess::Running && QFileInfo(building).size() == 0)
            QTest::qWait(5);
        // If the build was quicker than the loop, the kill would test nothing, so that is reported
        // as a failure of its own.
        QVERIFY2(build.state() == QProcess::Running, "the build ended before it could be killed");
        ::kill(static_cast<pid_t>(build.processId()), SIGKILL);
        QVERIFY(build.waitForFinished(-1));
        QCOMPARE(readBytes(path("out.mpq")), std::string("the package of yesterday"));
        // SIGKILL cannot be caught, so the tool had no chance to tidy up. The leftover must be
        // there, or the next part would prove nothing about clearing it.
        QVERIFY(QFileInfo::exists(building));

        // Without the large file the second build is quick, and its package is far smaller than
        // what may be left over. verifyPackage then shows that nothing of the old content got into
        // it.
        QVERIFY(QFile::remove(path("mod/large.txt")));
        ProcessResult again = pack({"build", "mod", "--settings", "s.ini", "-o", "out.mpq"}, tmp->path());
        QVERIFY2(again.exitCode == 0, again.err.constData());
        QVERIFY(!QFileInfo::exists(building));
        verifyPackage("out.mpq", {"small.txt:100"});
    }

    // Ctrl-C, or a polite kill, stops a build or a run at its next step:
    // its working files go, one line says that nothing changed, and the exit
    // code tells the signal.
    void interruptedRunsLeaveNothingBehind_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("signal");
        QTest::newRow("apply, Ctrl-C") << "apply" << SIGINT;
        QTest::newRow("apply, kill") << "apply" << SIGTERM;
        QTest::newRow("build, Ctrl-C") << "build" << SIGINT;
    }

    void interruptedRunsLeaveNothingBehind()
    {
        QFETCH(QString, command);
        QFETCH(int, signal);
        // Random bytes do not shrink, so the 128 MiB keep a run busy while the signal is on its
        // way.
        makeTree("mod", {"large.bin:134217728:random", "small.txt:100"});
        file("s.ini", "[Tovrane]\r\n");
        writeMpq(path("target.mpq").toStdString(), {{{"keep.txt", "k"}}, "keep.txt\r\n", 0});
        // Only the apply rows need a package. It is built with --store, as this step is mere
        // preparation and need not spend time on compression.
        if (command == "apply")
            QCOMPARE(pack({"build", "mod", "--settings", "s.ini", "-o", "p.mpq", "--store"}, tmp->path()).exitCode, 0);
        const std::string before = readBytes(path("target.mpq"));
        // Each command has a working file of its own, next to the file it is to produce. Its first
        // bytes tell the loop below that writing has begun.
        const QString working = command == "apply" ? path("target.mpq.patching") : path("out.mpq.building");
        QProcess run;
        run.setWorkingDirectory(tmp->path());
        run.start(PACK_TOOL,
                  command == "apply" ? QStringList{"apply", "--package", "p.mpq", "--target", "target.mpq"}
                                     : QStringList{"build", "mod", "--settings", "s.ini", "-o", "out.mpq"});
        QVERIFY(run.waitForStarted(-1));
        while (run.state() == QProcess::Running && QFileInfo(working).size() == 0)
            QTest::qWait(5);
        QVERIFY2(run.state() == QProcess::Running, "the run ended before it could be stopped");
        ::kill(static_cast<pid_t>(run.processId()), signal);
        QVERIFY(run.waitForFinished(-1));
        // A process that dies of a signal is reported as crashed. A normal exit shows that the
        // tool took the signal itself and ended in order, which is what lets it clear its files
        // and print its line.
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        // The convention of shells: SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
        QCOMPARE(run.exitCode(), 128 + signal);
        QCOMPARE(run.readAllStandardError(), QByteArray("mpqtovrane-pack: interrupted, so nothing was changed\n"));
        QCOMPARE(readBytes(path("target.mpq")), before);
        QVERIFY(!QFileInfo::exists(working));
        // The lock file beside the target has to go as well. In the build row neither it nor a
        // changed target can occur; there the missing out.mpq is the check that counts.
        QVERIFY(!QFileInfo::exists(path("target.mpq.patching.lock")));
        QVERIFY(!QFileInfo::exists(path("out.mpq")));
    }

    void concurrentBuildIsRefused()
    {
        makeTree("mod", {"a.txt:100"});
        file("s.ini", "[Tovrane]\r\n");
        file("out.mpq.building", "another build's");
        QFile held(path("out.mpq.building"));
        // ReadWrite opens the file without emptying it, so the text written above stays and can be
        // compared at the end.
        QVERIFY(held.open(QIODevice::ReadWrite));
        // Takes the lock that a running build would hold. An flock belongs to the opened file, so
        // it lasts until held is closed at the end of the test and works against the tool's
        // process. LOCK_NB makes a failure show at once instead of blocking the test.
        QCOMPARE(::flock(held.handle(), LOCK_EX | LOCK_NB), 0);
        ProcessResult r = pack({"build", "mod", "--settings", "s.ini", "-o", "out.mpq"}, tmp->path());
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, QByteArray("mpqtovrane-pack: Another build is writing this package: out.mpq.\n"));
        QVERIFY(!QFileInfo::exists(path("out.mpq")));
        // The refused build must not touch the other one's file, not even by opening it in a way
        // that empties it before the lock is asked for.
        QCOMPARE(readBytes(path("out.mpq.building")), std::string("another build's"));
    }

    // The package is read back before it takes the output's name: a fault of
    // the disk under it keeps it from passing for a good one.
    void damagedPackageIsNotKept_data()
    {
        QTest::addColumn<bool>("store");
        QTest::newRow("compressed") << false;
        QTest::newRow("stored") << true;
    }

    void damagedPackageIsNotKept()
    {
        QFETCH(bool, store);
        makeTree("mod", {"a.txt:10", "big.txt:2500000"});
        file("s.ini", "[Tovrane]\r\n");
        file("out.mpq", "the package of yesterday");
        // The build is called in this process, because the damage is done from a hook in
        // BuildOptions that runs once the package is written and before it is read back.
        tovrane::BuildOptions options;
        options.compress = !store;
        // Half-way through the package lies the large file, compressed or not.
        options.afterWrite = [](const std::string& package) {
            // in and out together open the file without emptying it. The stream is closed when the
            // hook returns, so the changed byte is in the file before the build goes on to verify.
            std::fstream f(package, std::ios::in | std::ios::out | std::ios::binary);
            f.seekg(0, std::ios::end);
            // a.txt has 10 bytes and big.txt 2500000, so the middle of the package falls into
            // big.txt, and the error below can name it.
            const std::streamoff middle = f.tellg() / 2;
            f.seekg(middle);
            const char was = static_cast<char>(f.get());
            // Reading moved the position on by one, so it is set back to the same byte. A file
            // stream also needs such a seek between reading and writing.
            f.seekp(middle);
            // XOR with a value other than 0 changes any byte, so the damage is real whatever stood
            // there.
            f.put(static_cast<char>(was ^ 0x5A));
        };
        try {
            tovrane::buildPackage(path("mod").toStdString(), path("s.ini").toStdString(), path("out.mpq").toStdString(),
                                  options);
            // Reached only if buildPackage returns. Another kind of exception is not caught here
            // and fails the test by itself.
            QFAIL("a damaged package was kept");
        } catch (const tovrane::EBuildVerifyFailed& e) {
            QCOMPARE(QString(e.what()), "The package did not read back correctly, so it was not kept: big.txt");
        }
        QCOMPARE(readBytes(path("out.mpq")), std::string("the package of yesterday"));
        QVERIFY(!QFileInfo::exists(path("out.mpq.building")));
    }

    // Past 4 GiB the package is format 2, and an entry beyond 4 GiB reads
    // back through StormLib and smpq; the largest entry StormLib reads is
    // accepted.
    void buildPastFourGiB()
    {
        // The mod files are holes, but the package is written out in full: its content comes to
        // 4594972294 bytes, about 4.3 GiB. 6 GiB leaves some room above that.
        constexpr qint64 needed = 6ll << 30;
        if (QStorageInfo(tmp->path()).bytesAvailable() < needed)
            QSKIP("less than 6 GiB free for a package past 4 GiB");
        // The first two files end 2 bytes short of 4 GiB together. The third brings the sum to
        // 4594967294, so z/tail.txt, which is sorted last, begins beyond 4 GiB and needs an offset
        // of more than 32 bits.
        const QStringList tree{"a/first.bin:2147483647:sparse", "a/second.bin:2147483647:sparse",
                               "b/third.bin:300000000:sparse", "z/tail.txt:5000"};
        makeTree("mod", tree);
        file("s.ini", "[Tovrane]\r\n");
        ProcessResult r = pack({"build", "mod", "--settings", "s.ini", "-o", "big.mpq", "--store"}, tmp->path());
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY(QFileInfo(path("big.mpq")).size() > (4ll << 30));

        std::ifstream in(path("big.mpq").toStdString(), std::ios::binary);
        unsigned char header[16] = {};
        in.read(reinterpret_cast<char*>(header), sizeof header);
        // The header's numbers are little-endian, so the low byte at offset 4 gives the header
        // size and the one at offset 12 the version, which counts from 0.
        QCOMPARE(int(header[4]), 44); // header size of format 2
        QCOMPARE(int(header[12]), 1); // format version 2
        // Only the small file is compared byte by byte. For a file of nearly 2 GiB it is enough
        // that StormLib reports its full size, and content() could not make a sparse file's zeros
        // anyway.
        const std::string tail = content(treeFile("z/tail.txt:5000"));
        QCOMPARE(stormRead(path("big.mpq").toStdString(), "z\\tail.txt"), std::optional(tail));
        QCOMPARE(smpqExtract(path("big.mpq"), "z\\tail.txt", path("x")), std::optional(tail));
        QCOMPARE(stormSize(path("big.mpq").toStdString(), "a\\second.bin"), std::optional<std::uint64_t>(2147483647));
    }

    // Progress on a terminal only, on standard error; scripts see the result alone.
    void progressOnlyOnTerminal()
    {
        // Without script there is no terminal to give the tool, so the test is skipped rather than
        // failed.
        if (QStandardPaths::findExecutable("script").isEmpty())
            QSKIP("no script(1) to give the tool a terminal");
        makeTree("mod", {"a.txt:3000000", "b.txt:100"});
        file("s.ini", "[Tovrane]\r\n");
        writeMpq(path("target.mpq").toStdString(), {{{"keep.txt", "k"}}, "keep.txt\r\n", 0});
        const QStringList build{"build", "mod", "--settings", "s.ini", "-o", "out.mpq"};
        const QStringList apply{"apply", "--package", "out.mpq", "--target", "target.mpq"};

        ProcessResult shown = packOnTerminal(build, tmp->path());
        QVERIFY2(shown.exitCode == 0, shown.out.constData());
        // CR goes back to the start of the line and ESC [ K clears it to the end, so each state of
        // the bar is drawn over the one before.
        QVERIFY2(shown.out.contains("\r\033[Kpacking ["), shown.out.constData());
        QVERIFY(shown.out.contains("\r\033[Kverifying ["));
        // The settings and the two mod files make the 3 entries of the result line; the package
        // stores its (listfile) too, so the bar ends at 4. The files come to 3000100 bytes, 2.86
        // MiB, shown as 2.9.
        QVERIFY(shown.out.contains("4/4 entries, 2.9 MiB of 2.9 MiB, 0:00 left"));
        QVERIFY(shown.out.contains("out.mpq: 3 entries, 2 to install"));
        ProcessResult installed = packOnTerminal(apply, tmp->path());
        QVERIFY2(installed.exitCode == 0, installed.out.constData());
        QVERIFY(installed.out.contains("\r\033[Kinstalling ["));
        QVERIFY2(installed.out.contains("\r\033[KDone ! 2 added, 0 replaced, 2.9 MiB in "), installed.out.constData());
        // The counts end where they said they would.
        QVERIFY2(installed.out.contains("2/2 entries") && !installed.out.contains("/3 entries"),
                 installed.out.constData());
        // Undo's bar says what it does.
        ProcessResult undone = packOnTerminal({"undo", "--target", "target.mpq"}, tmp->path());
        QVERIFY2(undone.exitCode == 0 && undone.out.contains("\r\033[Kundoing [") && !undone.out.contains("installing"),
                 undone.out.constData());

        // build comes first and renews out.mpq, which apply then uses. apply goes over the same
        // target several times, so the checks in the loop look at the form of the output and not
        // at how much was added or replaced.
        for (const QStringList& args : {build, apply}) {
            // On a terminal of 40 columns the bar's line never reaches the
            // edge, so it never wraps into the scrollback.
            const ProcessResult narrow = packOnTerminal(args, tmp->path(), 40);
            QVERIFY2(narrow.exitCode == 0 && narrow.out.contains("\r\033[K"), narrow.out.constData());
            // Splitting at CR gives one piece for each drawing of the bar and each line end. The
            // clearing sequence and the LF take no column, so they are removed, and the rest must
            // stay below 40: a character in the last column can make a terminal wrap. The closing
            // lines of the two commands are left out, as they may be longer.
            for (QByteArray piece : narrow.out.split('\r')) {
                piece.replace("\033[K", "");
                piece.replace("\n", "");
                if (!piece.startsWith("Done !") && !piece.startsWith("out.mpq:"))
                    QVERIFY2(piece.size() < 40, piece.constData());
            }
            // --quiet silences the bar and the result line alike, even on a terminal.
            QCOMPARE(packOnTerminal(args + QStringList{"--quiet"}, tmp->path()).out, QByteArray());
            ProcessResult piped = pack(args, tmp->path());
            QCOMPARE(piped.exitCode, 0);
            QCOMPARE(piped.err, QByteArray());
            // In a pipe, standard output has the result line and nothing more, and standard error
            // stays empty, so a script can read it without filtering.
            QCOMPARE(piped.out.count('\n'), 1);
            QCOMPARE(pack(args + QStringList{"--quiet"}, tmp->path()).out, QByteArray());
        }
    }

    // check --json: one object with every documented key, strings escaped
    // and in UTF-8 as the window shows them, the same exit code as check.
    void checkJson_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QJsonObject>("expected");
        // The report on a sound package with one file to install. The rows state only what
        // differs, so a new key needs its usual value here and an entry in the rows it affects.
        const QJsonObject base{{"archive", true},
                               {"settings", true},
                               {"title", "MPQ tovrane"},
                               {"image", QJsonValue::Null},
                               {"pictureError", QJsonValue::Null},
                               {"requiredFile", QJsonValue::Null},
                               {"listFile", true},
                               {"tooMany", false},
                               {"notInstalled", QJsonArray{}},
                               {"missing", QJsonArray{}},
                               {"toInstall", 1},
                               {"problems", QJsonArray{}},
                               {"accepted", true},
                               {"archiveError", QJsonValue::Null}};
        auto with = [&](std::initializer_list<std::pair<QString, QJsonValue>> changes) {
            QJsonObject o = base;
            for (const auto& [key, value] : changes)
                o[key] = value;
            return o;
        };
        // The title is given in Windows-1252 and the list in UTF-8, and both have to come out as
        // proper Unicode: byte E9 of the title and bytes C3 A9 of the list are the same letter.
        // The name that is missing from the package does not make it refused.
        QTest::newRow("texts to escape") << "texts" << 0
                                         << with({{"title", QString::fromUtf8("Say \"hi\"\\ caf\u00e9\u20ac\t\x01")},
                                                  {"requiredFile", "war3\\units.slk"},
                                                  {"notInstalled", QJsonArray{"mpqtovrane.ini"}},
                                                  {"missing", QJsonArray{QString::fromUtf8("gone\u00e9.txt")}}});
        QTest::newRow("bad picture") << "bad picture" << 1
                                     << with({{"image", "pic.jpg"},
                                              {"pictureError", "JPEG error #53"},
                                              {"accepted", false}});
        // listFile is expected to be false although the archive written for this row has a list:
        // without settings the report gives nothing on names, and toInstall is null rather than 0.
        QTest::newRow("no settings") << "no settings" << 1
                                     << with({{"settings", false},
                                              {"title", QJsonValue::Null},
                                              {"listFile", false},
                                              {"toInstall", QJsonValue::Null},
                                              {"accepted", false}});
        QTest::newRow("not an archive") << "text" << 1
                                        << with({{"archive", false},
                                                 {"archiveError", "not an MPQ archive"},
                                                 {"settings", false},
                                                 {"title", QJsonValue::Null},
                                                 {"listFile", false},
                                                 {"toInstall", QJsonValue::Null},
                                                 {"accepted", false}});
        // With too many names there is no count to give, so toInstall is null, while the list
        // itself still counts as present.
        QTest::newRow("too many names") << "many" << 1
                                        << with({{"tooMany", true}, {"toInstall", QJsonValue::Null}, {"accepted", false}});
    }

    void checkJson()
    {
        QFETCH(QString, kind);
        QFETCH(int, exitCode);
        QFETCH(QJsonObject, expected);
        const std::string out = path("p.mpq").toStdString();
        if (kind == "texts") {
            // The title's bytes are Windows-1252 (an e acute, a euro sign) around a quote, a backslash and controls.
            writeMpq(out,
                     {{{"mpqtovrane.ini",
                        "[Tovrane]\r\nTitle=Say \"hi\"\\ caf\xE9\x80\t\x01\r\n"
                        "RequiredFile=war3\\units.slk\r\n"},
                       {"x", "x"}},
                      "mpqtovrane.ini\r\nx\r\ngone\xC3\xA9.txt\r\n",
                      0});
        } else if (kind == "bad picture") {
            writeMpq(out,
                     {{{"mpqtovrane.ini", "[Tovrane]\r\nImage=pic.jpg\r\n"}, {"pic.jpg", "no"}, {"x", "x"}}, "x\r\n", 0});
        } else if (kind == "no settings") {
            writeMpq(out, {{{"a", "a"}}, "a\r\n", 0});
        } else if (kind == "text") {
            writeBytes(path("p.mpq"), "plain text");
        } else {
            // The package holds only x, while the list has 2049 other names, f0 to f2048. It is
            // the names listed that are counted, whether or not the entries exist.
            std::string list;
            for (int i = 0; i < 2049; ++i)
                list += "f" + std::to_string(i) + "\r\n";
            writeMpq(out, {{{"mpqtovrane.ini", "[Tovrane]\r\n"}, {"x", "x"}}, list, 0});
        }
        const auto [got, exit] = jsonReport("p.mpq");
        QCOMPARE(exit, exitCode);
        // Comparing the keys first catches one that is missing or not expected. The loop after it
        // looks up expected keys only and would pass over an extra one.
        QCOMPARE(got.keys(), expected.keys());
        for (const QString& key : expected.keys())
            QVERIFY2(got[key] == expected[key],
                     qPrintable(key + ": " + QJsonDocument(QJsonObject{{key, got[key]}}).toJson()));
    }

    // Settings an author gets wrong without the window ever saying so. A
    // name written with "/" can never be installed: build refuses it and
    // check refuses a package that has it. The rest build with warnings,
    // which check lists as problems.
    void settingsMistakes_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<int>("bannerWidth"); // of art\banner.jpg; 0 for none
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QString>("message"); // the first problem's
        QTest::newRow("as it should be")
            << "[Tovrane]\r\nTitle=Mod\r\nImage=art\\banner.jpg\r\nRequiredFile=units\\unitdata.slk\r\n"
            << 320 << QStringList{} << "";
        QTest::newRow("required file with /")
            << "[Tovrane]\r\nRequiredFile=units/human/footman.txt\r\n"
            << 0 << QStringList{"slashInName"}
            << "RequiredFile=units/human/footman.txt separates folders with \"/\", but entries are named with \"\\\" "
               "(every target would be refused): write RequiredFile=units\\human\\footman.txt";
        QTest::newRow("banner with /")
            << "[Tovrane]\r\nImage=art/banner.jpg\r\n"
            << 100 << QStringList{"slashInName"}
            << "Image=art/banner.jpg separates folders with \"/\", but entries are named with "
               "\"\\\" (the banner would not be found): write Image=art\\banner.jpg";
        // The setting begins with UNITS and the mod's folder is called units. The finding must
        // come all the same, as entry names ignore letter case.
        QTest::newRow("required file the package installs")
            << "[Tovrane]\r\nRequiredFile=UNITS\\human\\footman.txt\r\n"
            << 0 << QStringList{"requiredFileInstalled"}
            << "RequiredFile=UNITS\\human\\footman.txt is an entry this package installs: a target that lacks it, as "
               "one never patched does, is refused";
        QTest::newRow("no section") << "Title=Mod\r\nText=hello\r\n"
                                    << 0 << QStringList{"noSection"}
                                    << "the settings have no [Tovrane] section: the window shows no text, the title "
                                       "\"MPQ tovrane\" and no banner";
        // Four keys and three findings: C1 is a key the tool knows. The nearest known name is
        // offered for Titel, and since the findings keep the order of the settings, that one is
        // the first message.
        QTest::newRow("misspelt and unknown keys") << "[Tovrane]\r\nTitel=Mod\r\nimgae=x\r\nC1=credit\r\nColour=red\r\n"
                                                   << 0 << QStringList{"unknownKey", "unknownKey", "unknownKey"}
                                                   << "Titel: not a setting; did you mean Title?";
        QTest::newRow("an undo value other than 1")
            << "[Tovrane]\r\nUndo=yes\r\n"
            << 0 << QStringList{"undoValue"} << "Undo=yes keeps no undo record: write Undo=1 for one, or leave it out";
        QTest::newRow("a compression the tool does not know")
            << "[Tovrane]\r\nCompression=fast\r\n"
            << 0 << QStringList{"badCompression"}
            << "Compression=fast is not a compression the tool knows: write auto, zlib, pkware, implode or none";
        QTest::newRow("a language that is no number") << "[Tovrane]\r\nLocale=German\r\n"
                                                      << 0 << QStringList{"badLocale"}
                                                      << "Locale=German is not a language: write its number, such as "
                                                         "0x407 for German, or 0 for the neutral copy";
        QTest::newRow("a text the window cuts")
            << "[Tovrane]\r\nText=Installs the Iron Horde campaign: twelve new maps, a reworked orc tech tree with new "
               "units and upgrades, new voice lines for every hero, and fixes to the pathing of large units.\r\n"
            << 0 << QStringList{"textCut"} << "the Text needs 3 lines in the window, which shows 2: the rest is cut off";
        // 400 pixels do not fit the 320 the window shows. The first row has a banner of exactly
        // 320 and expects no finding.
        QTest::newRow("banner wider than the window")
            << "[Tovrane]\r\nImage=art\\banner.jpg\r\n"
            << 400 << QStringList{"bannerCropped"} << "the banner is 400 pixels wide; the window shows its middle 320";
    }

    void settingsMistakes()
    {
        QFETCH(QString, settings);
        QFETCH(int, bannerWidth);
        QFETCH(QStringList, kinds);
        QFETCH(QString, message);
        makeTree("mod", {"units/human/footman.txt:100", "war3map.j:50"});
        if (bannerWidth > 0)
            file("mod/art/banner.jpg", gradientJpeg(bannerWidth, 20));
        file("settings.ini", settings.toStdString());
        // These three kinds stop a build; the others are warnings, with which a package is still
        // made. A new row with a refusing kind has to be added here too.
        const bool refused = kinds.contains("slashInName") || kinds.contains("badCompression")
            || kinds.contains("badLocale");

        ProcessResult built = pack({"build", "mod", "--settings", "settings.ini", "-o", "p.mpq"}, tmp->path());
        QCOMPARE(built.exitCode, refused ? 1 : 0);
        QCOMPARE(fileExists(path("p.mpq")), !refused);
        // A refusal is the same message as the finding in check, with a full stop added, and it is
        // all of standard error. Warnings are compared by their beginning only, because a row may
        // have several. Sound settings must print nothing.
        if (refused)
            QCOMPARE(built.err, "mpqtovrane-pack: " + message.toUtf8() + ".\n");
        else if (!kinds.isEmpty())
            QVERIFY2(built.err.startsWith("mpqtovrane-pack: warning: " + message.toUtf8() + "\n"), built.err.constData());
        else
            QCOMPARE(built.err, QByteArray());

        // A package written by hand, as one from before these checks.
        if (refused) {
            // build refused and left no p.mpq, so the test writes one with the same settings. That
            // way check is tried on a package that build would not make.
            std::vector<MpqEntry> entries = {{"mpqtovrane.ini", settings.toStdString()},
                                             {"units\\human\\footman.txt", "f"}};
            if (bannerWidth > 0)
                entries.push_back({"art\\banner.jpg", gradientJpeg(bannerWidth, 20)});
            writeMpq(path("p.mpq").toStdString(), {entries, "units\\human\\footman.txt\r\n", 0});
        }
        ProcessResult checked = pack({"check", "p.mpq", "--json"}, tmp->path());
        QCOMPARE(checked.exitCode, refused ? 1 : 0);
        const QJsonObject report = QJsonDocument::fromJson(checked.out).object();
        QStringList got;
        for (const QJsonValue& problem : report["problems"].toArray())
            got << problem.toObject()["kind"].toString();
        // Compares the whole list in its order, so a finding that comes twice or is added by
        // mistake fails as well.
        QCOMPARE(got, kinds);
        if (!kinds.isEmpty())
            QCOMPARE(report["problems"].toArray()[0].toObject()["message"].toString(), message);
        QCOMPARE(report["accepted"].toBool(), !refused);
    }

    // Banners as authors export them: another picture kind is named as
    // such by build and check alike; a tall one is warned of with the
    // window's height; a name in other letters than the file's is the same
    // banner, and never an entry to install.
    void bannersAsAuthorsMakeThem_data()
    {
        QTest::addColumn<QString>("image");    // the setting
        QTest::addColumn<QString>("file");     // the banner's file in the mod
        QTest::addColumn<QByteArray>("bytes"); // empty: a 320 x height JPEG
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("said"); // build's refusal or warning, as its line says it; empty: none
        // The common end of the refusals, joined to each row's text so that the test can compare
        // complete lines.
        const QString notJpeg = ", and the window shows JPEG pictures only: save it as a .jpg file";
        // The length is given because the bytes contain zeros, at which a plain C string would
        // end. 8 bytes of signature, 4 of length and IHDR make 16.
        QTest::newRow("PNG") << "art\\banner.png"
                             << "art/banner.png" << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << 0
                             << "The banner is no JPEG: art\\banner.png is a PNG picture" + notJpeg + ".";
        QTest::newRow("GIF") << "banner.gif"
                             << "banner.gif" << QByteArray("GIF89a\x40\x01\x50\0\0\0") << 0
                             << "The banner is no JPEG: banner.gif is a GIF picture" + notJpeg + ".";
        QTest::newRow("BMP") << "banner.bmp"
                             << "banner.bmp" << QByteArray("BM\x36\x10\0\0\0\0\0\0\x36\0\0\0", 14) << 0
                             << "The banner is no JPEG: banner.bmp is a BMP picture" + notJpeg + ".";
        QTest::newRow("text named .jpg") << "banner.jpg"
                                         << "banner.jpg" << QByteArray("not a picture") << 0
                                         << "The picture does not decode: banner.jpg (JPEG error #53)";
        // The window comes out 111 pixels higher than the banner: 500 gives 611. The next row has
        // 489, which gives exactly 600 and so is the tallest banner without a warning.
        QTest::newRow("tall") << "banner.jpg"
                              << "banner.jpg" << QByteArray() << 500
                              << "warning: the banner is 500 pixels high, which makes the window 611 pixels high: "
                                 "more than the 600 that the screens of small laptops show whole; make it lower";
        QTest::newRow("as high as fits") << "banner.jpg"
                                         << "banner.jpg" << QByteArray() << 489 << "";
        QTest::newRow("other letter case") << "ART\\Banner.JPG"
                                           << "art/banner.jpg" << QByteArray() << 80 << "";
    }

    void bannersAsAuthorsMakeThem()
    {
        QFETCH(QString, image);
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(int, height);
        QFETCH(QString, said);
        makeTree("mod", {"units/a.txt:10", "units/b.txt:20"});
        const std::string banner = bytes.isEmpty() ? gradientJpeg(320, height) : bytes.toStdString();
        // The fetched variable file hides the member function of the same name, so the function
        // has to be called through this.
        this->file("mod/" + file, banner);
        this->file("s.ini", "[Tovrane]\r\nImage=" + image.toStdString() + "\r\n");
        // The expected text tells the two outcomes apart: the refusals in these rows begin with
        // "The ", the warning with "warning: ".
        const bool refused = said.startsWith("The ");

        const ProcessResult built = pack({"build", "mod", "--settings", "s.ini", "-o", "p.mpq"}, tmp->path());
        QCOMPARE(built.exitCode, refused ? 1 : 0);
        QCOMPARE(QString::fromUtf8(built.err), said.isEmpty() ? QString() : "mpqtovrane-pack: " + said + "\n");

        // Check reads the same of a package written by hand, as one from before.
        if (refused) {
            std::string entry = file.toStdString();
            // The mod's path has slashes, while an entry needs backslashes, as build would have
            // written it.
            std::replace(entry.begin(), entry.end(), '/', '\\');
            writeMpq(path("p.mpq").toStdString(),
                     {{{"mpqtovrane.ini", "[Tovrane]\r\nImage=" + image.toStdString() + "\r\n"},
                       {"units\\a.txt", "a"},
                       {"units\\b.txt", "b"},
                       {entry, banner}},
                      "units\\a.txt\r\nunits\\b.txt\r\n" + entry + "\r\n",
                      0});
        }
        const ProcessResult checked = pack({"check", "p.mpq", "--json"}, tmp->path());
        const QJsonObject report = QJsonDocument::fromJson(checked.out).object();
        QCOMPARE(checked.exitCode, refused ? 1 : 0);
        if (refused) {
            // Takes the reason out of build's sentence: of "The banner is no JPEG: banner.gif is a
            // GIF picture, and ... file." the part after the last " is ", without the full stop.
            // The text of the undecodable picture has no " is ", so the cut means nothing there,
            // and the comparison uses the fixed error text instead.
            QString reason = said.mid(said.lastIndexOf(" is ") + 4);
            reason.chop(1);
            QCOMPARE(report["pictureError"].toString(), said.contains("JPEG error") ? QString("JPEG error #53") : reason);
        } else {
            QCOMPARE(report["pictureError"], QJsonValue(QJsonValue::Null));
        }
        // The banner is shown, never installed.
        QCOMPARE(report["toInstall"].toInt(), 2);
        // The report gives the banner under the name in the Image setting, also where the file in
        // the mod is spelt in other letters.
        QVERIFY(report["notInstalled"].toArray().contains(image));
        QStringList kinds;
        for (const QJsonValue& problem : report["problems"].toArray())
            kinds << problem.toObject()["kind"].toString();
        QCOMPARE(kinds, said.startsWith("warning:") ? QStringList{"bannerTall"} : QStringList{});
    }

    // A package of before, whose list names the banner in other letters
    // than its Image setting: the run installs it, so check counts it and
    // says what to write.
    void bannerListedInOtherLetters()
    {
        // The list is written by hand because build would not make such a package: for the same
        // two spellings it keeps the banner out of the entries to install, as the test before this
        // one checks.
        writeMpq(path("p.mpq").toStdString(),
                 {{{"mpqtovrane.ini", "[Tovrane]\r\nImage=ART\\Banner.JPG\r\n"},
                   {"units\\a.txt", "a"},
                   {"art\\banner.jpg", gradientJpeg(320, 40)}},
                  "units\\a.txt\r\nart\\banner.jpg\r\n",
                  0});
        const ProcessResult checked = pack({"check", "p.mpq", "--json"}, tmp->path());
        QCOMPARE(checked.exitCode, 0);
        const QJsonObject report = QJsonDocument::fromJson(checked.out).object();
        // units\a.txt and the banner. The finding is a warning, so the package stays accepted with
        // exit code 0.
        QCOMPARE(report["toInstall"].toInt(), 2);
        const QJsonArray problems = report["problems"].toArray();
        QCOMPARE(problems.size(), 1);
        QCOMPARE(problems[0].toObject()["kind"].toString(), QString("bannerInstalled"));
        QCOMPARE(problems[0].toObject()["message"].toString(),
                 QString("the list names art\\banner.jpg, the banner that Image=ART\\Banner.JPG spells in other "
                         "letters: the window installs it into the game too; write Image=art\\banner.jpg"));
    }

    // Settings files left among the mod's files would be installed into
    // the game. The one given as the package's settings is left out; any
    // other is installed with a warning, which --strict makes a refusal,
    // as it does every warning of build and check.
    void settingsLeftInTheModAndStrict()
    {
        // docs/old.ini is made empty here and gets its text two lines further on.
        makeTree("mod", {"units/a.txt:10", "docs/old.ini:0"});
        file("mod/settings.ini", "[Tovrane]\r\nTitle=Mod\r\n");
        // The two stray files give themselves away differently: this one has the section, in lower
        // case, and units\settings.ini only the file name, with a section of the game's own. Both
        // must be warned of.
        file("mod/docs/old.ini", "[tovrane]\r\nTitle=Older\r\n");
        file("mod/units/settings.ini", "[Units]\r\n");
        ProcessResult built = pack({"build", "mod", "--settings", "mod/settings.ini", "-o", "p.mpq"}, tmp->path());
        QCOMPARE(built.exitCode, 0);
        QCOMPARE(built.err,
                 QByteArray("mpqtovrane-pack: warning: docs\\old.ini looks like a settings file of this tool "
                            "and would be installed into the game: move it out of the mod folder\n"
                            "mpqtovrane-pack: warning: settings.ini is the package's settings file, so it "
                            "was left out of the entries to install; keep it outside the mod folder\n"
                            "mpqtovrane-pack: warning: units\\settings.ini looks like a settings file of "
                            "this tool and would be installed into the game: move it out of the mod folder\n"));
        // The sizes are the texts written above: 11 + 13 bytes for docs\old.ini and 9 for
        // units\settings.ini. The settings.ini at the top of the mod is absent, since it was given
        // as the package's settings.
        QCOMPARE(pack({"list", "p.mpq"}, tmp->path()).out,
                 QByteArray("          24  docs\\old.ini\n          10  units\\a.txt\n           9  "
                            "units\\settings.ini\ntotal: 3 entries, 0.0 MiB\n"));
        ProcessResult strict = pack({"build", "mod", "--settings", "mod/settings.ini", "-o", "strict.mpq", "--strict"},
                                    tmp->path());
        QCOMPARE(strict.exitCode, 1);
        // With --strict the first warning turns into the error: the same words, but without
        // "warning:", and no package is left.
        QVERIFY2(strict.err.startsWith("mpqtovrane-pack: docs\\old.ini looks like"), strict.err.constData());
        QVERIFY(!QFileInfo::exists(path("strict.mpq")));

        // A package with only a warning: accepted, unless strictly.
        QDir(path("mod")).removeRecursively();
        makeTree("mod", {"units/a.txt:10"});
        file("s.ini", "[Tovrane]\r\nTitel=Mod\r\n");
        QCOMPARE(pack({"build", "mod", "--settings", "s.ini", "-o", "typo.mpq"}, tmp->path()).exitCode, 0);
        QCOMPARE(pack({"check", "typo.mpq"}, tmp->path()).exitCode, 0);
        // The same package that was accepted a moment ago: the option alone turns the verdict, the
        // exit code and the accepted field of the JSON report.
        ProcessResult checked = pack({"check", "typo.mpq", "--strict"}, tmp->path());
        QCOMPARE(checked.exitCode, 1);
        QVERIFY2(checked.out.contains("verdict:       refused\n"), checked.out.constData());
        ProcessResult json = pack({"check", "typo.mpq", "--json", "--strict"}, tmp->path());
        QCOMPARE(json.exitCode, 1);
        QCOMPARE(QJsonDocument::fromJson(json.out).object()["accepted"].toBool(), false);
    }

    void checkRefusesBrokenPackages_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("says");
        QTest::newRow("no settings") << "no settings" << QByteArray("mpqtovrane.ini missing");
        QTest::newRow("bad picture") << "bad picture" << QByteArray("pic.jpg: JPEG error #53");
        QTest::newRow("no list") << "no list" << QByteArray("list file:     missing");
        QTest::newRow("not an archive") << "text" << QByteArray("archive:       no (not an MPQ archive)");
        QTest::newRow("no such file") << "missing" << QByteArray("archive:       no (no such file)");
        // The list claims 10 MB that are not there: nothing of what the
        // archive library would read in their place may reach the output.
        QTest::newRow("list claims more than it stores")
            << "list claims more"
            << QByteArray(
                   "archive:       no (the archive is damaged: its list of names or its attributes cannot be read)");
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
        else if (kind == "list claims more") {
            writeMpq(out, {{{"mpqtovrane.ini", "[Tovrane]\r\n"}, {"a", "a"}}, "a\r\n", 0});
            // The writer stores the list last; as one unit it is read whole into memory.
            editBlockTable(out, [](BlockRows& rows) {
                // The table is a flat run of numbers, four for each entry: offset, stored size,
                // full size and flags. The second last number is therefore the full size of the
                // last entry, the list, raised from a few bytes to 10813498. The line below sets
                // the flag that marks an entry as one unit.
                rows[rows.size() - 2] = 10813498;
                rows[rows.size() - 1] |= 0x01000000;
            });
        } else if (kind == "text")
            writeBytes(path("p.mpq"), "plain text");
        // The kind "missing" matches none of the branches above, so no file is there when the tool
        // is asked to check it.
        ProcessResult r = pack({"check", "p.mpq"}, tmp->path());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.out.contains(says), r.out.constData());
        QVERIFY(r.out.contains("verdict:       refused"));
    }

    void checkListsMissingAndDroppedNames()
    {
        // One name of each sort: the settings, a name the archive keeps for itself, an entry that
        // exists and one that does not. Only here.txt is left to install, and the rest is reported
        // without making the package refused.
        writeMpq(path("p.mpq").toStdString(),
                 {{{"mpqtovrane.ini", "[Tovrane]\r\n"}, {"here.txt", "h"}},
                  "mpqtovrane.ini\r\n(attributes)\r\nhere.txt\r\ngone.txt\r\n",
                  0});
        ProcessResult r = pack({"check", "p.mpq"}, tmp->path());
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains("not installed: mpqtovrane.ini\nnot installed: (attributes)\n"));
        QVERIFY(r.out.contains("missing:       gone.txt\n"));
        QVERIFY(r.out.contains("to install:    1\n"));
    }

    // A name listed again, in any letter case, is one entry: check warns,
    // and list, the dry run and the run each count it once.
    void nameListedTwiceIsInstalledOnce()
    {
        writeMpq(path("p.mpq").toStdString(),
                 {{{"mpqtovrane.ini", "[Tovrane]\r\n"}, {"x.txt", "x"}}, "x.txt\r\nX.TXT\r\nx.txt\r\n", 0});
        const std::vector<MpqEntry> own = {{"a", "a"}};
        writeMpq(path("t.mpq").toStdString(), {own, listOf(own), 0});
        const ProcessResult check = pack({"check", "p.mpq"}, tmp->path());
        QCOMPARE(check.exitCode, 0);
        // The spelling that repeats is the one reported, X.TXT, while the first one, x.txt, is
        // what list and the runs show.
        QVERIFY2(check.out.contains("problem:       the list names X.TXT more than once: it is installed once\n"),
                 check.out.constData());
        QVERIFY(check.out.contains("to install:    1\n"));
        // A name listed twice is a warning, so it is accepted by default and refused with
        // --strict.
        QCOMPARE(pack({"check", "p.mpq", "--strict"}, tmp->path()).exitCode, 1);
        QCOMPARE(pack({"list", "p.mpq"}, tmp->path()).out,
                 QByteArray("           1  x.txt\ntotal: 1 entries, 0.0 MiB\n"));
        const QStringList apply{"apply", "--package", "p.mpq", "--target", "t.mpq"};
        const ProcessResult dry = pack(apply + QStringList{"--dry-run"}, tmp->path());
        QVERIFY2(dry.out.startsWith("add     x.txt\n        listed more than once, installed once\n"
                                    "total: 1 to add, 0 to replace"),
                 dry.out.constData());
        const ProcessResult run = pack(apply, tmp->path());
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.startsWith("Done ! 1 added, 0 replaced"), run.out.constData());
        // The second run finds x.txt in place and replaces it. Two runs leave two undo records,
        // which is why undo succeeds twice afterwards.
        QCOMPARE(pack(apply, tmp->path()).exitCode, 0);
        QCOMPARE(pack({"undo", "--target", "t.mpq"}, tmp->path()).exitCode, 0);
        QCOMPARE(pack({"undo", "--target", "t.mpq"}, tmp->path()).exitCode, 0);
    }

    // A dry run says what the run would say of a target it refuses: one
    // whose entry claims 2.5 GB, which the archive library will not open;
    // one whose table is full while a name in it is unknown, which cannot
    // grow without losing that entry.
    void dryRunRefusesWhatTheRunRefuses_data()
    {
        QTest::addColumn<bool>("fullTable");
        QTest::addColumn<QByteArray>("says");
        QTest::addColumn<bool>("whole"); // says is the whole of what is said
        QTest::newRow("an entry claiming 2.5 GB")
            << false
            << QByteArray("mpqtovrane-pack: Unable to open the target for update: t.mpq "
                          "(the archive is damaged: its entry number 1 cannot be read)\n")
            << true;
        QTest::newRow("a full table with an unknown name")
            << true << QByteArray("its table of entries is full and cannot grow") << false;
    }

    void dryRunRefusesWhatTheRunRefuses()
    {
        QFETCH(bool, fullTable);
        QFETCH(QByteArray, says);
        QFETCH(bool, whole);
        writeMpq(path("p.mpq").toStdString(), {{{"mpqtovrane.ini", "[Tovrane]\r\n"}, {"x", "x"}}, "x\r\n", 0});
        if (fullTable) {
            // Two slots, both used: an entry the list does not name, and the list.
            writeMpq(path("t.mpq").toStdString(), {{{"a", sampleData(5000, 3)}}, std::string("gone\r\n"), 2});
        } else {
            const std::vector<MpqEntry> own = {{"a", "a"}, {"big", sampleData(5000, 3)}};
            writeMpq(path("t.mpq").toStdString(), {own, listOf(own), 0});
            // Row 1, counted from 0, is the entry big, and its third number is the full size.
            // 0xA0000000 is 2684354560 bytes or 2.5 GiB, and the message counts entries from 0 as
            // well.
            editBlockTable(path("t.mpq").toStdString(), [](BlockRows& rows) { rows[1 * 4 + 2] = 0xA0000000; });
        }
        const std::string before = readBytes(path("t.mpq"));
        std::optional<ProcessResult> dry;
        // The dry run goes first and its message is kept; the real run then has to say the same.
        // Both must leave the target's bytes alone and print nothing on standard output.
        for (const QStringList& extra : {QStringList{"--dry-run"}, QStringList{}}) {
            ProcessResult r = pack(QStringList{"apply", "--package", "p.mpq", "--target", "t.mpq"} + extra, tmp->path());
            QCOMPARE(r.exitCode, 1);
            if (whole)
                QCOMPARE(r.err, says);
            QVERIFY2(r.err.contains(says), r.err.constData());
            QCOMPARE(r.out, QByteArray());
            QCOMPARE(readBytes(path("t.mpq")), before);
            if (dry)
                QCOMPARE(r.err, dry->err);
            dry = r;
        }
    }

    // A table with room for our own writer but not for the archive
    // library's bookkeeping, while a name is unknown: the run compressed as
    // asked goes through, the one storing entries as they are (which only
    // the library writes) refuses, and each dry run promises just that.
    void dryRunFollowsTheWayTheCompressionTakes_data()
    {
        QTest::addColumn<QString>("compression");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("zlib, appended by our writer") << "zlib" << 0;
        QTest::newRow("none, written by the library") << "none" << 1;
    }

    void dryRunFollowsTheWayTheCompressionTakes()
    {
        QFETCH(QString, compression);
        QFETCH(int, exitCode);
        writeMpq(path("p.mpq").toStdString(), {{{"mpqtovrane.ini", "[Tovrane]\r\n"}, {"x", "x"}}, "x\r\n", 0});
        // Four slots, two of them taken by the entry and the list. That leaves room for x itself,
        // so the rows differ only in what else the chosen way of writing needs.
        writeMpq(path("t.mpq").toStdString(), {{{"a", sampleData(5000, 3)}}, std::string("gone\r\n"), 4});
        const std::string before = readBytes(path("t.mpq"));
        const QStringList apply = {"apply", "--package", "p.mpq", "--target", "t.mpq", "--compression", compression};
        const ProcessResult dry = pack(apply + QStringList{"--dry-run"}, tmp->path());
        QCOMPARE(dry.exitCode, exitCode);
        // Compared between the two runs, so that a dry run that wrote something cannot hide behind
        // the changes of the real one.
        QCOMPARE(readBytes(path("t.mpq")), before);
        const ProcessResult run = pack(apply, tmp->path());
        QCOMPARE(run.exitCode, exitCode);
        if (exitCode != 0) {
            QVERIFY2(run.err.contains("its table of entries is full and cannot grow"), run.err.constData());
            // The refusal has to be foretold word for word, and the failed run must have left the
            // target as it was.
            QCOMPARE(dry.err, run.err);
            QCOMPARE(readBytes(path("t.mpq")), before);
        }
    }

    // An entry that no name reaches is kept, and the dry run and the run
    // say so, since no listing shows it.
    void entriesNoNameReachesAreReported()
    {
        writeMpq(path("p.mpq").toStdString(), {{{"mpqtovrane.ini", "[Tovrane]\r\n"}, {"x", "x"}}, "x\r\n", 0});
        writeMapWithOrphan(path("t.mpq").toStdString());
        const QByteArray said = "kept as it is: 1 entry that no name reaches, which the game never reads\n";
        for (const QStringList& extra : {QStringList{"--dry-run"}, QStringList{}}) {
            const ProcessResult r = pack(QStringList{"apply", "--package", "p.mpq", "--target", "t.mpq"} + extra,
                                         tmp->path());
            QCOMPARE(r.exitCode, 0);
            // The remark closes the output of both runs, after the totals or the result line. It
            // does not affect the exit code.
            QVERIFY2(r.out.endsWith(said), r.out.constData());
        }
    }

    // A package's entries as a run installs them, without a target: the
    // settings, the banner and the names the package lacks are left out.
    void listShowsWhatARunInstalls()
    {
        writeMpq(path("p.mpq").toStdString(),
                 {{{"mpqtovrane.ini", "[Tovrane]\r\nImage=pic.jpg\r\n"},
                   {"pic.jpg", gradientJpeg(20, 10)},
                   {"units\\a.txt", std::string(1500, 'a')},
                   {"b.txt", ""}},
                  "mpqtovrane.ini\r\npic.jpg\r\nunits\\a.txt\r\ngone.txt\r\nb.txt\r\n",
                  0});
        const ProcessResult plain = pack({"list", "p.mpq"}, tmp->path());
        QCOMPARE(plain.exitCode, 0);
        // The entries keep the order of the package's list and are not sorted: units\a.txt comes
        // before b.txt. Sizes are set to the right in 12 columns.
        QCOMPARE(plain.out, QByteArray("        1500  units\\a.txt\n           0  b.txt\ntotal: 2 entries, 0.0 MiB\n"));
        const ProcessResult json = pack({"list", "p.mpq", "--json"}, tmp->path());
        QCOMPARE(json.exitCode, 0);
        const QJsonObject listed = QJsonDocument::fromJson(json.out).object();
        QCOMPARE(listed["count"].toInt(), 2);
        QCOMPARE(listed["bytes"].toInt(), 1500);
        QCOMPARE(listed["entries"].toArray()[0].toObject(), (QJsonObject{{"name", "units\\a.txt"}, {"size", 1500}}));
        QCOMPARE(listed["entries"].toArray()[1].toObject(), (QJsonObject{{"name", "b.txt"}, {"size", 0}}));
    }

    // A name from an archive reaches the terminal with its control
    // characters escaped, in every command and in error messages, so that
    // an archive cannot move the cursor or rewrite the screen; JSON gives it
    // exactly. (A lone CR never gets into a name: the list reads it as a
    // line break.)
    void namesReachTheTerminalEscaped_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("escape sequence") << QByteArray("units\\a\x1b[2J\x1b]0;b\x07.txt")
                                         << QByteArray("units\\a\\x1b[2J\\x1b]0;b\\x07.txt");
        QTest::newRow("tab") << QByteArray("units\\a\tb.txt") << QByteArray("units\\a\\x09b.txt");
        QTest::newRow("backspace and DEL") << QByteArray("units\\a\b\x7f.txt") << QByteArray("units\\a\\x08\\x7f.txt");
        // The bytes C2 9B are the control character U+009B, which some terminals take for ESC [.
        // The literal is split because the 2 after \x9b would otherwise be read as a further digit
        // of the escape.
        QTest::newRow("C1 CSI in UTF-8") << QByteArray("units\\a\xc2\x9b"
                                                       "2Jb.txt")
                                         << QByteArray("units\\a\\x9b2Jb.txt");
        // The name really contains a backslash followed by x1b. Shown unchanged it would look like
        // an escaped control character, so here the backslash is doubled; in front of the a of the
        // other rows it stays single.
        QTest::newRow("backslash that would read as an escape")
            << QByteArray("units\\x1b.txt") << QByteArray("units\\\\x1b.txt");
    }

    void namesReachTheTerminalEscaped()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, shown);
        const std::string entry = name.toStdString();
        // The same text is title, entry name and, with ".gone" added, a missing name, so one
        // package brings it into most of the output that check, list, apply and history give.
        writeMpq(path("p.mpq").toStdString(),
                 {{{"mpqtovrane.ini", "[Tovrane]\r\nTitle=" + entry + "\r\n"}, {entry, "new"}},
                  "mpqtovrane.ini\r\n" + entry + "\r\n" + entry + ".gone\r\n",
                  0});
        // Requires an entry the target lacks, which forces an error message with the name in it at
        // the end of the test.
        writeMpq(
            path("q.mpq").toStdString(),
            {{{"mpqtovrane.ini", "[Tovrane]\r\nRequiredFile=" + entry + ".gone\r\n"}, {entry, "new"}}, entry + "\r\n", 0});
        const std::vector<MpqEntry> own = {{entry, "old"}, {"z.txt", "z"}};
        writeMpq(path("t.mpq").toStdString(), {own, listOf(own), 0});

        // What each command prints, and the commands that printed a control character.
        QStringList raw;
        // Runs a command and looks for control characters in both streams. The commands that
        // printed one are gathered in raw and judged once at the end, so a single failure names
        // them all.
        const auto terminal = [&](const QStringList& args) {
            const ProcessResult r = pack(args, tmp->path());
            for (const QByteArray& stream : {r.out, r.err})
                for (qsizetype i = 0; i < stream.size(); ++i) {
                    const auto c = static_cast<unsigned char>(stream[i]);
                    // In UTF-8 the characters U+0080 to U+009F are C2 followed by 80 to 9F. C2
                    // with a higher second byte is an ordinary character such as the section sign
                    // and must pass.
                    const bool c1 = c == 0xC2 && i + 1 < stream.size()
                        && static_cast<unsigned char>(stream[i + 1]) <= 0x9F;
                    // A line feed is the one control character the tool may print, as it ends its
                    // own lines.
                    if ((c < 0x20 && c != '\n') || c == 0x7F || c1)
                        raw << args.join(' ');
                }
            return r;
        };
        const auto json = [&](const QStringList& args) {
            return QJsonDocument::fromJson(pack(args, tmp->path()).out).object();
        };
        const QString exact = QString::fromUtf8(name);
        const QStringList applyArgs{"apply", "--package", "p.mpq", "--target", "t.mpq"};

        QCOMPARE(terminal({"list", "p.mpq"}).out, "           3  " + shown + "\ntotal: 1 entries, 0.0 MiB\n");
        QCOMPARE(json({"list", "p.mpq", "--json"})["entries"].toArray()[0].toObject()["name"].toString(), exact);
        const ProcessResult checked = terminal({"check", "p.mpq"});
        QVERIFY2(checked.out.contains("title:         " + shown + "\n"), checked.out.constData());
        QVERIFY2(checked.out.contains("missing:       " + shown + ".gone\n"), checked.out.constData());
        QCOMPARE(json({"check", "p.mpq", "--json"})["missing"].toArray()[0].toString(), exact + ".gone");
        // Authors hear of a name with a control character, which tools may show garbled.
        const bool control = std::any_of(entry.begin(), entry.end(),
                                         [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
        QCOMPARE(checked.out.contains("problem:       the name " + shown + " holds a control character"), control);

        const ProcessResult dry = terminal(applyArgs + QStringList{"--dry-run"});
        QVERIFY2(dry.out.startsWith("replace " + shown + "\ntotal: 0 to add, 1 to replace"), dry.out.constData());
        // A real run, on which the rest depends: it makes the record that history lists and that
        // the dry run of undo describes.
        QCOMPARE(terminal(applyArgs).exitCode, 0);
        const QByteArray history = terminal({"history", "--target", "t.mpq"}).out;
        QVERIFY(history.startsWith("\"" + shown + "\" (p.mpq, "));
        const QJsonObject run = json({"history", "--target", "t.mpq", "--json"})["runs"].toArray()[0].toObject();
        // A record of a few KiB reads as such, not as "0.0 MiB".
        const QString recordSize = QString::number(run["recordBytes"].toInteger() / 1024.0, 'f', 1) + " KiB";
        QVERIFY2(history.contains(": 0 added, 1 replaced, record " + recordSize.toUtf8() + "\n"), history.constData());
        QCOMPARE(run["title"].toString(), exact);
        QCOMPARE(run["replaced"].toArray()[0].toString(), exact);
        const ProcessResult undoDry = terminal({"undo", "--target", "t.mpq", "--dry-run"});
        QVERIFY2(undoDry.out.startsWith("undo of \"" + shown + "\" (p.mpq, "), undoDry.out.constData());
        QVERIFY2(undoDry.out.contains("\nrestore " + shown + "\ntotal: 1 to restore, 0 to remove\n"),
                 undoDry.out.constData());

        // An error message that names an entry.
        const ProcessResult refused = terminal({"apply", "--package", "q.mpq", "--target", "t.mpq"});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains("(it does not hold " + shown + ".gone)"), refused.err.constData());
        QVERIFY2(raw.isEmpty(), qPrintable(raw.join(", ")));
    }

    // Each failure names the file at fault and says why, where the window
    // says only that the target is not the expected one.
    void applyFailuresLeaveTargetUnchanged_data()
    {
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("message");
        QTest::newRow("target without the required entry")
            << "p.mpq"
            << "other.mpq"
            << "That's not the expected target file: other.mpq (it does not hold need.txt)";
        QTest::newRow("missing target") << "p.mpq"
                                        << "nothing.mpq"
                                        << "That's not the expected target file: nothing.mpq (no such file)";
        QTest::newRow("target that is no archive") << "p.mpq"
                                                   << "s.ini"
                                                   << "That's not the expected target file: s.ini (not an MPQ archive)";
        QTest::newRow("target that is a folder") << "p.mpq"
                                                 << "mod"
                                                 << "That's not the expected target file: mod (is a folder)";
        // any.mpq has no RequiredFile, so the target passes that test and the run gets as far as
        // opening it for writing, where the missing permission shows.
        QTest::newRow("read-only target, any target accepted")
            << "any.mpq"
            << "other.mpq"
            << "Unable to open the target for update: other.mpq (permission denied: the file is read-only)";
        QTest::newRow("missing package") << "nosuch.mpq"
                                         << "other.mpq"
                                         << "Invalid mpq tovrane file: nosuch.mpq (no such file)";
        QTest::newRow("package that is no archive") << "s.ini"
                                                    << "other.mpq"
                                                    << "Invalid mpq tovrane file: s.ini (not an MPQ archive)";
    }

    void applyFailuresLeaveTargetUnchanged()
    {
        QFETCH(QString, package);
        QFETCH(QString, target);
        QFETCH(QString, message);
        writeMpq(path("p.mpq").toStdString(),
                 {{{"mpqtovrane.ini", "[Tovrane]\r\nRequiredFile=need.txt\r\n"}, {"x", "x"}}, "x\r\n", 0});
        writeMpq(path("any.mpq").toStdString(), {{{"mpqtovrane.ini", "[Tovrane]\r\n"}, {"x", "x"}}, "x\r\n", 0});
        writeMpq(path("other.mpq").toStdString(), {{{"b", "b"}}, "b\r\n", 0});
        makeTree("mod", {"a.txt:10"});
        file("s.ini", "[Tovrane]\r\n");
        // Only this row takes away the right to write. In the others the file stays writable, so
        // their refusals cannot be due to the permissions.
        if (package == "any.mpq")
            QVERIFY(QFile::setPermissions(path("other.mpq"), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        const std::string before = readBytes(path("other.mpq"));
        ProcessResult r = pack({"apply", "--package", package, "--target", target}, tmp->path());
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, "mpqtovrane-pack: " + message.toUtf8() + "\n");
        // other.mpq is compared in the rows that name another target too, where nothing may have
        // happened to it either.
        QCOMPARE(readBytes(path("other.mpq")), before);
    }

    void compressionAskedFor_data()
    {
        QTest::addColumn<QString>("setting"); // Compression= in the package's settings; empty for none
        QTest::addColumn<QString>("option");  // --compression; empty for none
        QTest::addColumn<QString>("stored");  // how the installed entries are stored
        QTest::addColumn<QString>("why");
        QTest::newRow("the target's own way") << ""
                                              << ""
                                              << "pkware"
                                              << "the target's compressed entries use PKWARE (4) and no zlib";
        QTest::newRow("auto") << "auto"
                              << ""
                              << "pkware"
                              << "the target's compressed entries use PKWARE (4) and no zlib";
        // Written with a capital and still understood; the result line gives it as implode.
        QTest::newRow("the settings") << "Implode"
                                      << ""
                                      << "implode"
                                      << "asked for by the package's settings";
        QTest::newRow("the option over the settings") << "implode"
                                                      << "zlib"
                                                      << "zlib"
                                                      << "asked for by --compression";
        QTest::newRow("none") << ""
                              << "none"
                              << "stored"
                              << "asked for by --compression";
        // A setting of "fast" by itself makes a run fail. Here --compression takes its place, so
        // the bad value does not matter, and auto goes by the target.
        QTest::newRow("the option over a bad setting") << "fast"
                                                       << "auto"
                                                       << "pkware"
                                                       << "the target's compressed entries use PKWARE (4) and no zlib";
    }

    // A StarCraft-like target gets PKWARE unless the package's settings or
    // the command line ask for another compression; the dry run and the
    // result line say which and why.
    void compressionAskedFor()
    {
        QFETCH(QString, setting);
        QFETCH(QString, option);
        QFETCH(QString, stored);
        QFETCH(QString, why);
        const std::string target = path("target.mpq").toStdString();
        writeGameArchive(target,
                         {"StarCraft", 1, ListKind::None, false, false, Prefix::None, false, false, Game::StarCraft});
        const std::string settings = "[Tovrane]\r\nTitle=Mod\r\n"
            + (setting.isEmpty() ? std::string() : "Compression=" + setting.toStdString() + "\r\n");
        const std::vector<MpqEntry> mod = {{"arr\\units.dat", sampleData(9000, 1)},
                                           {"mod\\new.txt", sampleData(6000, 2)}};
        std::vector<MpqEntry> all = {{"mpqtovrane.ini", settings}};
        // The settings go into the package but not into its list, which is made from mod alone, so
        // the run has just the two files to install.
        all.insert(all.end(), mod.begin(), mod.end());
        writeMpq(path("p.mpq").toStdString(), {all, listOf(mod), 0});
        QStringList args{"apply", "--package", "p.mpq", "--target", "target.mpq"};
        if (!option.isEmpty())
            args << "--compression" << option;
        // Entries without compression are "stored" to storedCompression but "none" on the command
        // line and in the output, so the word is exchanged for the expected line.
        const QString line = QString::fromStdString(stored == "stored" ? "none" : stored.toStdString()) + " (" + why
            + ")";

        ProcessResult dry = pack(args + QStringList{"--dry-run"}, tmp->path());
        // The dry run comes first, while the target still holds only its own entries; it has to
        // name the same compression and reason as the run that follows.
        QVERIFY2(dry.exitCode == 0, dry.err.constData());
        QVERIFY2(dry.out.contains(("\ncompression: " + line + "\n").toUtf8()), dry.out.constData());
        ProcessResult applied = pack(args, tmp->path());
        QVERIFY2(applied.exitCode == 0, applied.err.constData());
        QVERIFY2(applied.out.contains((", compressed with " + line + "\n").toUtf8()), applied.out.constData());
        for (const MpqEntry& e : mod) {
            QCOMPARE(QString::fromStdString(storedCompression(target, e.name)), stored);
            QCOMPARE(stormRead(target, e.name), std::optional(e.data));
        }
    }

    void windowFollowsTheTarget_data()
    {
        // The game travels as an int, as a data column needs a type that Qt's meta-type system
        // knows; the test casts it back.
        QTest::addColumn<int>("game");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("stored"); // empty: the run is refused
        QTest::newRow("StarCraft") << int(Game::StarCraft) << ""
                                   << "pkware";
        QTest::newRow("Diablo") << int(Game::Diablo) << ""
                                << "implode";
        QTest::newRow("WarCraft III") << int(Game::Mixed) << ""
                                      << "zlib";
        QTest::newRow("StarCraft, the settings ask for zlib") << int(Game::StarCraft) << "zlib"
                                                              << "zlib";
        QTest::newRow("a compression the tool does not know") << int(Game::StarCraft) << "fast"
                                                              << "";
    }

    // "Patch !" installs the way the target's game reads, as apply does.
    void windowFollowsTheTarget()
    {
        QFETCH(int, game);
        QFETCH(QString, setting);
        QFETCH(QString, stored);
        const std::string target = path("target.mpq").toStdString();
        GameArchiveKind kind{"game", 1, ListKind::Full, false};
        kind.game = static_cast<Game>(game);
        writeGameArchive(target, kind);
        const std::vector<MpqEntry> mod = {{"mod\\a.txt", sampleData(9000, 1)}, {"mod\\b.txt", sampleData(12000, 2)}};
        std::vector<MpqEntry> all = {
            {"mpqtovrane.ini",
             "[Tovrane]\r\n" + (setting.isEmpty() ? std::string() : "Compression=" + setting.toStdString() + "\r\n")}};
        all.insert(all.end(), mod.begin(), mod.end());
        writeMpq(path("setup.mpq").toStdString(), {all, listOf(mod), 0});
        const std::string before = readBytes(path("target.mpq"));

        Fakes fakes;
        TForm1 form(path("setup.exe").toStdString(), fakes.platform());
        form.show();
        // The answer has to be in place before the click, for the prompt is asked during it.
        fakes.answer = path("target.mpq");
        form.Browse->click();
        // Patch is enabled only once the chosen target is accepted, so a refusal by the window
        // shows here, along with its message.
        QVERIFY2(form.Patch->isEnabled(), qPrintable(fakes.errors.join("|")));
        form.Patch->click();
        // The package with the unknown compression gets as far as the click on Patch and is
        // refused there: one error in the same words as build uses, and a target that has not
        // changed.
        if (stored.isEmpty()) {
            QCOMPARE(fakes.errors,
                     QStringList{"Compression=fast is not a compression the tool knows: write auto, zlib, "
                                 "pkware, implode or none."});
            QCOMPARE(readBytes(path("target.mpq")), before);
            return;
        }
        QVERIFY2(fakes.errors.isEmpty(), qPrintable(fakes.errors.join("|")));
        QCOMPARE(form.status->text(), QString("Done !"));
        for (const MpqEntry& e : mod) {
            QCOMPARE(QString::fromStdString(storedCompression(target, e.name)), stored);
            QCOMPARE(stormRead(target, e.name), std::optional(e.data));
        }
    }

    // Players of a language the target holds its own copy for read that
    // copy, not the installed one: the dry run and the run say so, and no
    // copy is lost.
    void localizedCopiesAreNamed()
    {
        const std::string target = path("target.mpq").toStdString();
        GameArchiveKind kind{"localized", 1, ListKind::Full, true};
        // Gives the target copies of some entries for single languages. units\a.txt is there as
        // the neutral copy and in German, rez\stat.tbl in German and French only.
        kind.locales = true;
        writeGameArchive(target, kind);
        const std::vector<MpqEntry> mod = {
            {"units\\a.txt", "mod units"}, {"rez\\stat.tbl", "mod texts"}, {"mod\\new.txt", "new"}};
        std::vector<MpqEntry> all = {{"mpqtovrane.ini", "[Tovrane]\r\nTitle=Mod\r\n"}};
        all.insert(all.end(), mod.begin(), mod.end());
        writeMpq(path("p.mpq").toStdString(), {all, listOf(mod), 0});
        const QStringList args{"apply", "--package", "p.mpq", "--target", "target.mpq"};
        const QByteArray german = "also held for German (0x407): players in that language read that copy\n";
        const QByteArray both =
            "also held for German (0x407), French (0x40c): players in those languages read those copies\n";

        ProcessResult dry = pack(args + QStringList{"--dry-run"}, tmp->path());
        QVERIFY2(dry.exitCode == 0, dry.err.constData());
        // units\a.txt has a neutral copy to replace. rez\stat.tbl has none, so it is an addition
        // although two languages hold the name, and mod\new.txt is followed directly by the total
        // because there is nothing to remark on it.
        QVERIFY2(dry.out.contains("replace units\\a.txt\n        " + german), dry.out.constData());
        QVERIFY2(dry.out.contains("add     rez\\stat.tbl\n        " + both), dry.out.constData());
        QVERIFY2(dry.out.contains("add     mod\\new.txt\ntotal"), dry.out.constData());

        ProcessResult applied = pack(args, tmp->path());
        QVERIFY2(applied.exitCode == 0, applied.err.constData());
        QVERIFY2(applied.out.contains("\nunits\\a.txt is " + german + "rez\\stat.tbl is " + both),
                 applied.out.constData());
        // Goes through all copies the target was made with: the neutral one must now have the
        // mod's text, and those of the languages their old bytes. The neutral copy that the run
        // added is not among them and is checked separately.
        for (const LocalizedEntry& e : localizedEntries())
            QCOMPARE(stormReadLocale(target, e.name, e.locale),
                     std::optional(e.locale == 0 ? std::string("mod units") : e.data));
        QCOMPARE(stormRead(target, "rez\\stat.tbl"), std::optional<std::string>("mod texts"));
    }

    // --locale and --all-locales, as the dry run shows them, and a language
    // that is no number.
    void localeOptions()
    {
        GameArchiveKind kind{"localized", 1, ListKind::Full, true};
        kind.locales = true;
        writeGameArchive(path("target.mpq").toStdString(), kind);
        const std::vector<MpqEntry> mod = {{"units\\a.txt", "mod units"}, {"rez\\stat.tbl", "mod texts"}};
        std::vector<MpqEntry> all = {{"mpqtovrane.ini", "[Tovrane]\r\n"}};
        all.insert(all.end(), mod.begin(), mod.end());
        writeMpq(path("p.mpq").toStdString(), {all, listOf(mod), 0});
        // All calls are dry runs on one target. None changes it, so each result stands for itself.
        const QStringList dry{"apply", "--package", "p.mpq", "--target", "target.mpq", "--dry-run"};

        // For French the two files trade places: units\a.txt has no French copy and is added,
        // rez\stat.tbl has one and is replaced. The number is accepted with a capital C and
        // printed in lower case.
        ProcessResult r = pack(dry + QStringList{"--locale", "0x40C"}, tmp->path());
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY2(
            r.out.startsWith("add     units\\a.txt (French (0x40c))\n        also held for German (0x407): players in "
                             "that language read that copy\nreplace rez\\stat.tbl (French (0x40c))\n        also held "
                             "for German (0x407): players in that language read that copy\n"),
            r.out.constData());
        // Each name is still listed once, for the neutral copy, with the language copies that
        // would be replaced along with it on the line below.
        r = pack(dry + QStringList{"--all-locales"}, tmp->path());
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY2(
            r.out.startsWith("replace units\\a.txt\n        and its copies for German (0x407)\nadd     rez\\stat.tbl\n"
                             "        and its copies for German (0x407), French (0x40c)\n"),
            r.out.constData());
        r = pack(dry + QStringList{"--locale", "German"}, tmp->path());
        // A value that is wrong on the command line gives exit code 2, unlike the 1 of a run that
        // was understood and then failed.
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.startsWith("mpqtovrane-pack: --locale German: write a language's number, such as 0x407\n"),
                 r.err.constData());
    }

    void badCompressionIsRefused()
    {
        const std::string target = path("target.mpq").toStdString();
        writeMpq(target, {{{"a.txt", "a"}}, std::string("a.txt\r\n"), 0});
        writeMpq(path("p.mpq").toStdString(),
                 {{{"mpqtovrane.ini", "[Tovrane]\r\nCompression=fast\r\n"}, {"b.txt", "b"}}, std::string("b.txt\r\n"), 0});
        const std::string before = readBytes(path("target.mpq"));
        ProcessResult r = pack({"apply", "--package", "p.mpq", "--target", "target.mpq"}, tmp->path());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("Compression=fast is not a compression the tool knows: write auto, zlib, pkware, "
                                "implode or none"),
                 r.err.constData());
        // The same mistake made in two places: in the package's settings it is a failed run with
        // exit code 1, as an option a wrong command line with exit code 2. Neither touches the
        // target.
        r = pack({"apply", "--package", "p.mpq", "--target", "target.mpq", "--compression", "lzma"}, tmp->path());
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.startsWith("mpqtovrane-pack: --compression lzma: write auto, zlib, pkware, implode or none\n"),
                 r.err.constData());
        QCOMPARE(readBytes(path("target.mpq")), before);
    }

    // Every command line that is not understood names its fault in one line
    // and points to --help, with exit code 2; asking for help or the version
    // is no fault. Options take their value either way.
    void commandLines_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out"); // what standard output contains
        QTest::addColumn<QString>("err"); // standard error's first line
        const QString usage = "usage: mpqtovrane-pack COMMAND";
        QTest::newRow("no command") << QStringList{} << 2 << ""
                                    << "mpqtovrane-pack: no command given";
        QTest::newRow("unknown command") << QStringList{"frob"} << 2 << ""
                                         << "mpqtovrane-pack: unknown command frob";
        QTest::newRow("misspelt option") << QStringList{"apply", "--dryrun"} << 2 << ""
                                         << "mpqtovrane-pack: unknown option --dryrun";
        QTest::newRow("option without its value") << QStringList{"apply", "--package"} << 2 << ""
                                                  << "mpqtovrane-pack: --package needs a value";
        QTest::newRow("flag given a value") << QStringList{"build", "mod", "--store=yes"} << 2 << ""
                                            << "mpqtovrane-pack: --store takes no value";
        // Missing options are named by their long form, also where a short one such as -o would
        // do.
        QTest::newRow("missing output") << QStringList{"build", "mod", "--settings", "s.ini"} << 2 << ""
                                        << "mpqtovrane-pack: missing --output PACKAGE";
        QTest::newRow("missing folder") << QStringList{"build", "-o", "p.mpq"} << 2 << ""
                                        << "mpqtovrane-pack: missing DIR, the mod folder";
        QTest::newRow("two packages") << QStringList{"check", "a.mpq", "b.mpq"} << 2 << ""
                                      << "mpqtovrane-pack: check takes one PACKAGE, not b.mpq";
        // For the rows that succeed, out is a piece of standard output that must be there, and an
        // empty err says that standard error begins with nothing.
        QTest::newRow("help") << QStringList{"--help"} << 0 << "apply --package PACKAGE --target TARGET [--dry-run]"
                              << "";
        QTest::newRow("a command's help")
            << QStringList{"build", "--help"} << 0 << "build DIR --settings FILE -o|--output PACKAGE"
            << "";
        QTest::newRow("version") << QStringList{"--version"} << 0 << "mpqtovrane-pack 1.0.0 (Tovrane 1.0, StormLib "
                                 << "";
        QTest::newRow("values after =, long output")
            << QStringList{"build", "mod", "--settings=s.ini", "--output=p.mpq", "--quiet"} << 0 << ""
            << "";
    }

    void commandLines()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        // Made for all rows so that a refusal can only be due to the command line; only the last
        // row really uses the folder and the settings.
        makeTree("mod", {"a.txt:10"});
        file("s.ini", "[Tovrane]\r\nTitle=T\r\n");
        const ProcessResult r = pack(args, tmp->path());
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.out.contains(out.toUtf8()), r.out.constData());
        QCOMPARE(QString::fromUtf8(r.err).section('\n', 0, 0), err);
        // On a wrong command line the hint must be all that follows the first line, which keeps
        // the usage text from burying the fault.
        if (exitCode == 2)
            QCOMPARE(QString::fromUtf8(r.err).section('\n', 1),
                     QString("Try 'mpqtovrane-pack --help' for the commands and their options.\n"));
        // A row that asks for build's help contains "build" and succeeds too, but makes no
        // package, so it is left out.
        if (args.contains("build") && exitCode == 0 && !args.contains("--help"))
            QVERIFY(fileExists(path("p.mpq")));
    }
};

// Makes the program's main with an application object, which has to exist before TForm1 or any
// other widget does. The .moc file is included after it because a class with Q_OBJECT that is
// defined in a .cpp file needs its generated code in the same file.
QTEST_MAIN(CliTest)
#include "test_cli.moc"
