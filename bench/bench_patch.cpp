// Prints how long a patch run takes against what the archive library needs
// at the least (StormLib called directly, in place), against smpq, against
// copying the target, and through the window on the offscreen platform and
// on a real X server (Xvfb); and how much memory a run of one huge entry
// takes beyond the tool's idle memory.
//
// Every time is set against the core run of the same round: each round runs
// every variant once, in an order that rotates from round to round, after a
// warm-up round that is thrown away. Printed is the median ratio with the
// smallest and largest. A ratio that cannot be right (verified faster than
// unverified) means the machine's noise is larger than what is measured:
// the benchmark says so and takes more rounds.
//
//   bench_patch [--rounds N] [--only KEY] [--keep | --prepare] [WORK_DIR]   (default: a fresh folder under /tmp)
//
// KEY is a workload's key (text, random, huge, pkware, text-copy, pkware-copy, large,
// entries, memory) or scale.
//
// --keep leaves each workload's package and target in WORK_DIR/KEY, to
// profile a run of them on its own. --prepare only writes them there and
// measures nothing: setup.mpq, target-original.mpq and, for a workload that
// asks for a compression, a file "compression" naming it (what another
// program's runs, bench/windows_ratio.sh's, are given).

#include "Widgets.h"
#include "GameArchives.h"
#include "ProcStatus.h"
#include "PatchRun.h"
#include "StormFloor.h"
#include "TestArchives.h"
#include "TestFiles.h"
#include "Timing.h"
#include "TovraneAbout.h"
#include "main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <zlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace fs = std::filesystem;
using testsupport::MpqEntry;

