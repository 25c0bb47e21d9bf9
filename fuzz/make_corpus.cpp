// Writes the seed inputs of every harness into DIR/<harness>/: small, sound
// examples of each kind of input, so that fuzzing starts from the shapes the
// tool really reads rather than from nothing.
//
//   make_corpus DIR

#include "GameArchives.h"
#include "JournalFixture.h"
#include "JpegWriter.h"
#include "ProtectedLayouts.h"
#include "MpqWriter.h"
#include "RecordFixture.h"
#include "SFmpq.h"
#include "Seal.h"
#include "TableEdits.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace fs = std::filesystem;
using tovrane::MpqEntry;

namespace {

// An earlier file of the same name is replaced, so the corpus can be made again over an old one.
// Binary mode keeps every line end in the seeds as written. The check after the write also catches
// a failed open, since a stream that did not open fails on writing.
void save(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// A path that cannot be opened reads as an empty string, not as an error, so callers must have
// made the file first.
std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// makeJpegs fills this by position, so the order of the fields is part of its use: a field put in
// between would shift every value after it.
struct JpegOptions {
    int components = 3;
    bool progressive = false;
    bool arithmetic = false;
    // Rows of coding blocks between restart markers; 0 writes no markers.
    int restartRows = 0;
    // Keeps colour at the same resolution as brightness; it has no effect on a grey image.
    bool fullChroma = false;
};

// The coding variants libjpeg decodes through different paths; JpegWriter
// makes only the baseline kind.
std::string variantJpeg(int width, int height, const JpegOptions& options)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = options.components;
    cinfo.in_color_space = options.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    if (options.progressive)
        jpeg_simple_progression(&cinfo);
    cinfo.arith_code = options.arithmetic ? TRUE : FALSE;
    cinfo.restart_in_rows = options.restartRows;
    if (options.fullChroma && options.components == 3)
        cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * options.components);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < options.components; ++c)
                row[static_cast<std::size_t>(x) * options.components + c] = static_cast<JSAMPLE>(
                    (x * 7 + static_cast<int>(cinfo.next_scanline) * 3 + c * 60) & 0xFF);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string data(reinterpret_cast<const char*>(out), outSize);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return data;
}

const char* const Settings = "[Tovrane]\r\n"
                             "Text=Installs the example mod.\r\n"
                             "Title=Example mod\r\n"
                             "Image=banner.jpg\r\n"
                             "RequiredFile=units\\base.grp\r\n"
                             "c1=Made by someone\r\n"
                             "c6=Thanks\r\n"
                             "Url=http://example.invalid/\r\n";

void makePackages(const fs::path& dir, const fs::path& scratch)
{
    const std::vector<MpqEntry> entries = {
        {"mpqtovrane.ini", Settings},
        {"banner.jpg", testsupport::gradientJpeg(48, 16)},
        {"units\\new.grp", std::string(300, 'u') + "payload"},
        {"sound\\x.wav", "RIFF....WAVEfmt "},
    };
    tovrane::writeMpq((dir / "plain.mpq").string(), {entries, tovrane::listOf(entries), 0});
    tovrane::writeMpq((dir / "no-list.mpq").string(), {entries, std::nullopt, 0});
    // Signed as games sign their archives: StormLib checks such a signature
    // through libtomcrypt.
    fs::copy_file(dir / "plain.mpq", dir / "weak-signature.mpq", fs::copy_options::overwrite_existing);
    testsupport::signWeakly((dir / "weak-signature.mpq").string());
    tovrane::writeMpq((dir / "odd-list.mpq").string(),
                      {entries, std::string("mpqtovrane.ini\n\rbanner.jpg\x1Aunits\\new.grp\r\n\r\n"), 64});

    // Entries as the tool itself stores them: compressed and encrypted, by
    // each method the archive layer offers.
    const std::uint32_t methods[] = {sfmpq::MAFA_COMPRESS_DEFLATE, sfmpq::MAFA_COMPRESS_BZIP2,
                                     sfmpq::MAFA_COMPRESS_STANDARD};
    const char* names[] = {"deflate.mpq", "bzip2.mpq", "pkware.mpq"};
    const fs::path payload = scratch / "payload.bin";
    for (int i = 0; i < 3; ++i) {
        const fs::path target = scratch / names[i];
        tovrane::writeMpq(target.string(), {entries, tovrane::listOf(entries), 0});
        sfmpq::MPQHANDLE h = sfmpq::MpqOpenArchiveForUpdate(target.c_str(), sfmpq::MOAU_OPEN_EXISTING, 16);
        if (!h)
            throw std::runtime_error("cannot open " + target.string());
        for (const MpqEntry& e : entries) {
            save(payload, e.data + e.data);
            const std::uint32_t flags = sfmpq::MAFA_REPLACE_EXISTING | sfmpq::MAFA_COMPRESS | sfmpq::MAFA_ENCRYPT
                | sfmpq::MAFA_MODCRYPTKEY;
            if (!sfmpq::MpqAddFileToArchiveEx(h, payload.c_str(), e.name.c_str(), flags, methods[i], 9))
                throw std::runtime_error("cannot add " + e.name);
        }
        sfmpq::MpqCompactArchive(h);
        sfmpq::MpqCloseUpdatedArchive(h, 0);
        save(dir / names[i], readAll(target));
    }
}

