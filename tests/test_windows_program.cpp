// The Windows program, mpqtovrane-pack.exe under wine, on every kind of
// target that games ship: what it leaves is read back here, on the Linux
// side, with StormLib and smpq as independent readers. It runs where
// TOVRANE_WINDOWS_PACK names the program (scripts/windows.sh sets it, with
// the wine prefix of its build) and is skipped everywhere else.

#include "GameArchives.h"
#include "StoredEntries.h"
#include "TestArchives.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace testsupport;

namespace {

struct Before {
    std::optional<std::string> content;
    std::optional<StoredEntry> stored;
};

struct Result {
    int exitCode = -1;
    QString output; // standard output and error, as a player would read them
};

// A Linux path as the Windows program takes it: wine's drive Z: is "/".
QString windowsPath(const std::string& path)
{
    return "Z:" + QString::fromStdString(path).replace('/', '\\');
}

} // namespace

class WindowsProgramTest : public QObject {
    Q_OBJECT

public:
    // Set when there was no program to run, so that nothing was checked.
    bool skippedAll = false;

private:
    QString program;
    std::unique_ptr<QTemporaryDir> tmp;
    std::string path(const QString& name) const { return tmp->filePath(name).toStdString(); }

    Result run(const QStringList& arguments) const
    {
        QProcess wine;
        wine.setProcessChannelMode(QProcess::MergedChannels);
        wine.start("wine", QStringList{program} + arguments);
        Result result;
        if (!wine.waitForFinished(300000))
            return result;
        result.exitCode = wine.exitStatus() == QProcess::NormalExit ? wine.exitCode() : -1;
        result.output = QString::fromUtf8(wine.readAll());
        return result;
    }

    Result apply() const
    {
        return run({"apply", "--package", windowsPath(path("setup.mpq")), "--target", windowsPath(path("target.mpq"))});
    }

    void makePackage(const std::vector<MpqEntry>& payload) const
    {
        std::vector<MpqEntry> all = {{"mpqtovrane.ini", "[Tovrane]\r\nTitle=Test\r\n"}};
        all.insert(all.end(), payload.begin(), payload.end());
        writeMpq(path("setup.mpq"), {all, listOf(payload), 0});
    }

private slots:
    void initTestCase()
    {
        program = qEnvironmentVariable("TOVRANE_WINDOWS_PACK");
        skippedAll = program.isEmpty();
        if (skippedAll)
            QSKIP("TOVRANE_WINDOWS_PACK does not name the Windows program (scripts/windows.sh runs this)");
        QVERIFY2(QFileInfo::exists(program), qPrintable(program));
    }

    void init() { tmp = std::make_unique<QTemporaryDir>(); }

    void everyKindOfTarget_data()
    {
        QTest::addColumn<int>("kind");
        for (int i = 0; i < int(shippedKinds().size()); ++i)
            QTest::newRow(shippedKinds()[i].label) << i;
    }

    // A run that replaces two entries (one the target's list may not name)
    // and adds two, then its undo.
    void everyKindOfTarget()
    {
        QFETCH(int, kind);
        const GameArchiveKind& shape = shippedKinds()[kind];
        const std::string target = path("target.mpq");
        const std::vector<GameEntry> entries = writeGameArchive(target, shape);
        const std::string prefix = readBytes(QString::fromStdString(target)).substr(0, *headerOffset(target));
        std::map<std::string, Before> before;
        for (const GameEntry& e : entries)
            before[e.name] = {stormRead(target, e.name), readStored(target, e.name)};
        const std::string signature = shape.weakSignature ? "weak, holds" : "none";

        const std::vector<MpqEntry> payload = modFor(entries);
        makePackage(payload);
        const Result applied = apply();
        QVERIFY2(applied.exitCode == 0 && applied.output.contains("Done !"), qPrintable(applied.output));

        for (const MpqEntry& p : payload) {
            QVERIFY2(stormRead(target, p.name) == std::optional(p.data), p.name.c_str());
            QVERIFY2(stormVerify(target, p.name).empty(), p.name.c_str());
            QCOMPARE(storedCompression(target, p.name), compressionFor(shape.game));
            if (shape.game != Game::Mixed)
                QCOMPARE(smpqExtract(QString::fromStdString(target), p.name, QString::fromStdString(path("x"))),
                         std::optional(p.data));
        }
        for (std::size_t i = 2; i < entries.size(); ++i) {
            const GameEntry& e = entries[i];
            QVERIFY2(stormRead(target, e.name) == before[e.name].content, e.name.c_str());
            QVERIFY2(readStored(target, e.name) == before[e.name].stored, e.name.c_str());
        }
        QCOMPARE(readBytes(QString::fromStdString(target)).substr(0, prefix.size()), prefix);
        QCOMPARE(stormSignature(target), signature);

        const Result undone = run({"undo", "--target", windowsPath(target)});
        QVERIFY2(undone.exitCode == 0, qPrintable(undone.output));
        for (const GameEntry& e : entries)
            QVERIFY2(stormRead(target, e.name) == before[e.name].content, e.name.c_str());
        QCOMPARE(stormRead(target, "mod\\new.txt"), std::nullopt);
        QCOMPARE(stormSignature(target), signature);
    }

    // A strong signature cannot be renewed: the run says so.
    void strongSignature()
    {
        const std::string target = path("target.mpq");
        const std::vector<GameEntry> entries = writeGameArchive(target, {"strong", 1, ListKind::Full, false});
        appendStrongSignature(target);
        makePackage({{entries[0].name, sampleData(7000, 1)}});
        const Result applied = apply();
        QVERIFY2(applied.exitCode == 0 && applied.output.contains("Its strong signature no longer holds."),
                 qPrintable(applied.output));
        QCOMPARE(stormRead(target, entries[0].name), std::optional(sampleData(7000, 1)));
        for (std::size_t i = 1; i < entries.size(); ++i)
            QVERIFY2(stormRead(target, entries[i].name).has_value(), entries[i].name.c_str());
    }

    // Names held in several languages: the neutral copy is replaced, the
    // others stay as they were.
    void namesInSeveralLanguages()
    {
        const std::string target = path("target.mpq");
        GameArchiveKind kind{"localized", 1, ListKind::Full, true};
        kind.locales = true;
        writeGameArchive(target, kind);
        const std::vector<MpqEntry> payload = {{"units\\a.txt", "the mod's units"}, {"mod\\new.txt", "new"}};
        makePackage(payload);
        const Result applied = apply();
        QVERIFY2(applied.exitCode == 0, qPrintable(applied.output));
        for (const MpqEntry& p : payload)
            QCOMPARE(stormRead(target, p.name), std::optional(p.data));
        for (const LocalizedEntry& e : localizedEntries())
            if (e.locale != 0)
                QCOMPARE(stormReadLocale(target, e.name, e.locale), std::optional(e.data));
    }
};

// A run that checked nothing tells CTest so (its SKIP_RETURN_CODE) rather
// than passing.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    WindowsProgramTest test;
    const int failed = QTest::qExec(&test, argc, argv);
    return failed == 0 && test.skippedAll ? 77 : failed;
}

#include "test_windows_program.moc"
