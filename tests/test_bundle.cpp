// The folder that mpqtovrane-pack bundle makes for players: what it carries,
// what it leaves to the player's system, and what it refuses. That the window
// runs from it with the system's libraries hidden is e2e_bundle's part.

#include "Exception.h"
#include "SharedLibraries.h"
#include "TestArchives.h"
#include "JpegWriter.h"
#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include <memory>

using namespace testsupport;

namespace {

// The tests name packages and output folders relatively, such as mod.mpq and out, so the tool has
// to start in the folder where they were written. Callers pass the temporary folder for that.
ProcessResult pack(const QStringList& args, const QString& dir)
{
    return run(PACK_TOOL, args, dir);
}

// Looks in the folder that holds PACK_TOOL, so the tests can compare a bundled program byte for
// byte with the one installed next to the pack tool. The undo test passes mpqtovrane-undo as the
// name.
QString windowBesidePackTool(const QString& name = "mpqtovrane")
{
    return QFileInfo(PACK_TOOL).absolutePath() + "/" + name;
}

} // namespace

// Which Windows windows a copy of the pack tool finds installed.
enum class WindowsWindows { None, WindowOnly, Both };

// Qt Test runs the private slots that return void and take no arguments, and feeds a slot the rows
// of the one with the same name plus _data. installedPackTool sits among them but returns a
// QString, so it is a helper and not run as a test.
class BundleTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    // Makes an absolute name inside this run's folder. Checks made from the test process need it,
    // since that process does not work in the temporary folder as the tool does.
    QString path(const QString& name) const { return tmp->filePath(name); }

    // The settings are the raw text of the ini entry, so callers write the CR LF line ends
    // themselves. An existing file of the same name matters little, because each run begins in a
    // new folder.
    void writePackage(const QString& name, const std::string& settings)
    {
        writeMpq(path(name).toStdString(),
                 {{{"mpqtovrane.ini", settings}, {"units\\a.txt", "a"}}, "units\\a.txt\r\n", 0});
    }

    // Everything in the temporary folder, so that a refusal can be shown to
    // have written nothing.
    QStringList everything() const
    {
        // Hidden is asked for so that a leftover dot file counts too. The list covers the top
        // level only, so a test that cares about a folder's contents has to read them itself.
        QStringList names = QDir(tmp->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        // Two calls are compared with QCOMPARE, which is sensitive to order.
        names.sort();
        return names;
    }

private slots:
    // Qt Test calls this before each test function and again before each data row. The assignment
    // destroys the previous QTemporaryDir, which removes its folder, so rows can reuse names such
    // as mod.mpq and out.
    void init() { tmp = std::make_unique<QTemporaryDir>(); }

    // The README's walk from a mod folder to a player's run, its commands
    // taken from the README as written: every one succeeds, the package
    // has no problem, and the folder for players is made.
    void readmeWalkthrough()
    {
        QFile readme(README_PATH);
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(readme.readAll());
        const qsizetype from = text.indexOf("### From a mod folder to a player's run");
        // The section ends at the next heading of the same level. indexOf gives -1 when nothing is
        // found, so the check below fails if the heading was renamed or if no such heading follows
        // it.
        const qsizetype to = text.indexOf("\n### ", from + 1);
        QVERIFY(from >= 0 && to > from);
        const QStringList lines = text.mid(from, to - from).split('\n');

        // Step 1's tree and settings, as its table shows them.
        std::string settings;
        for (const QString& line : lines) {
            // The table's right column starts at character 46. For a shorter line mid gives an
            // empty string, which the settings test below then passes over.
            const QString right = line.mid(46).trimmed();
            // A row of the tree is known by its exact indent of seven spaces and its arrow. The
            // first word of the trimmed line is the file to create, and its parent folders are
            // made first because writing a file does not make them.
            if (line.startsWith("       mymod/") && line.contains("->")) {
                const QString file = line.trimmed().section(' ', 0, 0);
                QVERIFY(QDir().mkpath(QFileInfo(path(file)).path()));
                writeBytes(path(file), file.endsWith(".jpg") ? gradientJpeg(300, 40) : sampleData(4000, 1));
            }
            // A setting stands either on the line that says settings.ini: or on one whose left
            // column is blank. Of those, only a section header or a key=value pair is kept, so
            // prose in the right column stays out of the ini text.
            if ((line.contains("settings.ini:") || line.startsWith(QString(46, ' '))) && !right.isEmpty()
                && (right.startsWith("[") || right.contains('=')))
                settings += right.toStdString() + "\r\n";
        }
        // The cut below relies on this key being there. It starts 13 characters after the match,
        // the length of "RequiredFile=", and runs to the next CR LF, which the loop above put
        // after each setting.
        QVERIFY2(settings.find("RequiredFile=") != std::string::npos, settings.c_str());
        writeBytes(path("settings.ini"), settings);
        // The game's archive: it holds what RequiredFile names and one of the mod's entries.
        const std::string required = settings.substr(settings.find("RequiredFile=") + 13,
                                                     settings.find("\r\n", settings.find("RequiredFile="))
                                                         - settings.find("RequiredFile=") - 13);
        writeMpq(path("war3.mpq").toStdString(),
                 {{{required, "game data"}, {"units\\human\\footman.txt", "old"}},
                  required + "\r\nunits\\human\\footman.txt\r\n",
                  0});

        int commands = 0;
        for (QString line : lines) {
            line = line.trimmed();
            // Everything else in the section is prose, table or output. A command counts only if
            // its trimmed line starts with one of these two words and a space.
            if (!line.startsWith("mpqtovrane-pack ") && !line.startsWith("cp "))
                continue;
            // The README's path lies outside the temporary folder. Redirecting it keeps the run
            // from touching a real /tmp/try.mpq and gives cp an absolute target.
            line.replace("/tmp/try.mpq", path("try.mpq"));
            // This is a plain split on spaces with no shell quoting, so a README command with a
            // quoted argument would reach the tool in pieces.
            QStringList words = line.split(' ', Qt::SkipEmptyParts);
            const QString program = words.takeFirst();
            ++commands;
            if (program == "cp") {
                // The source is relative to the temporary folder, while the target is already
                // absolute after the replacement above. QFile::copy does not overwrite, so an
                // existing target fails the test.
                QVERIFY(QFile::copy(path(words[0]), words[1]));
                continue;
            }
            const ProcessResult r = pack(words, tmp->path());
            QVERIFY2(r.exitCode == 0, qPrintable(line + ": " + QString::fromUtf8(r.err)));
            // Exit code 0 alone is not enough: a command may succeed and still report a problem on
            // its output or a warning on its error stream.
            QVERIFY2(!r.out.contains("problem:") && !r.err.contains("warning"),
                     qPrintable(line + ": " + QString::fromUtf8(r.out + r.err)));
        }
        // Pins the number of commands found. Without it, a README whose commands were reformatted
        // so that the prefix test skips them would pass with nothing run. Adding or removing a
        // step there means changing this number.
        QCOMPARE(commands, 6);
        QVERIFY(QFileInfo(path("MyMod/mymod")).isExecutable());
        QVERIFY(QFile::exists(path("MyMod/mymod.mpq")));
        QVERIFY(QFile::exists(path("MyMod.tar.gz")));
    }

    void loaderReports_data()
    {
        QTest::addColumn<QString>("report");
        QTest::addColumn<QStringList>("carried"); // soname=path
        // The first line has no arrow and the last gives a bare path with no soname before an
        // arrow. Only the middle one has the form soname => path, so one library is expected.
        QTest::newRow("vdso and loader have no path to copy")
            << "\tlinux-vdso.so.1 (0x00007ffd)\n\tlibz.so.1 => /lib/x86_64-linux-gnu/libz.so.1 (0x00007f1e)\n"
               "\t/lib64/ld-linux-x86-64.so.2 (0x00007f1e27f61000)\n"
            << QStringList{"libz.so.1=/lib/x86_64-linux-gnu/libz.so.1"};
        // The path runs up to the address in parentheses, not to the first space.
        QTest::newRow("a path with spaces keeps them") << "\tlibx.so.2 => /opt/my libs/libx.so.2 (0x1000)\n"
                                                       << QStringList{"libx.so.2=/opt/my libs/libx.so.2"};
        QTest::newRow("static program") << "\tstatically linked\n" << QStringList{};
    }

    void loaderReports()
    {
        QFETCH(QString, report);
        QFETCH(QStringList, carried);
        QStringList found;
        // Each library is flattened to soname=path, so one list comparison checks names, paths,
        // order and count together.
        for (const SharedLibrary& library : parseLoaderReport(report.toStdString()))
            found << QString::fromStdString(library.soname + "=" + library.path);
        QCOMPARE(found, carried);
    }

    // One report with two missing libraries around a found one: the exception has to name both, in
    // the report's order, and leave out libz.so.1.
    void librariesTheLoaderCannotFindAreNamed()
    {
        try {
            parseLoaderReport("\tlibQt6Core.so.6 => not found\n\tlibz.so.1 => /lib/libz.so.1 (0x1)\n"
                              "\tlibstorm.so.9 => not found\n");
            // Reached only if nothing was thrown. QFAIL records the failure and returns from the
            // test.
            QFAIL("a missing library went unnoticed");
        } catch (const tovrane::Exception& e) {
            QCOMPARE(QString(e.what()),
                     QString("this machine lacks libraries the window needs: "
                             "libQt6Core.so.6, libstorm.so.9"));
        }
    }

    // A true row is a library the bundle leaves to the player's system; a false one has to travel
    // along if the window needs it.
    void machineProvidesOnlyItsOwnRuntime_data()
    {
        QTest::addColumn<QString>("soname");
        QTest::addColumn<bool>("provided");
        QTest::newRow("C library") << "libc.so.6" << true;
        QTest::newRow("maths") << "libm.so.6" << true;
        QTest::newRow("C++ runtime") << "libstdc++.so.6" << true;
        QTest::newRow("OpenGL dispatch") << "libGLX.so.0" << true;
        QTest::newRow("EGL") << "libEGL.so.1" << true;
        // These two rows guard against loose matching. libglib starts like libGL once case is
        // ignored, and libGLU shares the prefix libGL with libGLX, yet neither is provided by the
        // machine.
        QTest::newRow("GLib is not OpenGL") << "libglib-2.0.so.0" << false;
        QTest::newRow("GL-like prefix only") << "libGLU.so.1" << false;
        QTest::newRow("Qt") << "libQt6Core.so.6" << false;
        QTest::newRow("StormLib") << "libstorm.so.9" << false;
        QTest::newRow("X11") << "libxcb.so.1" << false;
    }

    void machineProvidesOnlyItsOwnRuntime()
    {
        QFETCH(QString, soname);
        QFETCH(bool, provided);
        QCOMPARE(machineProvides(soname.toStdString()), provided);
    }

    // The window under the given name, the package under the name that
    // window looks for, the libraries and the plugin, the licences, a README.
    void folderHoldsWhatPlayersNeed()
    {
        // The title carries an escape character followed by [2J, the sequence that clears a
        // terminal. The README check further down relies on it.
        writePackage("mod.mpq", "[Tovrane]\r\nTitle=My \x1b[2JMod\r\n");
        // An existing folder is accepted as the target while it is empty; refusalsWriteNothing
        // covers one that has files in it.
        QDir().mkpath(path("empty"));
        // The trailing slash on empty/ must not leak into the results: the report says empty/My
        // Mod.v2 and the archive is empty.tar.gz beside the folder, not inside it.
        const ProcessResult r = pack({"bundle", "mod.mpq", "-o", "empty/", "--name", "My Mod.v2", "--tar"}, tmp->path());
        QVERIFY2(r.exitCode == 0, r.err.constData());
        // The package's name comes from replacing the last extension, so My Mod.v2 goes with My
        // Mod.mpq and not with My Mod.v2.mpq.
        QVERIFY2(r.out.startsWith("Bundled empty/My Mod.v2 with empty/My Mod.mpq: "), r.out.constData());
        QVERIFY(r.out.contains("Archived as empty.tar.gz: "));

        const QString folder = path("empty");
        QCOMPARE(readBytes(folder + "/My Mod.v2"), readBytes(windowBesidePackTool()));
        QVERIFY(QFileInfo(folder + "/My Mod.v2").isExecutable());
        QCOMPARE(readBytes(folder + "/My Mod.mpq"), readBytes(path("mod.mpq")));
        // Qt reads qt.conf beside the program. Prefix=. is the program's own folder and Plugins is
        // relative to it, so the platform plugin has to lie in lib/plugins/platforms, as the next
        // check wants.
        QCOMPARE(readBytes(folder + "/qt.conf"), std::string("[Paths]\nPrefix=.\nPlugins=lib/plugins\n"));
        QVERIFY(fileExists(folder + "/lib/plugins/platforms/libqxcb.so"));
        // The list goes beyond what the window links directly: libQt6XcbQpa is needed by the xcb
        // platform plugin, so the plugin's own libraries have to be followed too.
        for (const char* carried : {"libQt6Core.so.6", "libQt6Widgets.so.6", "libQt6XcbQpa.so.6", "libstorm.so.9",
                                    "libjpeg.so.62", "libtomcrypt.so.1"})
            QVERIFY2(fileExists(folder + "/lib/" + carried), carried);
        // The same sonames that machineProvidesOnlyItsOwnRuntime expects to be provided, checked
        // here on a real folder.
        for (const char* left : {"libc.so.6", "libstdc++.so.6", "libGLX.so.0", "libEGL.so.1"})
            QVERIFY2(!fileExists(folder + "/lib/" + left), left);
        for (const char* licence : {"mpqtovrane.LICENSE", "THIRD-PARTY-NOTICES", "libqt6core6.copyright",
                                    "libstorm9.copyright", "libjpeg62-turbo.copyright", "mpqtovrane-sans.LICENSE.txt"})
            QVERIFY2(fileExists(folder + "/licenses/" + licence), licence);
        // The face the window draws with, where the window looks for it first.
        const QString face = QFileInfo(windowBesidePackTool()).path() + "/../share/mpqtovrane/mpqtovrane-sans.ttf";
        QCOMPARE(readBytes(folder + "/fonts/mpqtovrane-sans.ttf"), readBytes(face));
        // Other users must be able to list and enter the folder. One made with owner-only
        // permissions would fail here.
        QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::ExeOther),
                 QFile::ReadOther | QFile::ExeOther);

        // The title as a line of text: a terminal showing it does nothing.
        const QString readme = QString::fromStdString(readBytes(folder + "/README.txt"));
        // The escape character becomes a space, which gives two spaces after My. The title is then
        // 10 characters long, and so is the line of equals signs under it.
        QVERIFY2(readme.startsWith("My  [2JMod\n==========\n"), qPrintable(readme));
        QVERIFY(readme.contains("run ./My Mod.v2 in a terminal"));
        QVERIFY(readme.contains("\"My Mod.mpq\""));
        // The C library is not carried, so the README has to name the oldest one that will do. The
        // number depends on the machine that builds, hence a pattern instead of fixed text.
        QVERIFY(readme.contains(QRegularExpression("glibc 2\\.[0-9]+ or newer")));

        const ProcessResult listed = run("tar", {"-tzf", "empty.tar.gz"}, tmp->path());
        QCOMPARE(listed.exitCode, 0);
        const QStringList names = QString::fromUtf8(listed.out).split('\n', Qt::SkipEmptyParts);
        QVERIFY(names.contains("empty/My Mod.v2"));
        QVERIFY(names.contains("empty/lib/libQt6Core.so.6"));
        // Unpacking must create one folder and scatter nothing beside it.
        for (const QString& name : names)
            QVERIFY2(name.startsWith("empty/"), qPrintable(name));
        // Besides the results, no working folder may remain after a successful run.
        QCOMPARE(everything(), (QStringList{"empty", "empty.tar.gz", "mod.mpq"}));
    }

    // The undo window goes along only with a package whose window keeps
    // undo records, and the README tells the player how to use it.
    void undoWindowGoesWithUndoRecords_data()
    {
        // A null QString stands for a settings file without the key, which is a different case
        // from a key with the value 0.
        QTest::addColumn<QString>("undo"); // the Undo setting; null: unset
        QTest::addColumn<bool>("carried");
        QTest::newRow("Undo=1") << "1" << true;
        QTest::newRow("Undo=0") << "0" << false;
        QTest::newRow("unset") << QString() << false;
    }

    void undoWindowGoesWithUndoRecords()
    {
        QFETCH(QString, undo);
        QFETCH(bool, carried);
        writePackage("mod.mpq",
                     "[Tovrane]\r\nTitle=Mod\r\n"
                         + (undo.isNull() ? std::string() : "Undo=" + undo.toStdString() + "\r\n"));
        const ProcessResult r = pack({"bundle", "mod.mpq", "-o", "out", "--name", "My Mod"}, tmp->path());
        QVERIFY2(r.exitCode == 0, r.err.constData());
        // Compares the match with carried, so the rows without undo also prove that the report
        // does not mention an undo program. Its name is the window's with -undo appended.
        QCOMPARE(r.out.startsWith("Bundled out/My Mod with out/My Mod.mpq and out/My Mod-undo: "), carried);

        const QString undoProgram = path("out/My Mod-undo");
        QCOMPARE(fileExists(undoProgram), carried);
        const QString readme = QString::fromStdString(readBytes(path("out/README.txt")));
        // Without undo records the word must not occur anywhere in the README, in any case, or
        // players would be told of a program they don't have.
        QCOMPARE(readme.contains("undo", Qt::CaseInsensitive), carried);
        // The remaining checks read the undo program, which does not exist in the other rows.
        if (!carried)
            return;
        QCOMPARE(readBytes(undoProgram), readBytes(windowBesidePackTool("mpqtovrane-undo")));
        QVERIFY(QFileInfo(undoProgram).isExecutable());
        const QString steps =
            "To take the mod back out of your game:\n"
            "1. Start \"My Mod-undo\": double-click it, or run ./My Mod-undo in a terminal in this folder.\n"
            "2. Press \"Browse...\" and choose the same archive you installed the mod into.";
        QVERIFY2(readme.contains(steps), qPrintable(readme));
        QVERIFY2(readme.contains("3. Press \"Undo !\" and wait for \"Undone.\"."), qPrintable(readme));
    }

    // Exit code 1 goes with a request the tool understood but refused, and 2 with a command line
    // it could not accept, as in the last row. Messages are compared whole, line end included.
    void refusalsWriteNothing_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("package check refuses")
            << QStringList{"bundle", "nosettings.mpq", "-o", "out"} << 1
            << "mpqtovrane-pack: nosettings.mpq is refused by check, so players could not use it: "
               "it holds no mpqtovrane.ini.\n";
        // The fixture's RequiredFile is units/a.txt, written with a forward slash. The message
        // sends the user to the check command instead of repeating its finding.
        QTest::newRow("package whose settings check refuses")
            << QStringList{"bundle", "slash.mpq", "-o", "out"} << 1
            << "mpqtovrane-pack: slash.mpq is refused by check, so players could not use it: "
               "'mpqtovrane-pack check slash.mpq' says why.\n";
        QTest::newRow("no such package") << QStringList{
            "bundle", "gone.mpq", "-o",
            "out"} << 1 << "mpqtovrane-pack: gone.mpq is refused by check, so players could not use it: no such file.\n";
        QTest::newRow("folder with files")
            << QStringList{"bundle", "mod.mpq", "-o", "full"}
            << 1 << "mpqtovrane-pack: full already exists: bundle writes a new folder, so choose another name or remove it.\n";
        QTest::newRow("a file")
            << QStringList{"bundle", "mod.mpq", "-o", "mod.mpq"}
            << 1 << "mpqtovrane-pack: mod.mpq already exists: bundle writes a new folder, so choose another name or remove it.\n";
        // The folder taken does not exist, only taken.tar.gz does. The archive's name therefore
        // has to be checked before the folder is written, or a folder would be left behind.
        QTest::newRow("archive exists") << QStringList{
            "bundle", "mod.mpq", "-o", "taken",
            "--tar"} << 1 << "mpqtovrane-pack: taken.tar.gz already exists: remove it or choose another folder name.\n";
        QTest::newRow("no parent folder")
            << QStringList{"bundle", "mod.mpq", "-o", "nowhere/out"} << 1
            << "mpqtovrane-pack: the folder nowhere that should hold the bundle does not exist.\n";
        QTest::newRow("name with a slash")
            << QStringList{"bundle", "mod.mpq", "-o", "out", "--name", "a/b"} << 1
            << "mpqtovrane-pack: the name \"a/b\" cannot be a file name: give --name a name without a slash.\n";
        QTest::newRow("name of the package")
            << QStringList{"bundle", "mod.mpq", "-o", "out", "--name", "x.mpq"}
            << 1 << "mpqtovrane-pack: the name \"x.mpq\" is the package's own: give --name a name without the extension .mpq.\n";
        // The bundle keeps its libraries in a folder called lib, so a window of that name would
        // collide with it.
        QTest::newRow("name of the bundle's own")
            << QStringList{"bundle", "mod.mpq", "-o", "out", "--name", "lib"} << 1
            << "mpqtovrane-pack: the name \"lib\" is taken by the bundle's lib: choose another --name.\n";
        QTest::newRow("no folder")
            << QStringList{"bundle", "mod.mpq"}
            << 2 << "mpqtovrane-pack: missing --output FOLDER\nTry 'mpqtovrane-pack --help' for the commands and their options.\n";
    }

    void refusalsWriteNothing()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        // Every row gets the same set of files, whichever it uses, so the listing taken before the
        // run already holds the obstacles.
        writePackage("mod.mpq", "[Tovrane]\r\n");
        writeMpq(path("nosettings.mpq").toStdString(), {{{"units\\a.txt", "a"}}, "units\\a.txt\r\n", 0});
        writePackage("slash.mpq", "[Tovrane]\r\nRequiredFile=units/a.txt\r\n");
        QDir().mkpath(path("full"));
        writeBytes(path("full/keep.txt"), "mine");
        writeBytes(path("taken.tar.gz"), "mine");
        const QStringList before = everything();

        const ProcessResult r = pack(args, tmp->path());
        QCOMPARE(r.exitCode, exitCode);
        QCOMPARE(QString::fromUtf8(r.err), message);
        // This compares top-level names only; the two reads below show that the files in the way
        // kept their contents.
        QCOMPARE(everything(), before);
        QCOMPARE(readBytes(path("full/keep.txt")), std::string("mine"));
        QCOMPARE(readBytes(path("taken.tar.gz")), std::string("mine"));
    }

    // A copy of the pack tool in a folder of its own, installed as on a
    // system: bin/mpqtovrane-pack, and the Windows windows (stand-ins: their
    // bytes are only copied) under lib/mpqtovrane/windows.
    QString installedPackTool(WindowsWindows windows = WindowsWindows::Both)
    {
        // The tool looks for the Windows windows relative to its own place, in
        // ../lib/mpqtovrane/windows from bin. Running a copy in a private prefix lets a test
        // decide what is installed without touching the build folder.
        QDir().mkpath(path("prefix/bin"));
        const QString tool = path("prefix/bin/mpqtovrane-pack");
        QFile::copy(PACK_TOOL, tool);
        // The copy is started as a program, so it needs the execute permission of the original.
        QFile(tool).setPermissions(QFile::permissions(PACK_TOOL));
        QDir().mkpath(path("prefix/lib/mpqtovrane/windows"));
        // The folder exists in each case, so with None it is the file that is absent and not its
        // directory.
        if (windows != WindowsWindows::None)
            writeBytes(path("prefix/lib/mpqtovrane/windows/mpqtovrane.exe"), "MZ the Windows window");
        if (windows == WindowsWindows::Both)
            writeBytes(path("prefix/lib/mpqtovrane/windows/mpqtovrane-undo.exe"), "MZ the Windows undo window");
        return tool;
    }

    // For Windows players: NAME.exe, NAME.mpq, the readme in CR LF and the
    // licences, and the same in the zip; nothing of Linux's.
    void windowsFolderAndZip()
    {
        writePackage("mod.mpq", "[Tovrane]\r\nTitle=Mon mod\r\n");
        const QString tool = installedPackTool();
        const ProcessResult r = run(tool, {"bundle", "mod.mpq", "-o", "out", "--windows", "--zip", "--name", "Mon mod"},
                                    tmp->path());
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QStringList files;
        // Walks all subfolders and keeps paths relative to out, so the exact comparison below
        // fails on any extra file, such as a qt.conf or a lib folder.
        for (QDirIterator it(path("out"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            files << QDir(path("out")).relativeFilePath(it.next());
        files.sort();
        QCOMPARE(files,
                 (QStringList{"Mon mod.exe", "Mon mod.mpq", "README.txt", "licenses/THIRD-PARTY-NOTICES.txt",
                              "licenses/mpqtovrane.LICENSE.txt"}));
        QCOMPARE(readBytes(path("out/Mon mod.exe")), std::string("MZ the Windows window"));
        QCOMPARE(readBytes(path("out/Mon mod.mpq")), readBytes(path("mod.mpq")));
        const std::string readme = readBytes(path("out/README.txt"));
        // rfind with position 0 can match only at the start, so this is a starts-with test. The
        // title has 7 characters and the underline 7 equals signs.
        QVERIFY(readme.rfind("Mon mod\r\n=======\r\n", 0) == 0);
        QVERIFY(readme.find("1. Start \"Mon mod.exe\" (double-click it).\r\n") != std::string::npos);
        QVERIFY(readme.find("\"Mon mod.mpq\" beside it") != std::string::npos);
        // The first line feed must belong to a CR LF pair: after the 7 characters of Mon mod the
        // CR is at index 7 and the LF at 8, which is 7 + 1.
        QVERIFY(readme.find("\n") == readme.find("\r\n") + 1);
        QVERIFY(readBytes(path("out/licenses/THIRD-PARTY-NOTICES.txt")).find("StormLib 9.22") != std::string::npos);
        QVERIFY(QString::fromUtf8(r.out).contains("Archived as out.zip"));

        // The zip, read by an independent reader: the same files under the folder's name.
        const ProcessResult listed = run("unzip", {"-Z1", "out.zip"}, tmp->path());
        QCOMPARE(listed.exitCode, 0);
        QStringList zipped = QString::fromUtf8(listed.out).split('\n', Qt::SkipEmptyParts);
        // The order of entries in the zip does not matter, so both lists are compared sorted.
        // Folder entries would show up here as extras, since the expected list holds files only.
        zipped.sort();
        QStringList expected;
        for (const QString& f : files)
            expected << "out/" + f;
        QCOMPARE(zipped, expected);
        // The -t option makes unzip read each entry and check its CRC, which a listing does not
        // do.
        QCOMPARE(run("unzip", {"-tq", "out.zip"}, tmp->path()).exitCode, 0);
        const ProcessResult exe = run("unzip", {"-p", "out.zip", "out/Mon mod.exe"}, tmp->path());
        QCOMPARE(exe.out, QByteArray("MZ the Windows window"));
    }

    // Undo=1: the undo window beside the window as NAME-undo.exe, and the
    // readme's three steps to take the mod out.
    void windowsFolderWithUndo()
    {
        writePackage("mod.mpq", "[Tovrane]\r\nTitle=Mon mod\r\nUndo=1\r\n");
        // No --name is given, so the names derive from the package: mod.mpq leads to mod.exe and
        // mod-undo.exe.
        const ProcessResult r = run(installedPackTool(), {"bundle", "mod.mpq", "-o", "out", "--windows"}, tmp->path());
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY2(QString::fromUtf8(r.out).contains("and out/mod-undo.exe"), r.out.constData());
        // Sorted by character code: the capital R comes before m, and the hyphen before the dot,
        // which puts mod-undo.exe ahead of mod.exe. Subfolders such as licenses are not listed.
        QCOMPARE(QDir(path("out")).entryList(QDir::Files, QDir::Name),
                 (QStringList{"README.txt", "mod-undo.exe", "mod.exe", "mod.mpq"}));
        QCOMPARE(readBytes(path("out/mod-undo.exe")), std::string("MZ the Windows undo window"));
        const std::string readme = readBytes(path("out/README.txt"));
        for (const char* step :
             {"To take the mod back out of your game:\r\n1. Start \"mod-undo.exe\" (double-click it).\r\n",
              "2. Press \"Browse...\" and choose the same archive", "3. Press \"Undo !\" and wait for \"Undone.\".\r\n",
              "but the undo folder"})
            QVERIFY2(readme.find(step) != std::string::npos, step);
        // Running ./NAME in a terminal is advice for Linux players and must not reach this README.
        QVERIFY(readme.find("./") == std::string::npos);
    }

    void windowsRefusals_data()
    {
        // The enum travels through the table as an int and is cast back where the tool is
        // installed.
        QTest::addColumn<int>("installed");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("message");
        const QString hint = " (the Debian package installs them; in a source tree, scripts/windows.sh builds them "
                             "and puts them there)\n";
        // The <tmp> mark is filled in by the test itself, because init makes a new folder for each
        // row, after this table is built.
        QTest::newRow("Windows window not installed")
            << int(WindowsWindows::None) << "[Tovrane]\r\n"
            << QStringList{}
            << QString("the Windows window is not installed with mpqtovrane-pack: ")
                + "<tmp>/prefix/bin/../lib/mpqtovrane/windows/mpqtovrane.exe" + hint;
        QTest::newRow("undo window not installed") << int(WindowsWindows::WindowOnly) << "[Tovrane]\r\nUndo=1\r\n"
                                                   << QStringList{}
                                                   << QString("the Windows undo window, which a package with Undo=1 "
                                                              "carries, is not installed with mpqtovrane-pack: ")
                + "<tmp>/prefix/bin/../lib/mpqtovrane/windows/mpqtovrane-undo.exe" + hint;
        // Both windows are installed here, so the existing zip is the only thing left to refuse.
        QTest::newRow("zip exists") << int(WindowsWindows::Both) << "[Tovrane]\r\n"
                                    << QStringList{"--zip", "-o", "taken"}
                                    << "taken.zip already exists: remove it or choose another folder name.\n";
    }

    void windowsRefusals()
    {
        QFETCH(int, installed);
        QFETCH(QString, settings);
        QFETCH(QStringList, extra);
        QFETCH(QString, message);
        writePackage("mod.mpq", settings.toStdString());
        writeBytes(path("taken.zip"), "mine");
        const QString tool = installedPackTool(WindowsWindows(installed));
        const QStringList before = everything();
        QStringList args{"bundle", "mod.mpq", "--windows"};
        // A row's extra arguments replace the default output instead of adding to it, so a row
        // that gives any must bring its own -o.
        args << (extra.isEmpty() ? QStringList{"-o", "out"} : extra);
        const ProcessResult r = run(tool, args, tmp->path());
        QCOMPARE(r.exitCode, 1);
        // The temporary folder is known only once the test runs.
        message.replace("<tmp>", tmp->path());
        // The rows leave out the program's name at the start of the message, hence contains and
        // not equality.
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
        QCOMPARE(everything(), before);
        QCOMPARE(readBytes(path("taken.zip")), std::string("mine"));
    }

    // Ctrl-C while the libraries are copied: the half-made folder goes.
    void interruptedBundleLeavesNothing()
    {
        writePackage("mod.mpq", "[Tovrane]\r\n");
        const QStringList before = everything();
        // The signal has to arrive while the tool is at work, so the test holds the process itself
        // and needs its id.
        QProcess tool;
        tool.setWorkingDirectory(tmp->path());
        tool.start(PACK_TOOL, {"bundle", "mod.mpq", "-o", "out", "--tar"});
        QVERIFY(tool.waitForStarted());
        bool staging = false;
        // Waits for the working folder out.bundling.* to appear, or for the tool to end. qWait
        // also runs the event loop, which is how QProcess learns that the process has finished; a
        // plain sleep would leave the state at Running.
        while (!staging && tool.state() == QProcess::Running) {
            staging = !QDir(tmp->path()).entryList({"out.bundling.*"}, QDir::Dirs).isEmpty();
            if (!staging)
                QTest::qWait(2);
        }
        // Also keeps the kill below from running after the tool has ended: processId is then 0,
        // and kill with 0 signals the test's own process group.
        QVERIFY2(staging, "the bundle ended before its folder was begun");
        ::kill(static_cast<pid_t>(tool.processId()), SIGINT);
        QVERIFY(tool.waitForFinished(60000));
        // 130 is 128 plus 2, the number of SIGINT, by shell convention. The tool catches the
        // signal and exits by itself, which gives it the chance to remove the working folder.
        QCOMPARE(tool.exitCode(), 130);
        QCOMPARE(tool.readAllStandardError(), QByteArray("mpqtovrane-pack: interrupted, so nothing was changed\n"));
        QCOMPARE(everything(), before);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included here,
// after the class, for the slots to be found and linked.
QTEST_MAIN(BundleTest)
#include "test_bundle.moc"