// The later archive formats (hi-block, HET and BET tables, 64-bit sizes),
// which our writer does not make: smpq makes them, with StormLib itself.
void makeLaterFormats(const fs::path& dir, const fs::path& scratch)
{
    const fs::path src = scratch / "smpq-src";
    fs::create_directories(src);
    save(src / "mpqtovrane.ini", Settings);
    save(src / "banner.jpg", testsupport::gradientJpeg(48, 16));
    save(src / "payload.txt", std::string(3000, 'p') + "end");
    struct Variant {
        const char* name;
        const char* options;
    };
    const Variant variants[] = {
        {"format2-zlib.mpq", "-M 2 -C ZLIB"},   {"format3-bzip2.mpq", "-M 3 -C BZIP2"},
        {"format3-encrypted.mpq", "-M 3 -E"},   {"format4-pkware.mpq", "-M 4 -C PKWARE"},
        {"format4-single-unit.mpq", "-M 4 -U"}, {"format1-sector-crc.mpq", "-M 1 -S"},
    };
    for (const Variant& v : variants) {
        fs::remove(dir / v.name);
        const std::string command = "cd '" + src.string() + "' && smpq -c -q " + v.options + " '"
            + (dir / v.name).string() + "' mpqtovrane.ini banner.jpg payload.txt";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("smpq failed: " + command);
    }
}

// The braces give components, progressive, arithmetic, restart rows and full chroma. The grey
// sizes, 33x17 and 17x9, are each one pixel over a multiple of 8, so their last blocks are partly
// filled. The restart image has 8-pixel coding rows, so its 40 lines make 5 rows with a marker
// between each two.
void makeJpegs(const fs::path& dir)
{
    save(dir / "baseline.jpg", testsupport::gradientJpeg(40, 24));
    save(dir / "grey.jpg", variantJpeg(33, 17, {1, false, false, 0, false}));
    save(dir / "progressive.jpg", variantJpeg(40, 24, {3, true, false, 0, false}));
    save(dir / "arithmetic.jpg", variantJpeg(24, 24, {3, false, true, 0, false}));
    save(dir / "restarts.jpg", variantJpeg(64, 40, {3, false, false, 1, true}));
    save(dir / "progressive-grey.jpg", variantJpeg(17, 9, {1, true, false, 0, false}));
}

void makeSettings(const fs::path& dir)
{
    save(dir / "package.ini", Settings);
    // Mixes a byte order mark, both comment signs, a key above every section, padded and quoted
    // text, a bare carriage return and an unclosed section name.
    save(dir / "odd.ini",
         "\xEF\xBB\xBF; comment\n# other comment\nText=above any section\n[ tovrane ]\n"
         "  TEXT  =  'quoted value'  \r\nTitle=\"\r[Unclosed\nImage=\n[Other]\nText=wrong section\r\n");
    // fuzz_settings holds every value it reads against IniFile::MaxValueLength; these long lines
    // give that check something to work on from the start.
    save(dir / "long.ini", "[Tovrane]\nText=" + std::string(3000, 'v') + "\nc1=" + std::string(2047, 'w') + "\n");
}

void makeListFiles(const fs::path& dir)
{
    save(dir / "crlf.txt", "mpqtovrane.ini\r\nbanner.jpg\r\nunits\\new.grp\r\n");
    save(dir / "mixed.txt", "a\nb\r\n\rc\r\r\n\n d \nlast");
    save(dir / "ctrl-z.txt",
         "first\r\nsecond\x1Arest of line\r\nthird\r\n\x1A"
         "after the end\r\n");
}