namespace {

class Unattended : public ErrorBox, public ScreenInfo, public UrlOpener, public FilePrompt {
public:
    QString target;
    QStringList errors;
    void show(const std::string&, const std::string& text) override { errors << fromSettings(text); }
    tovrane::Size primarySize() const override { return {1024, 768}; }
    void open(const std::string&) override {}
    std::optional<std::string> askOpen(const FilePromptOptions&) override { return target.toStdString(); }
    Platform platform() { return {*this, *this, *this, *this}; }
};

// Counts what the window paints while a run goes on.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

bool syncFile(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

std::vector<MpqEntry> entries(const std::string& prefix, int count, std::size_t size, unsigned seed)
{
    std::vector<MpqEntry> list;
    for (int i = 0; i < count; ++i)
        list.push_back(
            {prefix + std::to_string(i) + ".bin", testsupport::sampleData(size, seed + static_cast<unsigned>(i))});
    return list;
}

// Data that does not compress, as in a mod of pictures and sounds.
std::string randomData(std::size_t size, unsigned seed)
{
    std::string data(size, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (char& c : data) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    return data;
}

enum Variant { Core, Unverified, Floor, Smpq, WindowHere, WindowXvfb, CopyAndSync, WriteAndSync, CompressAndSync };

const char* const variantNames[] = {"core run (all-or-nothing, verified)",
                                    "the same without reading back",
                                    "floor: StormLib in place, compacting",
                                    "smpq adding the same files",
                                    "window run (this platform)",
                                    "window run on Xvfb",
                                    "cp + fsync of the target",
                                    "writing the patch's bytes + 2 fsyncs",
                                    "the same, zlib-compressed first"};

struct Workload {
    std::string key;
    std::string title;
    std::vector<Variant> variants;
    // Made once, then dropped from memory: the files on disk are what runs use.
    std::function<void(std::vector<MpqEntry>& payload, std::vector<MpqEntry>& target)> make;
    // Asked of the run, and of StormLib in the floor; zlib unless set.
    std::optional<tovrane::Compression> compression = {};
    // What core / floor may be: the library compresses on one core, a run
    // where our own writer works on every one.
    double floorGoal = 1.00;
    // The target as Blizzard's tools leave one (StormLib writes it: entries,
    // list and attributes compressed), else stored plainly by our writer.
    bool shipped = false;
};

class Bench {
public:
    Bench(fs::path dir, std::string self, int rounds, bool keep, bool prepareOnly)
        : dir_(std::move(dir)), self_(std::move(self)), rounds_(rounds), keep_(keep || prepareOnly),
          prepareOnly_(prepareOnly)
    {
    }
    ~Bench() { stopXvfb(); }

    void run(const Workload& w)
    {
        compression_ = w.compression;
        entriesGoal_ = w.key == "entries";
        floorGoal_ = w.floorGoal;
        // Workloads of one key (scale, entries) each keep a folder of their
        // own when they are kept for other programs: KEY, KEY-2, KEY-3.
        const int seen = ++runsOfKey_[w.key];
        work_ = dir_ / (prepareOnly_ && seen > 1 ? w.key + "-" + std::to_string(seen) : w.key);
        fs::remove_all(work_);
        fs::create_directories(work_);
        std::printf("\n== %s\n", w.title.c_str());
        std::fflush(stdout);
        prepare(w);
        if (prepareOnly_) {
            fs::remove_all(work_ / "files");
            if (w.compression)
                testsupport::writeBytes(QString::fromStdString((work_ / "compression").string()),
                                        w.compression == tovrane::Compression::Pkware ? "pkware\n" : "zlib\n");
            return;
        }

        std::vector<Variant> order = w.variants;
        if (std::find(order.begin(), order.end(), WindowXvfb) != order.end() && !startXvfb()) {
            std::printf("   (Xvfb window run skipped: Xvfb does not start here)\n");
            order.erase(std::find(order.begin(), order.end(), WindowXvfb));
        }
        std::map<Variant, std::vector<double>> ratios;
        std::map<Variant, std::vector<double>> times;
        int done = 0;
        int wanted = rounds_;
        paints_.clear();
        for (int round = 0; round <= wanted; ++round) {
            std::map<Variant, double> t;
            for (std::size_t i = 0; i < order.size(); ++i) {
                const Variant v = order[(i + static_cast<std::size_t>(round)) % order.size()];
                t[v] = measure(v);
            }
            if (round == 0)
                continue; // warm-up
            ++done;
            for (const auto& [v, s] : t) {
                times[v].push_back(s);
                ratios[v].push_back(s / t[Core]);
            }
            // Reading back can only cost time: a median below 1 is noise.
            if (done == wanted && ratios.count(Unverified) && median(ratios[Unverified]) > 1.0 && wanted < 4 * rounds_) {
                std::printf("   warning: verified ran faster than unverified (median %.3f): the noise is larger "
                            "than what is measured; %d more rounds\n",
                            1.0 / median(ratios[Unverified]), rounds_);
                wanted += rounds_;
            }
        }
        std::printf("   %d rounds after a warm-up; times are medians, ratios median [min, max] of the same round\n",
                    done);
        for (Variant v : w.variants) {
            if (!times.count(v))
                continue;
            std::printf("   %-40s %8.3f s\n", variantNames[v], median(times[v]));
        }
        const auto ratio = [&](const char* what, Variant v, bool inverse, const char* goal) {
            if (!ratios.count(v))
                return;
            std::vector<double> r = ratios[v];
            if (inverse)
                for (double& x : r)
                    x = 1.0 / x;
            std::printf("   %-44s %5.2f [%.2f, %.2f]%s\n", what, median(r), *std::min_element(r.begin(), r.end()),
                        *std::max_element(r.begin(), r.end()), goal);
        };
        char floorGoal[40];
        std::snprintf(floorGoal, sizeof floorGoal, "   goal: at most %.2f", floorGoal_);
        ratio("core / floor", Floor, true, floorGoal);
        ratio("verified / unverified", Unverified, true, "");
        ratio("core / smpq", Smpq, true, "");
        ratio("core / (cp + fsync)", CopyAndSync, true, "   goal: at most 1.50");
        ratio("core / (write the patch + 2 fsyncs)", WriteAndSync, true, "   goal: at most 3.00");
        ratio("core / (compress, write the patch + 2 fsyncs)", CompressAndSync, true,
              entriesGoal_ ? "   goal: at most 1.20" : "");
        ratio("window (this platform) / core", WindowHere, false, "   goal: at most 1.05");
        ratio("window on Xvfb / core", WindowXvfb, false, "   goal: at most 1.05");
        for (const auto& [v, p] : paints_)
            std::printf("   paints in a %s: %.0f (median)\n", variantNames[v], median(p));
        std::fflush(stdout);
        if (!keep_)
            fs::remove_all(work_);
    }

    // One window run, in a process of its own on the platform it was given.
    static int windowChild(const fs::path& work)
    {
        double s = 0;
        int paints = 0;
        const QStringList errors = windowRun(work, s, paints);
        std::printf("%.6f %d\n", s, paints);
        if (!errors.isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(errors.join("; ")));
        return errors.isEmpty() ? 0 : 1;
    }

private:
    void prepare(const Workload& w)
    {
        std::vector<MpqEntry> payload;
        std::vector<MpqEntry> target;
        w.make(payload, target);
        files_.clear();
        std::uint64_t bytes = 0;
        for (std::size_t i = 0; i < payload.size(); ++i) {
            const fs::path file = work_ / "files" / ("e" + std::to_string(i));
            fs::create_directories(file.parent_path());
            testsupport::writeBytes(QString::fromStdString(file.string()), payload[i].data);
            files_.emplace_back(file.string(), payload[i].name);
            bytes += payload[i].data.size();
        }
        std::vector<MpqEntry> package = payload;
        package.push_back({"mpqtovrane.ini", "[Tovrane]\r\nTitle=Bench\r\n"});
        testsupport::writeMpq((work_ / "setup.mpq").string(), {package, testsupport::listOf(payload), 0});
        package.clear();
        payload.clear();
        // Room in the table for every added name, so that smpq can add them all.
        std::uint32_t tableSlots = 16;
        while (tableSlots < 2 * (target.size() + files_.size() + 3))
            tableSlots *= 2;
        if (w.shipped)
            testsupport::writeShippedArchive((work_ / "target-original.mpq").string(), target, tableSlots);
        else
            testsupport::writeMpq((work_ / "target-original.mpq").string(),
                                  {target, testsupport::listOf(target), tableSlots});
        syncFile(work_ / "target-original.mpq");
        std::printf("   %zu entries, %.1f MiB, into a target of %.1f MiB\n", files_.size(),
                    static_cast<double>(bytes) / (1 << 20),
                    static_cast<double>(fs::file_size(work_ / "target-original.mpq")) / (1 << 20));
        std::fflush(stdout);
    }

    fs::path freshTarget(const std::string& name) const
    {
        const fs::path to = work_ / name;
        fs::copy_file(work_ / "target-original.mpq", to, fs::copy_options::overwrite_existing);
        // A player's archive has long been on disk: a copy still being
        // written out would slow down whatever replaces or reads it.
        syncFile(to);
        return to;
    }

    double measure(Variant v)
    {
        switch (v) {
        case Core: return patchRun(true);
        case Unverified: return patchRun(false);
        case Floor: return floorRun();
        case Smpq: return smpqRun();
        case WindowHere: return windowHere();
        case WindowXvfb: return windowXvfb();
        case CopyAndSync: return copyAndSync();
        case WriteAndSync: return writeAndSync(false);
        case CompressAndSync: return writeAndSync(true);
        }
        return 0;
    }

    double patchRun(bool verify)
    {
        freshTarget("target.mpq");
        tovrane::NoProgress progress;
        std::vector<std::string> names;
        tovrane::PatchJob job{(work_ / "setup.mpq").string(), (work_ / "target.mpq").string(), "",
                              (work_ / "setup.exetemp").string()};
        job.verify = verify;
        job.compression = compression_;
        job.compressionAskedBy = "the benchmark";
        QElapsedTimer t;
        t.start();
        try {
            tovrane::runPatch(job, names, progress);
        } catch (const std::exception& e) {
            std::printf("   run failed: %s\n", e.what());
        }
        return seconds(t);
    }

    double floorRun()
    {
        const fs::path target = freshTarget("floor.mpq");
        QElapsedTimer t;
        t.start();
        const std::string failure = stormFloor(target.string(), files_,
                                               compression_ == tovrane::Compression::Pkware ? 0x08 : 0x02);
        const double s = seconds(t);
        if (!failure.empty())
            std::printf("   floor failed: %s\n", failure.c_str());
        return s;
    }

    double smpqRun()
    {
        // smpq names an entry after its path relative to where it runs.
        const fs::path tree = work_ / "tree";
        if (!fs::exists(tree)) {
            for (const auto& [file, name] : files_) {
                std::string relative = name;
                std::replace(relative.begin(), relative.end(), '\\', '/');
                fs::create_directories((tree / relative).parent_path());
                fs::create_hard_link(file, tree / relative);
            }
        }
        const fs::path target = freshTarget("smpq.mpq");
        QStringList args{"-a", "-q", "-E", "-C", "ZLIB", QString::fromStdString(target.string())};
        for (const auto& [file, name] : files_) {
            std::string relative = name;
            std::replace(relative.begin(), relative.end(), '\\', '/');
            args << QString::fromStdString(relative);
        }
        QElapsedTimer t;
        t.start();
        auto r = testsupport::run("smpq", args, QString::fromStdString(tree.string()));
        const double s = seconds(t);
        if (r.exitCode != 0)
            std::printf("   smpq failed: %s\n", r.err.constData());
        return s;
    }

    static QStringList windowRun(const fs::path& work, double& s, int& paints)
    {
        fs::copy_file(work / "target-original.mpq", work / "target.mpq", fs::copy_options::overwrite_existing);
        syncFile(work / "target.mpq");
        Unattended platform;
        platform.target = QString::fromStdString((work / "target.mpq").string());
        TForm1 form((work / "setup.exe").string(), platform.platform());
        form.show();
        QCoreApplication::processEvents();
        form.Browse->click();
        PaintCounter counter;
        for (QWidget* w : {static_cast<QWidget*>(form.status), static_cast<QWidget*>(form.pro)})
            w->installEventFilter(&counter);
        QElapsedTimer t;
        t.start();
        form.Patch->click();
        s = seconds(t);
        paints = counter.paints;
        form.close();
        return platform.errors;
    }

    double windowHere()
    {
        double s = 0;
        int paints = 0;
        const QStringList errors = windowRun(work_, s, paints);
        if (!errors.isEmpty())
            std::printf("   window run failed: %s\n", qPrintable(errors.join("; ")));
        paints_[WindowHere].push_back(paints);
        return s;
    }

    double windowXvfb()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", display_);
        child.setProcessEnvironment(env);
        child.start(QString::fromStdString(self_), {"--window-child", QString::fromStdString(work_.string())});
        child.waitForFinished(-1);
        double s = 0;
        int paints = 0;
        if (std::sscanf(child.readAllStandardOutput().constData(), "%lf %d", &s, &paints) != 2 || child.exitCode() != 0)
            std::printf("   Xvfb window run failed: %s\n", child.readAllStandardError().constData());
        paints_[WindowXvfb].push_back(paints);
        return s;
    }

    double copyAndSync()
    {
        fs::remove(work_ / "copy.mpq");
        QElapsedTimer t;
        t.start();
        fs::copy_file(work_ / "target-original.mpq", work_ / "copy.mpq");
        syncFile(work_ / "copy.mpq");
        return seconds(t);
    }

    // The least any change of the target does: write the patch's bytes and
    // flush them, then write a header and flush it; and the least a change
    // that stores them compressed does, which first compresses them in the
    // archive's 4 KiB sectors on one core.
    double writeAndSync(bool compressed)
    {
        fs::remove(work_ / "written.bin");
        std::string bytes;
        for (const auto& [file, name] : files_)
            bytes += testsupport::readBytes(QString::fromStdString(file));
        QElapsedTimer t;
        t.start();
        if (compressed) {
            // One deflate state, reset for every sector, as the tool's own
            // compressors keep one: a new state per sector costs 1.7 times
            // as much and would flatter the tool.
            std::string packed;
            std::vector<Bytef> sector(compressBound(4096));
            z_stream stream{};
            deflateInit(&stream, 5);
            for (std::size_t at = 0; at < bytes.size(); at += 4096) {
                deflateReset(&stream);
                stream.next_in = reinterpret_cast<Bytef*>(bytes.data()) + at;
                stream.avail_in = static_cast<uInt>(std::min<std::size_t>(4096, bytes.size() - at));
                stream.next_out = sector.data();
                stream.avail_out = static_cast<uInt>(sector.size());
                deflate(&stream, Z_FINISH);
                packed.append(reinterpret_cast<const char*>(sector.data()), sector.size() - stream.avail_out);
            }
            deflateEnd(&stream);
            bytes = std::move(packed);
        }
        testsupport::writeBytes(QString::fromStdString((work_ / "written.bin").string()), bytes);
        syncFile(work_ / "written.bin");
        const int fd = ::open((work_ / "written.bin").c_str(), O_WRONLY);
        const char header[32] = "MPQ\x1A";
        const bool ok = fd >= 0 && ::pwrite(fd, header, sizeof header, 0) == sizeof header && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!ok)
            std::printf("   the yardstick's header could not be written\n");
        return seconds(t);
    }

    bool startXvfb()
    {
        if (xvfb_)
            return true;
        for (int n = 90; n < 100; ++n) {
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
                continue;
            auto xvfb = std::make_unique<QProcess>();
            xvfb->start("Xvfb", {":" + QString::number(n), "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
            if (!xvfb->waitForStarted())
                return false;
            for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); ++i)
                ::usleep(50000);
            if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
                xvfb->kill();
                xvfb->waitForFinished();
                continue;
            }
            display_ = ":" + QString::number(n);
            xvfb_ = std::move(xvfb);
            return true;
        }
        return false;
    }

