// Prints how long a patch run takes against what the archive library needs
// at the least, against smpq, and through the window; and how much memory a
// run of one huge entry takes beyond the tool's idle memory.
//
//   bench_patch [WORK_DIR]      (default: a fresh folder under /tmp)

#include "ArchiveHandle.h"
#include "TestArchives.h"
#include "PatchRun.h"
#include "SFmpq.h"
#include "TestFiles.h"
#include "TovraneAbout.h"
#include "main.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>


#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using testsupport::MpqEntry;

namespace {

constexpr int EntryCount = 2000;
constexpr std::size_t EntrySize = 20 * 1024;
constexpr std::size_t TargetSize = 100u << 20;
constexpr std::size_t HugeEntry = 512u << 20;

struct NullProgress : tovrane::PatchProgress {
    void setMaximum(int) override {}
    void setStatus(const std::string&) override {}
    void step() override {}
    void idle() override {}
};

class Unattended : public ErrorBox, public ScreenInfo, public UrlOpener, public FilePrompt {
public:
    QString target;
    QStringList errors;
    void show(const QString&, const QString& text) override { errors << text; }
    QSize primarySize() const override { return {1024, 768}; }
    void open(const QString&) override {}
    std::optional<QString> askOpen(const FilePromptOptions&) override { return target; }
    Platform platform() { return {*this, *this, *this, *this}; }
};

double seconds(const QElapsedTimer& t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

std::string entryName(int i)
{
    return "bench\\data\\file" + std::to_string(i) + ".bin";
}

// A figure of /proc/self/status in KiB. VmHWM is the peak of this program
// alone: getrusage would count the parent's memory from before exec.
long statusKiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long value = 0;
        if (key == field && status >> value)
            return value;
    }
    return 0;
}

// Lays out programs' package, a payload folder for smpq and the floor, and a target.
void prepare(const fs::path& dir)
{
    std::vector<MpqEntry> payload;
    fs::create_directories(dir / "files" / "bench" / "data");
    for (int i = 0; i < EntryCount; ++i) {
        payload.push_back({entryName(i), testsupport::sampleData(EntrySize, static_cast<unsigned>(i))});
        testsupport::writeBytes(QString::fromStdString((dir / "files" / "bench" / "data" / ("file" + std::to_string(i) + ".bin")).string()),
                                payload.back().data);
    }
    std::vector<MpqEntry> package = payload;
    package.push_back({"mpqtovrane.ini", "[Tovrane]\r\nTitle=Bench\r\n"});
    testsupport::writeMpq((dir / "setup.mpq").string(), {package, testsupport::listOf(payload), 0});

    std::vector<MpqEntry> target;
    const std::size_t pieces = 400;
    for (std::size_t i = 0; i < pieces; ++i)
        target.push_back({"game\\part" + std::to_string(i) + ".dat",
                          testsupport::sampleData(TargetSize / pieces, static_cast<unsigned>(9000 + i))});
    // Room in the table for every added name, so that smpq can add them all.
    testsupport::writeMpq((dir / "target-original.mpq").string(), {target, testsupport::listOf(target), 4096});
}

void freshTarget(const fs::path& dir, const fs::path& to)
{
    fs::copy_file(dir / "target-original.mpq", to, fs::copy_options::overwrite_existing);
}

double patchRun(const fs::path& dir, bool verify)
{
    freshTarget(dir, dir / "target.mpq");
    NullProgress progress;
    std::vector<std::string> names;
    tovrane::PatchJob job{(dir / "setup.mpq").string(), (dir / "target.mpq").string(), "",
                          (dir / "setup.exetemp").string()};
    job.verify = verify;
    QElapsedTimer t;
    t.start();
    tovrane::runPatch(job, names, progress);
    return seconds(t);
}

double coreRun(const fs::path& dir)
{
    return patchRun(dir, true);
}

double unverifiedRun(const fs::path& dir)
{
    return patchRun(dir, false);
}

// The same adds and compaction straight through the library, in place, from
// files already on disk.
double floorRun(const fs::path& dir)
{
    freshTarget(dir, dir / "floor.mpq");
    QElapsedTimer t;
    t.start();
    tovrane::ArchiveHandle archive((dir / "floor.mpq").c_str(), sfmpq::MOAU_OPEN_EXISTING);
    for (int i = 0; i < EntryCount; ++i) {
        std::string file = (dir / "files" / "bench" / "data" / ("file" + std::to_string(i) + ".bin")).string();
        if (!sfmpq::MpqAddFileToArchiveEx(archive.get(), file.c_str(), entryName(i).c_str(), 0x80010201, 2, 9))
            std::fprintf(stderr, "floor: add failed\n");
    }
    sfmpq::MpqCompactArchive(archive.get());
    archive.close();
    return seconds(t);
}