// Targets of every format, holding the entry the harness's package
// replaces, stored the ways games store entries.
void makeTargets(const fs::path& dir, const fs::path& scratch)
{
    const fs::path src = scratch / "target-src";
    fs::create_directories(src / "data");
    fs::create_directories(src / "art");
    save(src / "data" / "p000.dat", std::string(6000, 'o') + "old");
    save(src / "art" / "a2.blp", std::string(12000, 'b'));
    save(src / "war3map.j", "function main takes nothing returns nothing\nendfunction\n");
    struct Variant {
        const char* name;
        const char* options;
    };
    const Variant variants[] = {
        {"format1.mpq", "-M 1"}, {"format1-encrypted-crc.mpq", "-M 1 -E -F -S"}, {"format2.mpq", "-M 2 -C BZIP2"},
        {"format3.mpq", "-M 3"}, {"format4-single-unit.mpq", "-M 4 -U"},
    };
    for (const Variant& v : variants) {
        fs::remove(dir / v.name);
        const std::string command = "cd '" + src.string() + "' && smpq -c -q " + v.options + " '"
            + (dir / v.name).string() + "' data/p000.dat art/a2.blp war3map.j";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("smpq failed: " + command);
    }
    const std::vector<MpqEntry> own = {{"data\\p000.dat", "old"}, {"art\\a2.blp", std::string(12000, 'b')}};
    tovrane::writeMpq((dir / "no-list.mpq").string(), {own, std::nullopt, 16});
    // A sound that the package replaces, so that keeping it for undo reads
    // its sectors: Huffman before ADPCM, and ADPCM behind PKWARE.
    for (const auto& [file, methods] :
         {std::pair{"sound-huffman-adpcm.mpq", 0x41u}, std::pair{"sound-pkware-adpcm.mpq", 0x48u}})
        testsupport::writeOneEntryArchive((dir / file).string(), 1, "data\\p000.dat", testsupport::waveData(9001, 1, 3),
                                          0x00000200, methods);
    // Games' own ways: names in several languages, StarCraft's PKWARE and
    // Diablo's implode flag, which the run's choice of compression reads.
    testsupport::GameArchiveKind localized{"localized", 1, testsupport::ListKind::Full, false};
    localized.locales = true;
    testsupport::GameArchiveKind starcraft{"starcraft", 1, testsupport::ListKind::None, false};
    starcraft.game = testsupport::Game::StarCraft;
    testsupport::GameArchiveKind diablo{"diablo", 1, testsupport::ListKind::None, false};
    diablo.game = testsupport::Game::Diablo;
    testsupport::writeGameArchive((dir / "localized.mpq").string(), localized);
    testsupport::writeGameArchive((dir / "starcraft.mpq").string(), starcraft);
    testsupport::writeGameArchive((dir / "diablo.mpq").string(), diablo);
    // As Blizzard's tools leave an archive: a list of several sectors,
    // compressed and encrypted under a key fixed to its place, and attributes.
    std::vector<MpqEntry> shipped = {{"data\\p000.dat", "old"}};
    for (int i = 0; i < 150; ++i)
        shipped.push_back({"units\\human\\footman" + std::to_string(i) + "\\model.mdx", "m" + std::to_string(i)});
    testsupport::writeShippedArchive((dir / "shipped.mpq").string(), shipped, 512);
    // Tables odd but valid, as archives in the wild hold them: the replaced
    // entry's row shared by its German copy and by another name, a slot
    // naming a row past the table's end, and a list naming an entry twice.
    std::vector<MpqEntry> odd = {{"data\\p000.dat", std::string(4000, 'o') + "old"}, {"art\\a2.blp", "blp"}};
    tovrane::writeMpq((dir / "shared-rows.mpq").string(), {odd, tovrane::listOf(odd) + "data\\alias.dat\r\n", 16});
    testsupport::editHashTable((dir / "shared-rows.mpq").string(), [](testsupport::HashSlots& table) {
        testsupport::putSlot(table, testsupport::slotOf(table, "data\\p000.dat", 0x407), "data\\p000.dat", 0x407, 0);
        testsupport::putSlot(table, testsupport::slotOf(table, "data\\alias.dat"), "data\\alias.dat", 0, 0);
    });
    tovrane::writeMpq((dir / "dangling-slot.mpq").string(), {odd, tovrane::listOf(odd), 16});
    testsupport::editHashTable((dir / "dangling-slot.mpq").string(), [](testsupport::HashSlots& table) {
        testsupport::putSlot(table, testsupport::slotOf(table, "data\\ghost.dat"), "data\\ghost.dat", 0, 3);
    });
    tovrane::writeMpq((dir / "list-names-twice.mpq").string(),
                      {odd, tovrane::listOf(odd) + "DATA\\P000.DAT\r\ndata\\p000.dat\r\n", 16});
    // StormLib signs a weakly signed archive anew whenever it writes it.
    fs::copy_file(dir / "format1.mpq", dir / "format1-weak-signature.mpq", fs::copy_options::overwrite_existing);
    testsupport::signWeakly((dir / "format1-weak-signature.mpq").string());
}

