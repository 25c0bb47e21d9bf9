// Prints what reading sounds costs: a 16 MiB wave stored as the games store
// sounds (Huffman before mono ADPCM, and PKWARE before it), read whole
// through the program's archive layer, whose Huffman decoder is its own,
// against smpq extracting it with StormLib's decoder (a process of its own,
// so its start-up is in its time). Medians of five rounds.
//
//   bench_sounds [WORK_DIR]   (default: a fresh folder under /tmp)

#include "ArchiveRead.h"
#include "GameArchives.h"
#include "ProtectedLayouts.h"
#include "TestFiles.h"
#include "Timing.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    QTemporaryDir tmp;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : tmp.path();
    const std::string archive = (dir + "/sounds.mpq").toStdString();
    constexpr std::size_t Size = 16u << 20;
    const std::string name = "sound\\music\\theme.wav";
    for (const auto& [label, methods] :
         {std::pair{"Huffman + ADPCM mono", 0x41u}, std::pair{"PKWARE + ADPCM mono", 0x48u}}) {
        testsupport::writeOneEntryArchive(archive, 1, name, testsupport::waveData(Size, 1, 1), 0x00000200, methods);
        std::vector<double> ours, theirs;
        for (int round = 0; round < 5; ++round) {
            QElapsedTimer t;
            t.start();
            const auto read = testsupport::readEntry(archive, name);
            ours.push_back(seconds(t));
            t.restart();
            const auto extracted = testsupport::smpqExtract(QString::fromStdString(archive), name, dir + "/x");
            theirs.push_back(seconds(t));
            if (!read || !extracted || read->size() != Size) {
                std::fprintf(stderr, "bench_sounds: the sound does not read\n");
                return 1;
            }
        }
        const double mib = double(Size) / (1 << 20);
        std::printf("%s, 16 MiB: program %.3f s (%.0f MiB/s), smpq %.3f s (%.0f MiB/s)\n", label, median(ours),
                    mib / median(ours), median(theirs), mib / median(theirs));
    }
    return 0;
}
