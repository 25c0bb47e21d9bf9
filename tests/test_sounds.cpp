// Sounds as games store them: sectors coded with Huffman, alone or before
// mono or stereo ADPCM, and ADPCM behind PKWARE. The program decodes the
// Huffman code itself (StormLib's decoder crashes on damaged data), so it
// must decode every stream StormLib's own encoder writes exactly as
// StormLib does, read every such entry as smpq (StormLib's own decoder, in
// a process of its own) reads it, and survive any damaged stream.

#include "ArchiveRead.h"
#include "GameArchives.h"
#include "Huffman.h"
#include "TestFiles.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdint>

using namespace testsupport;

namespace {

// Text over a small alphabet with a rare byte now and then, so that the
// adaptive trees both grow by new bytes and reweigh the ones they have.
std::string skewedBytes(std::size_t size, unsigned seed)
{
    std::string s(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        const unsigned r = (x >> 16) & 0xFF;
        s[i] = static_cast<char>(r < 200 ? 'a' + r % 12 : r);
    }
    return s;
}

// A RIFF wave of 16-bit PCM, as StormLib recognizes one before it codes
// the sectors after the first with ADPCM; dataBytes of samples follow the
// 44-byte header.
std::string wave(int channels, std::size_t dataBytes)
{
    std::string w;
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            w.push_back(static_cast<char>(v >> (8 * i)));
    };
    const auto put16 = [&](std::uint16_t v) {
        w.push_back(static_cast<char>(v));
        w.push_back(static_cast<char>(v >> 8));
    };
    w += "RIFF";
    put32(static_cast<std::uint32_t>(36 + dataBytes));
    w += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(static_cast<std::uint16_t>(channels));
    put32(22050);
    put32(22050u * 2u * unsigned(channels));
    put16(static_cast<std::uint16_t>(2 * channels));
    put16(16);
    w += "data";
    put32(static_cast<std::uint32_t>(dataBytes));
    for (std::size_t i = 0; w.size() < 44 + dataBytes; ++i) {
        const double t = double(i) / 22050.0;
        const auto sample = static_cast<std::int16_t>(9000 * std::sin(2 * 3.14159 * 440 * t) + 3000 * std::sin(7 * t));
        w.push_back(static_cast<char>(sample & 0xFF));
        w.push_back(static_cast<char>((sample >> 8) & 0xFF));
    }
    w.resize(44 + dataBytes);
    return w;
}

std::optional<std::string> decode(const std::string& coded, std::size_t room)
{
    std::string out(room, '\0');
    const std::optional<std::size_t> got = sfmpq::decodeHuffman(
        reinterpret_cast<const unsigned char*>(coded.data()) + 1, coded.size() - 1,
        reinterpret_cast<unsigned char*>(out.data()), out.size());
    if (!got)
        return std::nullopt;
    out.resize(*got);
    return out;
}

constexpr unsigned Huffman = 0x01, Pkware = 0x08, AdpcmMono = 0x40, AdpcmStereo = 0x80;
constexpr std::uint32_t Compressed = 0x00000200;

// Contents that make the adaptive trees grow by new bytes and reweigh the
// ones they have.
std::vector<std::pair<const char*, std::string>> contents()
{
    std::string everyByte;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b)
            everyByte.push_back(static_cast<char>(round == 1 ? 255 - b : b));
    everyByte += std::string(3000, 'e');
    std::string runs;
    for (int i = 0; runs.size() < 4000; ++i)
        runs += std::string(std::size_t(20 + i % 13), "\0\x7f\x80\xff ae"[i % 7]);
    // What Huffman codes in a game's sound: ADPCM's output.
    const std::string adpcm = stormCompressSector(wave(1, 4052).substr(44), AdpcmMono).substr(1);
    return {
        {"skewed text", skewedBytes(4096, 5)}, {"ADPCM output", adpcm}, {"every byte value", everyByte}, {"runs", runs}};
}

} // namespace

class SoundsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;