    void stopXvfb()
    {
        if (xvfb_) {
            xvfb_->terminate();
            xvfb_->waitForFinished();
        }
    }

    fs::path dir_;
    std::optional<tovrane::Compression> compression_;
    bool entriesGoal_ = false;
    double floorGoal_ = 1.00;
    fs::path work_;
    std::string self_;
    int rounds_;
    bool keep_;
    bool prepareOnly_;
    std::map<std::string, int> runsOfKey_;
    std::vector<std::pair<std::string, std::string>> files_;
    std::map<Variant, std::vector<double>> paints_;
    std::unique_ptr<QProcess> xvfb_;
    QString display_;
};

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
    std::printf("   idle memory: %.1f MiB\n", static_cast<double>(idle) / 1024);
    std::printf("   peak memory of a run installing one 512 MiB entry: %.1f MiB\n", static_cast<double>(peak) / 1024);
    std::printf("   peak above idle: %.1f MiB   goal: at most 64\n", static_cast<double>(peak - idle) / 1024);
    if (!platform.errors.isEmpty())
        std::printf("   memory run failed: %s\n", qPrintable(platform.errors.join("; ")));
    return platform.errors.isEmpty() ? 0 : 1;
}

void memoryRun(const fs::path& dir, const char* self)
{
    std::printf("\n== memory\n");
    const fs::path huge = dir / "huge";
    fs::create_directories(huge);
    {
        std::vector<MpqEntry> package{{"mpqtovrane.ini", "[Tovrane]\r\nTitle=Huge\r\n"},
                                      {"huge.bin", testsupport::sampleData(512u << 20, 77)}};
        testsupport::writeMpq((huge / "setup.mpq").string(), {package, "huge.bin\r\n", 0});
        testsupport::writeMpq((huge / "target.mpq").string(), {{{"a", "a"}}, "a\r\n", 0});
    }
    auto r = testsupport::run(self, {"--memory-child", QString::fromStdString(huge.string())});
    std::printf("%s", r.out.constData());
    if (r.exitCode != 0)
        std::printf("   memory run ended with %d: %s\n", r.exitCode, r.err.constData());
    fs::remove_all(huge);
}