// The record a recorded run leaves, whole and cut short.
void makeRecords(const fs::path& dir, const fs::path& scratch)
{
    const fuzzsupport::RecordFixture fixture = fuzzsupport::makeRecordFixture(scratch.string());
    save(dir / "record.mpq", fixture.record);
    // Keeps the first two thirds: of 900 bytes, the first 600, so whatever lies at the end is
    // gone.
    save(dir / "record-cut.mpq", fixture.record.substr(0, fixture.record.size() * 2 / 3));
    // The leading "~" makes fuzz_record treat the rest as the reversal line, which it seals and
    // puts beside the genuine record. Without it the text would be written as the record file
    // itself.
    save(dir / "reversal.txt", "~" + fixture.reversal);
}

// Journals as a killed change in place writes them, sealed by the harness
// (see JournalFixture.h), with lengths it must refuse, an earlier version's
// without a checksum, and one whose checksum does not hold.
void makeJournals(const fs::path& dir, const fs::path& scratch)
{
    const fuzzsupport::JournalFixture fixture = fuzzsupport::makeJournalFixture((scratch / "journal.mpq").string());
    const std::uint64_t clean = fixture.clean.size();
    save(dir / "as-written.txt", "+mpqtovrane journal 2\n" + fuzzsupport::journalFields(fixture, clean));
    save(dir / "cuts-into-the-archive.txt", "+mpqtovrane journal 2\n" + fuzzsupport::journalFields(fixture, clean - 1));
    save(dir / "past-the-end.txt",
         "+mpqtovrane journal 2\n" + fuzzsupport::journalFields(fixture, fixture.stopped.size() + 1));
    save(dir / "earlier-version.txt", "mpqtovrane journal 1\n" + fuzzsupport::journalFields(fixture, clean));
    save(dir / "checksum-fails.txt", tovrane::sealed("mpqtovrane journal 2\n" + fuzzsupport::journalFields(fixture, 0)));
}

// Streams as games' sounds hold them: ADPCM output and other bytes coded
// by each of the nine trees, behind the byte that sets the output's room.
void makeHuffmanStreams(const fs::path& dir)
{
    const std::string wave = testsupport::waveData(4096 + 44, 1, 7).substr(44);
    const std::string adpcm = testsupport::stormCompressSector(wave, 0x40).substr(1);
    std::string text;
    for (int i = 0; text.size() < 3000; ++i)
        text += "units\\human\\footman" + std::to_string(i % 37) + ".mdx\r\n";
    for (int type = 0; type <= 8; ++type)
        for (const auto& [label, data] : {std::pair{"adpcm", adpcm}, std::pair{"text", text}}) {
            const std::string coded = testsupport::stormCompressSector(data, 0x01, type);
            if (coded.size() >= data.size() || static_cast<unsigned char>(coded[0]) != 0x01)
                continue;
            const char room = static_cast<char>((data.size() + 63) / 64);
            save(dir / ("tree" + std::to_string(type) + "-" + label + ".bin"), room + coded.substr(1));
        }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    try {
        const fs::path root = fs::absolute(argv[1]);
        const fs::path scratch = root / ".scratch";
        for (const char* harness : {"fuzz_listfile", "fuzz_settings", "fuzz_jpeg", "fuzz_package", "fuzz_target",
                                    "fuzz_record", "fuzz_journal", "fuzz_huffman", "fuzz_archive"})
            fs::create_directories(root / harness);
        fs::create_directories(scratch);
        makeListFiles(root / "fuzz_listfile");
        makeSettings(root / "fuzz_settings");
        makeJpegs(root / "fuzz_jpeg");
        makePackages(root / "fuzz_package", scratch);
        makeLaterFormats(root / "fuzz_package", scratch);
        makeTargets(root / "fuzz_target", scratch);
        // Any archive: packages and targets of every layout alike.
        makePackages(root / "fuzz_archive", scratch);
        makeLaterFormats(root / "fuzz_archive", scratch);
        makeTargets(root / "fuzz_archive", scratch);
        makeRecords(root / "fuzz_record", scratch);
        makeJournals(root / "fuzz_journal", scratch);
        makeHuffmanStreams(root / "fuzz_huffman");
        fs::remove_all(scratch);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_corpus: %s\n", e.what());
        return 1;
    }
    return 0;
}