double smpqRun(const fs::path& dir)
{
    freshTarget(dir, dir / "smpq.mpq");
    QStringList args{"-a", "-q", "-E", "-C", "ZLIB", QString::fromStdString((dir / "smpq.mpq").string())};
    for (int i = 0; i < EntryCount; ++i)
        args << QString::fromStdString("bench/data/file" + std::to_string(i) + ".bin");
    QElapsedTimer t;
    t.start();
    auto r = testsupport::run("smpq", args, QString::fromStdString((dir / "files").string()));
    if (r.exitCode != 0)
        std::fprintf(stderr, "smpq failed: %s\n", r.err.constData());
    return seconds(t);
}

double windowRun(const fs::path& dir)
{
    freshTarget(dir, dir / "target.mpq");
    Unattended platform;
    platform.target = QString::fromStdString((dir / "target.mpq").string());
    TForm1 form((dir / "setup.exe").string(), platform.platform());
    form.show();
    form.Browse->click();
    QElapsedTimer t;
    t.start();
    form.Patch->click();
    double s = seconds(t);
    if (!platform.errors.isEmpty())
        std::fprintf(stderr, "window run: %s\n", qPrintable(platform.errors.join("; ")));
    form.close();
    return s;
}

// Runs in a process of its own, so that its peak is its own: the window
// started on a package of one huge entry, then the run.
int memoryChild(const fs::path& huge)
{
    Unattended platform;
    platform.target = QString::fromStdString((huge / "target.mpq").string());
    TForm1 form((huge / "setup.exe").string(), platform.platform());
    form.show();
    QCoreApplication::processEvents();
    long idle = statusKiB("VmRSS:");
    form.Browse->click();
    form.Patch->click();
    long peak = statusKiB("VmHWM:");
    std::printf("idle memory: %.1f MiB\n", static_cast<double>(idle) / 1024);
    std::printf("peak memory of a run installing one 512 MiB entry: %.1f MiB\n",
                static_cast<double>(peak) / 1024);
    std::printf("peak above idle: %.1f MiB (goal: at most 64)\n",
                static_cast<double>(peak - idle) / 1024);
    if (!platform.errors.isEmpty())
        std::printf("memory run failed: %s\n", qPrintable(platform.errors.join("; ")));
    return platform.errors.isEmpty() ? 0 : 1;
}

void memoryRun(const fs::path& dir, const char* self)
{
    const fs::path huge = dir / "huge";
    fs::create_directories(huge);
    {
        std::vector<MpqEntry> package{{"mpqtovrane.ini", "[Tovrane]\r\nTitle=Huge\r\n"},
                                      {"huge.bin", testsupport::sampleData(HugeEntry, 77)}};
        testsupport::writeMpq((huge / "setup.mpq").string(), {package, "huge.bin\r\n", 0});
        testsupport::writeMpq((huge / "target.mpq").string(), {{{"a", "a"}}, "a\r\n", 0});
    }
    auto r = testsupport::run(self, {"--memory-child", QString::fromStdString(huge.string())});
    std::printf("%s", r.out.constData());
    if (r.exitCode != 0)
        std::printf("memory run ended with %d: %s\n", r.exitCode, r.err.constData());
    fs::remove_all(huge);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--memory-child")
        return memoryChild(argv[2]);
    QTemporaryDir scratch;
    fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path(scratch.path().toStdString());
    fs::create_directories(dir);

    std::printf("preparing %d entries of %zu KiB and a %zu MiB target in %s\n", EntryCount,
                EntrySize / 1024, TargetSize >> 20, dir.c_str());
    prepare(dir);

    // Each figure is the best of three runs: the machine's noise only ever adds.
    auto best = [&](double (*run)(const fs::path&)) {
        double b = run(dir);
        for (int i = 0; i < 2; ++i)
            b = std::min(b, run(dir));
        return b;
    };
    double core = best(coreRun);
    double unverified = best(unverifiedRun);
    double window = best(windowRun);
    double floor = best(floorRun);
    double smpq = best(smpqRun);
    std::printf("core patch run (all-or-nothing, verified): %.2f s\n", core);
    std::printf("the same without reading the entries back: %.2f s\n", unverified);
    std::printf("floor (library adds + compaction in place): %.2f s\n", floor);
    std::printf("smpq adding the same files: %.2f s\n", smpq);
    std::printf("window run (offscreen): %.2f s\n", window);
    std::printf("core / floor: %.2f (goal: at most 1.30)\n", core / floor);
    std::printf("verified / unverified: %.2f\n", core / unverified);
    std::printf("core / smpq: %.2f (goal: at most 0.50)\n", core / smpq);
    std::printf("window / core: %.2f (goal: at most 1.10)\n", window / core);
    memoryRun(dir, argv[0]);
    return 0;
}