private slots:
    void init() { tmp = std::make_unique<QTemporaryDir>(); }

    // Every tree the format has, over each content it shrinks (the trees
    // meant for sounds shrink little else): the decoder gives back exactly
    // what StormLib coded, and stops where the output ends.
    void decodesWhatStormLibCodes_data()
    {
        QTest::addColumn<std::string>("coded");
        QTest::addColumn<std::string>("data");
        for (int type = 0; type <= 8; ++type)
            for (const auto& [label, data] : contents()) {
                const std::string coded = stormCompressSector(data, Huffman, type);
                if (coded.size() < data.size() && static_cast<unsigned char>(coded[0]) == Huffman)
                    QTest::addRow("tree %d, %s", type, label) << coded << data;
            }
    }

    void decodesWhatStormLibCodes()
    {
        QFETCH(std::string, coded);
        QFETCH(std::string, data);
        QCOMPARE(decode(coded, data.size()), std::optional(data));
        QCOMPARE(decode(coded, data.size() - 1), std::optional(data.substr(0, data.size() - 1)));
        // Past the end mark nothing is read: trailing bytes change nothing.
        QCOMPARE(decode(coded + std::string(64, '\xFF'), data.size()), std::optional(data));
    }

    // Cut short or with any one bit flipped, a stream decodes to at most
    // its room or is refused; under the sanitizers nothing is read or
    // written outside the decoder's own memory. The tree that holds every
    // byte from the start fills StormLib's pool of items: a stream that
    // adds a byte to it anyway is what overran that pool.
    void damagedStreamsStayInBounds_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<std::string>("data");
        const auto sound = contents()[1].second;
        QTest::newRow("tree 0, built as it goes") << 0 << contents()[0].second;
        QTest::newRow("tree 1, every byte from the start") << 1 << sound;
        QTest::newRow("tree 7, for ADPCM") << 7 << sound;
    }

    void damagedStreamsStayInBounds()
    {
        QFETCH(int, type);
        QFETCH(std::string, data);
        const std::string coded = stormCompressSector(data, Huffman, type);
        QVERIFY(static_cast<unsigned char>(coded[0]) == Huffman);
        int refused = 0;
        for (std::size_t cut = 1; cut < coded.size(); ++cut) {
            const std::optional<std::string> got = decode(coded.substr(0, cut), data.size());
            QVERIFY(!got || got->size() <= data.size());
            refused += !got;
        }
        QVERIFY2(refused > 0, "a stream cut short decoded whole every time");
        for (std::size_t bit = 8; bit < std::min<std::size_t>(coded.size(), 80) * 8; ++bit) {
            std::string flipped = coded;
            flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
            const std::optional<std::string> got = decode(flipped, data.size());
            QVERIFY(!got || got->size() <= data.size());
        }
    }

    // Whole entries, written by StormLib as games store sounds (the first
    // sector with PKWARE or Huffman, the others with the methods given),
    // read by the program as smpq reads them. ADPCM drops the odd byte of
    // an odd-sized sector; StormLib leaves whatever its buffer held there,
    // the program reads it as zero, on every read alike.
    void soundEntriesReadAsSmpqReadsThem_data()
    {
        QTest::addColumn<unsigned>("methods");
        QTest::addColumn<std::string>("data");
        QTest::addColumn<bool>("lossless");
        for (const std::size_t bytes : {30000u, 30001u, 1200u}) {
            const char* size = bytes % 2 ? "odd size" : bytes < 4096 ? "one sector" : "even size";
            QTest::addRow("Huffman + ADPCM mono, %s", size) << (Huffman | AdpcmMono) << wave(1, bytes) << false;
            QTest::addRow("Huffman + ADPCM stereo, %s", size) << (Huffman | AdpcmStereo) << wave(2, bytes) << false;
            QTest::addRow("PKWARE + ADPCM mono, %s", size) << (Pkware | AdpcmMono) << wave(1, bytes) << false;
            QTest::addRow("PKWARE + ADPCM stereo, %s", size) << (Pkware | AdpcmStereo) << wave(2, bytes) << false;
        }
        QTest::addRow("Huffman alone") << Huffman << skewedBytes(20000, 3) << true;
    }

    void soundEntriesReadAsSmpqReadsThem()
    {
        QFETCH(unsigned, methods);
        QFETCH(std::string, data);
        QFETCH(bool, lossless);
        const std::string archive = tmp->filePath("sounds.mpq").toStdString();
        const std::string name = "sound\\units\\revive.wav";
        writeOneEntryArchive(archive, 1, name, data, Compressed, methods);
        const std::optional<std::string> ours = readEntry(archive, name);
        QVERIFY2(ours, "the program cannot read the sound");
        QCOMPARE(ours->size(), data.size());
        QCOMPARE(readEntry(archive, name), ours);
        if (lossless)
            QCOMPARE(*ours, data);
        const std::optional<std::string> theirs = smpqExtract(QString::fromStdString(archive), name, tmp->filePath("x"));
        QVERIFY(theirs);
        QCOMPARE(theirs->size(), ours->size());
        // The sectors after the first end on an odd byte only when the
        // entry does.
        const std::size_t trusted = data.size() % 2 && !lossless ? data.size() - 1 : data.size();
        QCOMPARE(ours->substr(0, trusted), theirs->substr(0, trusted));
        if (trusted < data.size())
            QCOMPARE(ours->back(), '\0');
    }
};

QTEST_GUILESS_MAIN(SoundsTest)
#include "test_sounds.moc"
