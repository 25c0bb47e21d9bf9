// Prints what undo costs: a mod of about 50 MiB, 40 MiB of it replacing
// entries of a 200 MiB target, applied without a record and with one, then
// undone; the record's size against the replaced entries, the times, and
// the record's cost as the ratio of the two applies. Two targets: one whose
// entries are compressed with zlib in 4 KiB sectors, as games store them,
// and one that stores them as they are. Each round starts from a fresh copy
// of the target; printed are medians.
//
//   bench_undo [--rounds N] [WORK_DIR]   (default: a fresh folder under /tmp)

#include "PackageWriter.h"
#include "PatchRun.h"
#include "Paths.h"
#include "TestArchives.h"
#include "TestFiles.h"
#include "Timing.h"
#include "UndoRun.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using testsupport::MpqEntry;

namespace {

// A target as a game ships it: zlib in 4 KiB sectors (512 << 3).
void writeCompressedTarget(const std::string& path, const std::vector<MpqEntry>& game)
{
    std::vector<tovrane::PackageSource> sources;
    for (const MpqEntry& e : game)
        sources.push_back({e.name, "", e.data, e.data.size()});
    const std::string list = testsupport::listOf(game);
    sources.push_back({"(listfile)", "", list, list.size()});
    tovrane::platform::File file(path, tovrane::platform::File::Mode::Create);
    tovrane::PackageOptions options;
    options.sectorShift = 3;
    tovrane::writePackage(file, path, sources, options);
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 3;
    fs::path dir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            dir = arg;
    }
    QTemporaryDir scratch;
    if (dir.empty())
        dir = scratch.path().toStdString();
    fs::create_directories(dir);

    // 50 game entries of 4 MiB; the mod replaces 10 of them and adds 10 MiB.
    std::vector<MpqEntry> game, mod;
    for (int i = 0; i < 50; ++i)
        game.push_back(
            {"game\\data" + std::to_string(i), testsupport::sampleData(4u << 20, 200u + static_cast<unsigned>(i))});
    for (int i = 0; i < 50; i += 5)
        mod.push_back(
            {"game\\data" + std::to_string(i), testsupport::sampleData(4u << 20, 900u + static_cast<unsigned>(i))});
    for (int i = 0; i < 10; ++i)
        mod.push_back(
            {"mod\\new" + std::to_string(i), testsupport::sampleData(1u << 20, 700u + static_cast<unsigned>(i))});
    const std::string compressed = (dir / "target-compressed.mpq").string();
    const std::string stored = (dir / "target-stored.mpq").string();
    const std::string target = (dir / "target.mpq").string();
    const std::string package = (dir / "mod.mpq").string();
    writeCompressedTarget(compressed, game);
    testsupport::writeMpq(stored, {game, testsupport::listOf(game), 256});
    std::vector<MpqEntry> packaged = {{"mpqtovrane.ini", "[Tovrane]\r\nTitle=Bench\r\n"}};
    packaged.insert(packaged.end(), mod.begin(), mod.end());
    testsupport::writeMpq(package, {packaged, testsupport::listOf(mod), 0});
    std::uint64_t modBytes = 0;
    for (const MpqEntry& e : mod)
        modBytes += e.data.size();
    game.clear();
    mod.clear();
    packaged.clear();
    std::printf("bench_undo in %s\n   a mod of %.1f MiB, 40 MiB replacing; %d rounds after a warm-up; medians\n",
                dir.c_str(), static_cast<double>(modBytes) / (1 << 20), rounds);

    for (const auto& [original, kind] : {std::pair{compressed, "zlib, 4 KiB sectors"}, std::pair{stored, "stored"}}) {
        std::vector<double> plain, recorded, undone;
        std::uint64_t recordBytes = 0;
        for (int round = 0; round <= rounds; ++round) {
            for (bool record : {false, true}) {
                fs::remove_all(tovrane::undoFolder(target));
                fs::copy_file(original, target, fs::copy_options::overwrite_existing);
                tovrane::PatchJob job{package, target, "", (dir / "setup.exetemp").string()};
                if (record)
                    job.undoRecord = tovrane::RecordedPackage{"Bench", "mod.mpq"};
                std::vector<std::string> names;
                tovrane::NoProgress progress;
                QElapsedTimer t;
                t.start();
                tovrane::runPatch(job, names, progress);
                if (round > 0)
                    (record ? recorded : plain).push_back(seconds(t));
            }
            recordBytes = tovrane::readRecords(target).front().bytes;
            tovrane::NoProgress progress;
            QElapsedTimer t;
            t.start();
            tovrane::undoLastRun(tovrane::ChangeOptions{target}, progress);
            if (round > 0)
                undone.push_back(seconds(t));
        }
        std::printf("   target of %.1f MiB, entries %s\n", static_cast<double>(fs::file_size(original)) / (1 << 20),
                    kind);
        std::printf("      apply without a record              %7.2f s\n", median(plain));
        std::printf("      apply with a record                 %7.2f s\n", median(recorded));
        std::printf("      the record's cost: with / without   %7.2f\n", median(recorded) / median(plain));
        std::printf("      undo                                %7.2f s\n", median(undone));
        std::printf("      the record                          %7.1f MiB (the replaced entries: 40.0 MiB of content)\n",
                    static_cast<double>(recordBytes) / (1 << 20));
    }
    fs::remove_all(tovrane::undoFolder(target));
    return 0;
}