// The largest target up to 1 GiB that leaves room for its copies (the
// original, the run's target and its working copy, a plain copy) and some slack.
std::size_t largeTargetSize(const fs::path& dir)
{
    struct statvfs fsInfo {};
    std::uint64_t free = 0;
    if (::statvfs(dir.c_str(), &fsInfo) == 0)
        free = static_cast<std::uint64_t>(fsInfo.f_bavail) * fsInfo.f_frsize;
    std::uint64_t size = 1ull << 30;
    while (size > (64u << 20) && 5 * size + (1ull << 30) > free)
        size /= 2;
    return static_cast<std::size_t>(size);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--memory-child")
        return memoryChild(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--window-child")
        return Bench::windowChild(argv[2]);

    int rounds = 3;
    std::string only;
    bool keep = false;
    bool prepareOnly = false;
    fs::path dir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--keep")
            keep = true;
        else if (arg == "--prepare")
            prepareOnly = true;
        else if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
        else
            dir = arg;
    }
    QTemporaryDir scratch;
    if (dir.empty())
        dir = scratch.path().toStdString();
    fs::create_directories(dir);
    ::signal(SIGPIPE, SIG_IGN);
    std::printf("bench_patch in %s, platform %s\n", dir.c_str(), qPrintable(QGuiApplication::platformName()));

    const std::size_t large = largeTargetSize(dir);
    const std::vector<Workload> workloads{
        {"text",
         "2,000 entries of 20 KiB text into a 100 MiB target",
         {Core, Unverified, Floor, Smpq, WindowHere, WindowXvfb},
         [](auto& payload, auto& target) {
             payload = entries("bench\\data\\file", 2000, 20 * 1024, 0);
             target = entries("game\\part", 400, 256 * 1024, 9000);
         }},
        {"random",
         "300 entries of 150 KiB random data into a 40 MiB target",
         {Core, Unverified, Floor},
         [](auto& payload, auto& target) {
             for (int i = 0; i < 300; ++i)
                 payload.push_back(
                     {"art\\tex" + std::to_string(i) + ".blp", randomData(150 * 1024, static_cast<unsigned>(i))});
             target = entries("game\\part", 160, 256 * 1024, 5000);
         }},
        {"huge",
         "one 512 MiB entry into a 10 MiB target",
         {Core, Unverified, Floor},
         [](auto& payload, auto& target) {
             payload = {{"movies\\intro.bin", testsupport::sampleData(512u << 20, 3)}};
             target = entries("game\\part", 40, 256 * 1024, 7000);
         }},
        // As StarCraft's archives need it: PKWARE, in place and through a copy.
        {"pkware",
         "2,000 entries of 20 KiB text, PKWARE, into a 100 MiB target (in place)",
         {Core, Unverified, Floor},
         [](auto& payload, auto& target) {
             payload = entries("bench\\data\\file", 2000, 20 * 1024, 0);
             target = entries("game\\part", 400, 256 * 1024, 9000);
         },
         tovrane::Compression::Pkware},
        {"text-copy",
         "2,000 entries of 20 KiB text into a 40 MiB target (through a copy)",
         {Core, Unverified, Floor},
         [](auto& payload, auto& target) {
             payload = entries("bench\\data\\file", 2000, 20 * 1024, 0);
             target = entries("game\\part", 160, 256 * 1024, 9000);
         },
         {},
         0.60},
        {"pkware-copy",
         "2,000 entries of 20 KiB text, PKWARE, into a 40 MiB target (through a copy)",
         {Core, Unverified, Floor},
         [](auto& payload, auto& target) {
             payload = entries("bench\\data\\file", 2000, 20 * 1024, 0);
             target = entries("game\\part", 160, 256 * 1024, 9000);
         },
         tovrane::Compression::Pkware},
        {"large",
         "1 MiB patch into a target of " + std::to_string(large >> 20) + " MiB",
         {Core, Unverified, CopyAndSync, WriteAndSync, CompressAndSync},
         [large](auto& payload, auto& target) {
             payload = entries("patch\\fix", 16, 64 * 1024, 100);
             target = entries("game\\data", static_cast<int>(large / (4u << 20)), 4u << 20, 200);
         }},
    };
    // The same patch into targets of growing size: a change in place costs
    // the same whatever the target's size.
    std::vector<Workload> scaled;
    for (std::size_t size : {std::size_t(64) << 20, std::size_t(256) << 20, large})
        scaled.push_back({"scale",
                          "1 MiB patch into a target of " + std::to_string(size >> 20) + " MiB",
                          {Core, WriteAndSync, CompressAndSync},
                          [size](auto& payload, auto& target) {
                              payload = entries("patch\\fix", 16, 64 * 1024, 100);
                              target = entries("game\\data", static_cast<int>(size / (4u << 20)), 4u << 20, 200);
                          }});
    // The same patch into targets of as many entries as game archives hold
    // (a Diablo II data archive about 10,800): the change's cost must not
    // follow them either.
    std::vector<Workload> counted;
    for (const std::pair<int, std::size_t>& shape :
         {std::pair<int, std::size_t>{400, 256u << 10}, {6000, 16u << 10}, {20000, 4u << 10}}) {
        const int count = shape.first;
        const std::size_t size = shape.second;
        counted.push_back({"entries",
                           "1 MiB patch into a target of " + std::to_string(count) + " entries",
                           {Core, WriteAndSync, CompressAndSync},
                           [count, size](auto& payload, auto& target) {
                               payload = entries("patch\\fix", 16, 64 * 1024, 100);
                               target = entries("game\\data", count, size, 200);
                           },
                           {},
                           1.00,
                           true});
    }
    Bench bench(dir, argv[0], rounds, keep, prepareOnly);
    for (const Workload& w : scaled)
        if (only == "scale")
            bench.run(w);
    for (const Workload& w : counted)
        if (only.empty() || only == "entries")
            bench.run(w);
    for (const Workload& w : workloads)
        if (only.empty() || only == w.key)
            bench.run(w);
    if ((only.empty() || only == "memory") && !prepareOnly)
        memoryRun(dir, argv[0]);
    return 0;
}
