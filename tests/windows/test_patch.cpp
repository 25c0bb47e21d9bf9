// The patch run, undo and the command line as Windows players and authors
// meet them, under wine: targets of every format version written by StormLib
// itself (an independent writer and reader), both ways of changing a target,
// runs killed at every write, a target that a running game holds open, and
// paths in several scripts and past the old length limit.

#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#include "FileSystem.h"
#include "MpqWriter.h"
#include "Package.h"
#include "RunPlan.h"
#include "PatchRun.h"
#include "Process.h"
#include "ProtectedLayouts.h"
#include "TableEdits.h"
#include "UndoRun.h"

#include <StormLib.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tovrane::platform::fsPath;
using tovrane::platform::utf8Path;

namespace {

// main fills this in before doctest starts; beside() builds on it the paths of the programs that
// the tests run.
std::string programFolder;

// The tests keep paths as UTF-8, while the Windows calls ending in W take UTF-16: what goes to
// them passes through here.
std::wstring wide(const std::string& utf8)
{
    return fsPath(utf8).wstring();
}

// A folder of its own under the system's temporary one, named in several
// scripts as players' game folders are.
std::string freshFolder(const std::string& name)
{
    // The name keeps one test case's files apart from another's. Whatever an earlier run left
    // under it is removed first, so that no old target or undo record is mistaken for a new one.
    const fs::path folder = fs::temp_directory_path() / fsPath("tovrane-Jeux-Été-日本") / fsPath(name);
    // The engine's own removal: the C runtime's stops at 260 characters.
    tovrane::platform::removeTree(utf8Path(folder));
    fs::create_directories(folder);
    return utf8Path(folder);
}

// Makes the folders above the file as well. A failed write ends the test case here rather than in
// some later check.
void writeFile(const std::string& path, const std::string& data)
{
    fs::create_directories(fsPath(path).parent_path());
    REQUIRE(tovrane::platform::writeWholeFile(path, data) == 0);
}

std::string textOf(int seed, std::size_t size)
{
    std::string text;
    for (int i = 0; text.size() < size; ++i)
        text += "entry " + std::to_string(seed) + " line " + std::to_string(i) + "\r\n";
    // The loop runs past the size by less than a line; the cut makes the length exact, so the text
    // may end in the middle of a line.
    text.resize(size);
    return text;
}

// A game archive as StormLib writes one: its own entries, of which the mod
// replaces one, and the entry a target must hold.
struct TargetLayout {
    DWORD version; // MPQ_CREATE_ARCHIVE_V1 ... V4
    // False leaves out the (attributes) entry along with the (listfile).
    bool listFile;
    DWORD compression; // MPQ_COMPRESSION_ZLIB, MPQ_COMPRESSION_PKWARE
    // This field and mapHeader have defaults, so that most layouts give three values. They are set
    // by position: a fourth value is the signature, a fifth the map header.
    bool weakSignature = false;
    // The 512 bytes a WarCraft III map carries in front of its archive.
    bool mapHeader = false;
};

// The footman is the entry that the mod replaces, and unitdata.slk the one that makePackage
// requires of a target. The other names must keep their content through a patch and its undo.
const std::map<std::string, std::string> OwnEntries = {
    {"units\\unitdata.slk", textOf(1, 3000)},
    {"units\\human\\footman.txt", textOf(2, 70000)},
    {"sound\\music.wav", textOf(3, 20000)},
};

void makeTarget(const std::string& path, const TargetLayout& layout)
{
    // StormLib will not create an archive over an existing one, and the kill test makes its target
    // anew at the same path. Removing a file that is not there is no error.
    fs::remove(fsPath(path));
    HANDLE archive = nullptr;
    // Without these flags the archive holds no list of its names: they can still be opened by
    // name, but not enumerated.
    const DWORD tables = layout.listFile ? MPQ_CREATE_LISTFILE | MPQ_CREATE_ATTRIBUTES : 0;
    REQUIRE(SFileCreateArchive(path.c_str(), layout.version | tables, 64, &archive));
    for (const auto& [name, content] : OwnEntries) {
        HANDLE file = nullptr;
        // StormLib wants the full size up front and holds the write to it: SFileFinishFile fails
        // if fewer bytes came. The entries are encrypted, with a key that comes from the entry's
        // name, so a reader has to know the name to get the content.
        REQUIRE(SFileCreateFile(archive, name.c_str(), 0, static_cast<DWORD>(content.size()), 0,
                                MPQ_FILE_COMPRESS | MPQ_FILE_ENCRYPTED | MPQ_FILE_REPLACEEXISTING, &file));
        REQUIRE(SFileWriteFile(file, content.data(), static_cast<DWORD>(content.size()), layout.compression));
        REQUIRE(SFileFinishFile(file));
    }
    if (layout.weakSignature)
        REQUIRE(SFileSignArchive(archive, SIGNATURE_TYPE_WEAK));
    // Closing writes the tables out, so its result counts as much as that of the writes before it.
    REQUIRE(SFileCloseArchive(archive));
    // Done after closing, on the finished file. An MPQ header may start at any multiple of 512
    // bytes and positions in the archive count from that header, so putting 512 bytes in front
    // leaves the tables valid.
    if (layout.mapHeader) {
        std::string header(512, '\0');
        header.replace(0, 4, "HM3W");
        header += tovrane::platform::readWholeFile(path).value();
        writeFile(path, header);
    }
}

// What StormLib says of the archive's signature.
DWORD signatureCheck(const std::string& path)
{
    HANDLE archive = nullptr;
    REQUIRE(SFileOpenArchive(path.c_str(), 0, MPQ_OPEN_READ_ONLY, &archive));
    // The verdict is a code and not a yes or no; callers compare it with ERROR_WEAK_SIGNATURE_OK.
    const DWORD verdict = SFileVerifyArchive(archive);
    SFileCloseArchive(archive);
    return verdict;
}

// What StormLib reads of each name; nothing for a name it does not find.
std::map<std::string, std::optional<std::string>> readBack(const std::string& path, const std::vector<std::string>& names)
{
    std::map<std::string, std::optional<std::string>> read;
    HANDLE archive = nullptr;
    REQUIRE(SFileOpenArchive(path.c_str(), 0, MPQ_OPEN_READ_ONLY, &archive));
    for (const std::string& name : names) {
        HANDLE file = nullptr;
        // A name that does not open is recorded as absent, which is how the tests see that an
        // added entry is gone. One that opens but does not read in full ends the test case
        // instead.
        if (!SFileOpenFileEx(archive, name.c_str(), 0, &file)) {
            read[name] = std::nullopt;
            continue;
        }
        std::string content(SFileGetFileSize(file, nullptr), '\0');
        DWORD got = 0;
        // An empty entry has nothing to read: got stays 0 and equals the size, so the checks below
        // hold for it too.
        const bool ok = content.empty()
            || SFileReadFile(file, content.data(), static_cast<DWORD>(content.size()), &got, nullptr);
        // Closed before the checks, since a REQUIRE that fails leaves the function at once.
        SFileCloseFile(file);
        REQUIRE(ok);
        REQUIRE(got == content.size());
        read[name] = content;
    }
    SFileCloseArchive(archive);
    return read;
}

// Seeds 20 and 21 occur in no entry of the target, so new content cannot pass for old. The footman
// also shrinks, from 70000 bytes to 50000.
const std::string ModFootman = textOf(20, 50000);
const std::string ModNew = textOf(21, 9000);

// The mod: one entry the target holds, one it does not.
std::string makePackage(const std::string& folder)
{
    // The path below mod becomes the entry's name: units/orc/grunt.txt is read back from a patched
    // target as units\orc\grunt.txt.
    writeFile(folder + "/mod/units/human/footman.txt", ModFootman);
    writeFile(folder + "/mod/units/orc/grunt.txt", ModNew);
    // RequiredFile names an entry that makeTarget always writes, so its targets qualify for this
    // mod. The packages made by layoutPackage leave the setting out, as their targets hold no such
    // entry.
    writeFile(folder + "/settings.ini",
              "[Tovrane]\r\nTitle=Mod\r\nText=Installs it.\r\nRequiredFile=units\\unitdata.slk\r\n");
    const std::string package = folder + "/mod.mpq";
    tovrane::buildPackage(folder + "/mod", folder + "/settings.ini", package);
    return package;
}

// The target's own three names and the one the mod adds. They are asked for by name, so the checks
// work on archives without a list too.
const std::vector<std::string> AllNames = {"units\\unitdata.slk", "units\\human\\footman.txt", "sound\\music.wav",
                                           "units\\orc\\grunt.txt"};

// The added name has to be absent, not merely empty: readBack gives no value for it then.
void checkOriginal(const std::string& target)
{
    const auto read = readBack(target, AllNames);
    for (const auto& [name, content] : OwnEntries)
        CHECK(read.at(name) == content);
    CHECK_FALSE(read.at("units\\orc\\grunt.txt").has_value());
}

// Looks at the untouched names as well as the mod's, so a patch that damages a neighbouring entry
// is caught.
void checkPatched(const std::string& target)
{
    const auto read = readBack(target, AllNames);
    CHECK(read.at("units\\unitdata.slk") == OwnEntries.at("units\\unitdata.slk"));
    CHECK(read.at("sound\\music.wav") == OwnEntries.at("sound\\music.wav"));
    CHECK(read.at("units\\human\\footman.txt") == ModFootman);
    CHECK(read.at("units\\orc\\grunt.txt") == ModNew);
}

// The added name exists in a patched target alone, so one lookup tells the two states apart. It
// does not show that the patch is complete: the caller follows it with checkPatched or
// checkOriginal.
bool isPatched(const std::string& target)
{
    return readBack(target, {"units\\orc\\grunt.txt"}).at("units\\orc\\grunt.txt").has_value();
}

tovrane::PatchJob jobFor(const std::string& package, const std::string& target, bool inPlace)
{
    tovrane::PatchJob job{package, target, "", package + "temp"};
    // The two ends of the range settle the way of changing the target: 0 for in place, UINT64_MAX
    // for through a copy.
    job.inPlaceFrom = inPlace ? 0 : UINT64_MAX;
    // The same title and file name are recorded for each job, whatever its package is called; the
    // tests that use these jobs check the archive's content, not this record.
    job.undoRecord = tovrane::RecordedPackage{"Mod", "mod.mpq"};
    return job;
}

// Another program with its own words, its output and errors as one text.
struct Ran {
    // Stays at -1 until run() has the ended process's own code.
    int exitCode = -1;
    std::string output;
};

// Starts the program, gathers all it prints and returns once it has ended. The variables given are
// for this one process.
Ran run(const std::string& program, const std::vector<std::string>& words,
        const std::vector<std::pair<std::string, std::string>>& environment = {})
{
    // Quotes keep a word with spaces whole, such as a target named "war3 v1 zlib, listed
    // copy.mpq". Nothing is escaped, so a word must hold no quote and must not end in a backslash,
    // which would swallow the closing quote.
    std::wstring line = L"\"" + wide(program) + L"\"";
    for (const std::string& word : words)
        line += L" \"" + wide(word) + L"\"";
    // The child gets a copy of this process's environment, as CreateProcessW is given none of its
    // own. The variables are therefore set here first and taken back once it has started.
    for (const auto& [name, value] : environment)
        ::SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
    // Makes both ends of the pipe inheritable. The child needs just the write end, so the read end
    // is taken out again below.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    REQUIRE(::CreatePipe(&readEnd, &writeEnd, &inherited, 0));
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Output and errors share one pipe, so they arrive as one text in the order they were written.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant. With no program name given, it takes the first quoted word; TRUE lets the child
    // inherit the write end.
    const bool started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                          &process);
    // A null value deletes the variable. If it stayed, the run that follows a killed one would be
    // told to stop as well.
    for (const auto& [name, value] : environment)
        ::SetEnvironmentVariableW(wide(name).c_str(), nullptr);
    ::CloseHandle(writeEnd);
    // Checked after the variables and the write end are cleared away, so that a failed start does
    // not leave them to later tests.
    REQUIRE(started);
    Ran ran;
    char buffer[4096];
    DWORD got = 0;
    // Ends when the last write end is closed, which is why this process closed its own above: with
    // it open, the read would wait for ever. Reading comes before waiting for the process, as a
    // child that fills the pipe blocks until someone empties it.
    while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
        ran.output.append(buffer, got);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    // Codes above the range of int turn negative: an access violation, 0xC0000005, becomes
    // -1073741819 and so matches none of the codes the tests expect.
    ran.exitCode = static_cast<int>(code);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    ::CloseHandle(readEnd);
    return ran;
}

// The build has to put the programs that the tests start, patch_runner.exe and
// mpqtovrane-pack.exe, in the folder of the test program.
std::string beside(const std::string& name)
{
    return programFolder + "\\" + name;
}

// Finds working files by their name, which starts with the target's. Beside war3.mpq,
// war3.mpq.patching is reported, war3.mpq.undo is expected and passed over, and mod.mpq is
// ignored.
std::vector<std::string> leftBeside(const std::string& target)
{
    std::vector<std::string> left;
    const fs::path t = fsPath(target);
    for (const auto& e : fs::directory_iterator(t.parent_path())) {
        const std::string name = utf8Path(e.path().filename());
        const std::string own = utf8Path(t.filename());
        if (name != own && name.rfind(own, 0) == 0 && name != own + ".undo")
            left.push_back(name);
    }
    return left;
}

} // namespace

// Eight layouts, each changed in both ways, make sixteen targets. Each is patched from one common
// package, checked, undone and checked again.
TEST_CASE("targets of every format version, signed or behind a map header, patch and undo, in place and through a copy")
{
    const std::string folder = freshFolder("formats");
    const std::string package = makePackage(folder);
    struct Case {
        const char* name;
        TargetLayout layout;
    };
    const Case cases[] = {
        {"v1 zlib, listed", {MPQ_CREATE_ARCHIVE_V1, true, MPQ_COMPRESSION_ZLIB}},
        {"v1 PKWARE, unlisted", {MPQ_CREATE_ARCHIVE_V1, false, MPQ_COMPRESSION_PKWARE}},
        {"v2 zlib, listed", {MPQ_CREATE_ARCHIVE_V2, true, MPQ_COMPRESSION_ZLIB}},
        {"v3 zlib, listed", {MPQ_CREATE_ARCHIVE_V3, true, MPQ_COMPRESSION_ZLIB}},
        {"v4 zlib, listed", {MPQ_CREATE_ARCHIVE_V4, true, MPQ_COMPRESSION_ZLIB}},
        {"v4 PKWARE, unlisted", {MPQ_CREATE_ARCHIVE_V4, false, MPQ_COMPRESSION_PKWARE}},
        {"v1 weakly signed", {MPQ_CREATE_ARCHIVE_V1, true, MPQ_COMPRESSION_ZLIB, true}},
        {"v1 behind a map header", {MPQ_CREATE_ARCHIVE_V1, true, MPQ_COMPRESSION_ZLIB, false, true}},
    };
    for (const Case& c : cases) {
        for (const bool inPlace : {true, false}) {
            CAPTURE(c.name);
            CAPTURE(inPlace);
            // A name for each layout and way, so that no run meets another's target or undo
            // record. The spaces and the comma also test how such paths are handled.
            const std::string target = folder + "\\war3 " + c.name + (inPlace ? " in place" : " copy") + ".mpq";
            makeTarget(target, c.layout);
            std::vector<std::string> names;
            tovrane::NoProgress progress;
            const tovrane::PatchOutcome outcome = tovrane::runPatch(jobFor(package, target, inPlace), names, progress);
            // The package holds two entries: the footman, which the target has, and the grunt,
            // which it has not.
            CHECK(outcome.added == 1);
            CHECK(outcome.replaced == 1);
            checkPatched(target);
            CHECK(leftBeside(target).empty());
            // The signature covers the archive's bytes, and those have changed: it can hold only
            // if the run signed the archive anew.
            if (c.layout.weakSignature)
                CHECK(signatureCheck(target) == ERROR_WEAK_SIGNATURE_OK);
            // checkPatched has already shown that StormLib finds the archive; this shows that the
            // bytes in front of it still begin as a map's do.
            if (c.layout.mapHeader)
                CHECK(tovrane::platform::readWholeFile(target).value().compare(0, 4, "HM3W") == 0);
            tovrane::undoLastRun(jobFor(package, target, inPlace), progress);
            checkOriginal(target);
            CHECK(leftBeside(target).empty());
        }
    }
}

// A copy of a name in one language as StormLib reads it; nothing when the
// archive holds no copy in that very language.
std::optional<std::string> readLocale(const std::string& path, const std::string& name, LCID locale)
{
    HANDLE archive = nullptr;
    REQUIRE(SFileOpenArchive(path.c_str(), 0, MPQ_OPEN_READ_ONLY, &archive));
    // The locale is a setting of the library, not of the archive, and has to be in place before
    // the entry is opened.
    SFileSetLocale(locale);
    HANDLE file = nullptr;
    std::optional<std::string> content;
    if (SFileOpenFileEx(archive, name.c_str(), 0, &file)) {
        // StormLib falls back to the neutral copy when the language asked for is absent, so a
        // successful open proves little. Asked for 0x407 where just the neutral copy exists, it
        // reports 0 here, and the result stays empty.
        LCID found = 0;
        SFileGetFileInfo(file, SFileInfoLocale, &found, sizeof found, nullptr);
        std::string bytes(SFileGetFileSize(file, nullptr), '\0');
        DWORD got = 0;
        if (found == locale
            && (bytes.empty() || SFileReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)))
            content = bytes;
        SFileCloseFile(file);
    }
    // Back to neutral, as readBack opens its names without setting a locale.
    SFileSetLocale(0);
    SFileCloseArchive(archive);
    return content;
}

TEST_CASE("slots sharing a row, a slot naming no row and a name listed twice: every other name keeps its bytes")
{
    const std::string folder = freshFolder("odd tables");
    const std::string package = folder + "\\mod.mpq";
    // The list gives the grunt a second time in capitals. MPQ names are looked up without regard
    // to case, so both lines mean one entry, and the run must count it once.
    tovrane::writeMpq(package,
                      {{{"mpqtovrane.ini", "[Tovrane]\r\nTitle=Mod\r\n"},
                        {"units\\human\\footman.txt", ModFootman},
                        {"units\\orc\\grunt.txt", ModNew}},
                       "units\\human\\footman.txt\r\nunits\\orc\\grunt.txt\r\nUNITS\\ORC\\GRUNT.TXT\r\n",
                       0});
    for (const bool inPlace : {true, false}) {
        CAPTURE(inPlace);
        const std::string target = folder + "\\war3" + (inPlace ? " in place" : " copy") + ".mpq";
        makeTarget(target, {MPQ_CREATE_ARCHIVE_V1, true, MPQ_COMPRESSION_ZLIB});
        // A German copy of the footman sharing the neutral copy's row, and
        // a name whose slot names a row past the table's end.
        const std::string header = tovrane::platform::readWholeFile(target).value().substr(0, 32);
        // The block table's row count stands at offset 28 of the header, lowest byte first: bytes
        // 5 and 0 give 5. Two bytes are enough for so small an archive. Rows count from 0, so this
        // number is itself the first index past the end.
        const std::uint32_t rows = std::uint32_t(std::uint8_t(header[28])) | std::uint32_t(std::uint8_t(header[29])) << 8;
        testsupport::editHashTable(target, [rows](testsupport::HashSlots& table) {
            const std::string footman = "units\\human\\footman.txt";
            using testsupport::putSlot, testsupport::slotOf;
            // A slot is four 32-bit words, and the last of them is the row that the slot points
            // to.
            const std::uint32_t row = table[std::size_t(slotOf(table, footman, 0)) * 4 + 3];
            // From here two slots name one row. A patch that reused that row for the neutral
            // copy's new content would change the German copy with it.
            putSlot(table, slotOf(table, footman, 0x407), footman, 0x407, row);
            putSlot(table, slotOf(table, "units\\ghost.txt", 0), "units\\ghost.txt", 0, rows);
        });
        const std::string oldFootman = OwnEntries.at("units\\human\\footman.txt");
        // Makes sure the edit took: StormLib must see the German copy before the patch, or the
        // later comparisons would prove nothing.
        REQUIRE(readLocale(target, "units\\human\\footman.txt", 0x407) == oldFootman);
        std::vector<std::string> names;
        tovrane::NoProgress progress;
        const tovrane::PatchOutcome outcome = tovrane::runPatch(jobFor(package, target, inPlace), names, progress);
        CHECK(outcome.added == 1);
        CHECK(outcome.replaced == 1);
        checkPatched(target);
        // The neutral copy has the mod's text by now, and the German one must still have the old.
        CHECK(readLocale(target, "units\\human\\footman.txt", 0x407) == oldFootman);
        // The slot that points nowhere must not have come to life through a row that the patch
        // added at the table's end.
        CHECK_FALSE(readBack(target, {"units\\ghost.txt"}).at("units\\ghost.txt").has_value());
        tovrane::undoLastRun(jobFor(package, target, inPlace), progress);
        checkOriginal(target);
        CHECK(readLocale(target, "units\\human\\footman.txt", 0x407) == oldFootman);
        CHECK(leftBeside(target).empty());
    }
}

// The mod of the layouts below: one name of the target's replaced, one added.
std::string layoutPackage(const std::string& folder, const std::string& replaced)
{
    // One file name serves all layouts, so the package is written anew before each run, with the
    // name to replace in that target.
    const std::string package = folder + "\\layout mod.mpq";
    tovrane::writeMpq(
        package,
        {{{"mpqtovrane.ini", "[Tovrane]\r\nTitle=Mod\r\n"}, {replaced, ModFootman}, {"units\\orc\\grunt.txt", ModNew}},
         replaced + "\r\nunits\\orc\\grunt.txt\r\n",
         0});
    return package;
}

// Two tables drive this test: layouts that must patch and undo, then archives that must be
// refused. Both go through the in-place way and the copy.
TEST_CASE("the layouts games and map protectors wrote: patched and undone as their games read them, or refused in "
          "words that say why")
{
    const std::string folder = freshFolder("layouts");
    struct Layout {
        // More than a caption: the loop below compares it to pick the further names to check, so a
        // changed label has to change there too.
        const char* label;
        std::function<void(const std::string&)> write;
        std::string replaced;
    };
    const std::vector<Layout> layouts = {
        {"a header claiming 0x10000400 slots",
         [](const std::string& path) {
             // The table really has 1024 slots. The claimed 0x10000400, at 16 bytes a slot, makes
             // 0x100004000 bytes, of which 32 bits keep 0x4000: 16384, the size of the 1024 slots
             // that are there.
             tovrane::writeMpq(path,
                               {{{"staredit\\scenario.chk", textOf(30, 9000)}, {"units\\a.txt", textOf(31, 800)}},
                                std::string("staredit\\scenario.chk\r\nunits\\a.txt\r\n"),
                                1024});
             testsupport::claimHashSlots(path, 0x10000400);
         },
         "staredit\\scenario.chk"},
        {"an orphan block", [](const std::string& path) { testsupport::writeMapWithOrphan(path); },
         testsupport::ScenarioName},
        {"a 3,000-slot table without a list, as one game's own patch archive has",
         [](const std::string& path) {
             std::vector<tovrane::MpqEntry> own;
             for (int i = 0; i < 10; ++i)
                 own.push_back({"arr\\patch" + std::to_string(i) + ".dat", textOf(40 + i, 3000 + 100 * i)});
             // No list is written, so the names are known to this test alone. The 3000 slots are
             // also not a power of two, the usual size of an MPQ hash table.
             tovrane::writeMpq(path, {own, std::nullopt, 3000});
         },
         "arr\\patch3.dat"},
        {"a block table preallocated to 2,048 rows and a deleted slot, names unknown, as Diablo writes",
         [](const std::string& path) {
             const std::vector<tovrane::MpqEntry> own = {{"levels\\l1data\\l1.cel", textOf(50, 7000)},
                                                         {"data\\inv\\inv.cel", textOf(51, 4000)},
                                                         {"gendata\\quotes.dat", textOf(52, 900)}};
             tovrane::writeMpq(path, {own, std::nullopt, 2048});
             testsupport::preallocateBlockTable(path, 2048);
             // Deletes quotes.dat as the format does it: row 0xFFFFFFFE marks a slot once used,
             // which a search passes over, while 0xFFFFFFFF marks one never used, where it stops.
             testsupport::editHashTable(path, [](testsupport::HashSlots& table) {
                 const std::uint32_t slot = testsupport::slotOf(table, "gendata\\quotes.dat");
                 table[std::size_t(slot) * 4] = table[std::size_t(slot) * 4 + 1] = table[std::size_t(slot) * 4 + 2] =
                     0xFFFFFFFF;
                 table[std::size_t(slot) * 4 + 3] = 0xFFFFFFFE;
             });
         },
         "levels\\l1data\\l1.cel"},
        {"sounds in the wave codecs",
         [](const std::string& path) {
             testsupport::writeSoundMap(path, {{"a.wav", 0x41, 9001}, {"b.wav", 0x81, 12000, 2}, {"c.wav", 0x48, 7777}});
         },
         "a.wav"},
    };
    for (const Layout& layout : layouts)
        for (const bool inPlace : {true, false}) {
            CAPTURE(layout.label);
            CAPTURE(inPlace);
            const std::string target = folder + "\\map" + (inPlace ? " in place" : " copy") + ".mpq";
            layout.write(target);
            const std::string before = tovrane::platform::readWholeFile(target).value();
            // The names are spelled out because some of these archives have no list to take them
            // from.
            std::vector<std::string> names = {layout.replaced, "units\\orc\\grunt.txt"};
            if (std::string(layout.label) == "sounds in the wave codecs")
                names.insert(names.end(), {"b.wav", "c.wav", "war3map.j"});
            if (layout.replaced == "arr\\patch3.dat")
                names.insert(names.end(), {"arr\\patch0.dat", "arr\\patch9.dat"});
            if (layout.replaced == "levels\\l1data\\l1.cel")
                names.insert(names.end(), {"data\\inv\\inv.cel", "gendata\\quotes.dat"});
            // Taken before the patch and compared again after the undo. The grunt has no value in
            // it yet.
            const auto original = readBack(target, names);
            // Without this entry in the target the mod would add it rather than replace it, and
            // the counts below would mislead.
            REQUIRE(original.at(layout.replaced).has_value());
            const std::string package = layoutPackage(folder, layout.replaced);
            std::vector<std::string> patched;
            tovrane::NoProgress progress;
            const tovrane::PatchOutcome outcome = tovrane::runPatch(jobFor(package, target, inPlace), patched, progress);
            CHECK(outcome.added == 1);
            CHECK(outcome.replaced == 1);
            auto after = readBack(target, names);
            CHECK(after.at(layout.replaced) == std::optional(ModFootman));
            CHECK(after.at("units\\orc\\grunt.txt") == std::optional(ModNew));
            // Absence is compared as well: the deleted quotes.dat has no value before the patch
            // and must have none after it.
            for (const std::string& name : names)
                if (name != layout.replaced && name != "units\\orc\\grunt.txt")
                    CHECK(after.at(name) == original.at(name));
            tovrane::undoLastRun(jobFor(package, target, inPlace), progress);
            CHECK(readBack(target, names) == original);
            CHECK(leftBeside(target).empty());
        }
    // No larger table without every name, and a protector's map: the dry
    // run refuses as the run does, and the file stays as it was.
    const std::vector<std::pair<std::function<void(const std::string&)>, std::string>> refused = {
        {[](const std::string& path) {
             // The list names old.wav and not the scenario.chk that is held. An entry's place in
             // the hash table comes from its name, so with a name unknown the entries cannot be
             // moved to a larger table.
             tovrane::writeMpq(
                 path, {{{"staredit\\scenario.chk", textOf(32, 9000)}}, std::string("staredit\\wav\\old.wav\r\n"), 2});
         },
         "its table of entries is full and cannot grow"},
        {[](const std::string& path) {
             testsupport::writeProtectedMap(path, {{"war3map.j", textOf(33, 3000)}, {"war3map.w3e", textOf(34, 2000)}});
         },
         "protected against editing"},
    };
    for (const auto& [write, says] : refused)
        for (const bool inPlace : {true, false}) {
            CAPTURE(says);
            CAPTURE(inPlace);
            // One path for all the refused targets: each round writes its archive over the last
            // one.
            const std::string target = folder + "\\refused.mpq";
            write(target);
            const std::string before = tovrane::platform::readWholeFile(target).value();
            // The protected map holds war3map.j; the full archive does not, so there both of the
            // mod's entries would need a slot of their own.
            const std::string package = layoutPackage(folder, "war3map.j");
            // Both stay empty when nothing is thrown. The search for the expected words then
            // fails, so two runs that wrongly go through do not pass for two equal messages.
            std::string dry, run;
            try {
                // The dry run comes first, so that it judges the same untouched file as the run
                // after it.
                tovrane::planPatch(package, target, "");
            } catch (const tovrane::Exception& e) {
                dry = e.what();
            }
            try {
                std::vector<std::string> patched;
                tovrane::NoProgress progress;
                tovrane::runPatch(jobFor(package, target, inPlace), patched, progress);
            } catch (const tovrane::Exception& e) {
                run = e.what();
            }
            CHECK(run.find(says) != std::string::npos);
            CHECK(dry == run);
            CHECK(tovrane::platform::readWholeFile(target).value() == before);
            CHECK(leftBeside(target).empty());
        }
}

// The runs are processes of their own, so that a kill ends them with no chance to tidy up.
TEST_CASE("a run killed at any write leaves the target as it was or patched, and the next run finishes it")
{
    const std::string folder = freshFolder("kills");
    const std::string package = makePackage(folder);
    const std::string target = folder + "\\war3.mpq";
    int killed = 0;
    // No fixed number of writes is assumed: the kill moves one write later each round until a run
    // ends by itself. Kills at 1 to 5 and a finished run at 6 would leave killed at 5.
    for (int stopAfter = 1;; ++stopAfter) {
        CAPTURE(stopAfter);
        // The round before ended with a patched target, so each one starts from a new original.
        makeTarget(target, {MPQ_CREATE_ARCHIVE_V1, true, MPQ_COMPRESSION_ZLIB});
        const Ran first = run(beside("patch_runner.exe"), {package, target, package + "temp"},
                              {{"TOVRANE_IN_PLACE", "1"}, {"TOVRANE_STOP_AFTER_WRITE", std::to_string(stopAfter)}});
        if (first.exitCode == 0)
            break;
        // 9 is the code of a run stopped on request. Any other, such as that of a crash, ends the
        // test case.
        REQUIRE(first.exitCode == 9);
        ++killed;
        // Either state will do, but it must be whole: the added name decides which one is then
        // checked in full.
        if (isPatched(target))
            checkPatched(target);
        else
            checkOriginal(target);
        // The same command without the stop. It has to succeed from both states, also when the
        // killed run had already patched the target.
        const Ran next = run(beside("patch_runner.exe"), {package, target, package + "temp"},
                             {{"TOVRANE_IN_PLACE", "1"}});
        CHECK(next.exitCode == 0);
        checkPatched(target);
        CHECK(leftBeside(target).empty());
    }
    // Every write of a change in place was a moment to kill it at.
    CHECK(killed >= 4);

    // Through a copy: killed once the copy is written, before it replaces the target.
    makeTarget(target, {MPQ_CREATE_ARCHIVE_V1, true, MPQ_COMPRESSION_ZLIB});
    CHECK(run(beside("patch_runner.exe"), {package, target, package + "temp"}, {{"TOVRANE_STOP_AFTER_COPY", "1"}}).exitCode
          == 9);
    // Here the original is the one state allowed, as the copy had not yet taken the target's
    // place.
    checkOriginal(target);
    CHECK(run(beside("patch_runner.exe"), {package, target, package + "temp"}).exitCode == 0);
    checkPatched(target);
    CHECK(leftBeside(target).empty());
}

TEST_CASE("a target that the running game holds open is refused with a message that says so, and left as it was")
{
    const std::string folder = freshFolder("held");
    const std::string package = makePackage(folder);
    const std::string target = folder + "\\war3.mpq";
    makeTarget(target, {MPQ_CREATE_ARCHIVE_V1, true, MPQ_COMPRESSION_ZLIB});
    // The game: another process that opens its archive for reading and
    // writing and shares it with nobody.
    std::wstring line = L"\"" + wide(beside("test_patch.exe")) + L"\" --hold \"" + wide(target) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION game{};
    // The test program starts itself: with --hold, main opens the file and runs no tests. No
    // handles are passed on to it.
    REQUIRE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &game));
    // The child opens the file some time after it starts, so this waits, for 200 times 50 ms or
    // about 10 seconds. The probe shares reading and writing itself; a sharing violation therefore
    // means that the other process has the file.
    for (int i = 0; i < 200; ++i) {
        HANDLE probe = ::CreateFileW(wide(target).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
        if (probe == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION)
            break;
        // A probe that got in came too early. It is closed at once, because the child asks for the
        // file unshared and would fail while the probe is open.
        if (probe != INVALID_HANDLE_VALUE)
            ::CloseHandle(probe);
        ::Sleep(50);
    }
    // The part of the message that the engine and the command line have in common; the exact
    // ending is checked for the engine alone.
    const std::string expected = "The target is open in another program, probably the game, so nothing was changed: ";
    for (const bool inPlace : {true, false}) {
        std::vector<std::string> names;
        tovrane::NoProgress progress;
        try {
            tovrane::runPatch(jobFor(package, target, inPlace), names, progress);
            FAIL("the run went through");
        } catch (const tovrane::ETargetInUse& e) {
            CHECK(std::string(e.what()) == expected + target + ". Close the game and patch again");
        }
    }
    // The same refusal as a player meets it, as text and exit code 1.
    const Ran cli = run(beside("mpqtovrane-pack.exe"), {"apply", "--package", package, "--target", target});
    CAPTURE(cli.output);
    CHECK(cli.exitCode == 1);
    CHECK(cli.output.find(expected) != std::string::npos);
    ::TerminateProcess(game.hProcess, 0);
    ::WaitForSingleObject(game.hProcess, INFINITE);
    ::CloseHandle(game.hProcess);
    ::CloseHandle(game.hThread);
    // Possible just now: until the holding process had ended, this one could not open the target
    // either.
    checkOriginal(target);
    CHECK(leftBeside(target).empty());
}

TEST_CASE("a target past the archive library's path limit is refused with a message that names it and says why")
{
    // The author's mod folder is an ordinary one; the player's game lies deep.
    const std::string package = makePackage(freshFolder("long-mod"));
    std::string folder = freshFolder("long");
    for (int i = 0; i < 6; ++i) {
        // A level adds 45 characters with its backslash, so six add 270 and exceed 259 by
        // themselves. They are made one by one, as each needs the one above it.
        folder += "\\" + std::string(40, static_cast<char>('a' + i)) + "-Été";
        REQUIRE(tovrane::platform::makeFolder(folder) == 0);
    }
    const std::string target = folder + "\\war3.mpq";
    // Counts UTF-8 bytes, of which an accented letter takes two, so the path has fewer characters
    // than this. The six levels and the file name alone still come to 279.
    REQUIRE(target.size() > 300);
    // StormLib cannot write at the long path, so the archive is made in a short one and then
    // moved.
    const std::string made = freshFolder("long-made") + "\\war3.mpq";
    makeTarget(made, {MPQ_CREATE_ARCHIVE_V2, true, MPQ_COMPRESSION_ZLIB});
    const std::optional<std::string> before = tovrane::platform::readWholeFile(made);
    REQUIRE(tovrane::platform::replaceFile(made, target) == 0);
    for (const bool inPlace : {true, false}) {
        CAPTURE(inPlace);
        std::vector<std::string> names;
        tovrane::NoProgress progress;
        try {
            tovrane::runPatch(jobFor(package, target, inPlace), names, progress);
            FAIL("the run went through");
        } catch (const std::exception& e) {
            // The whole message is compared, so the path in it must be complete and not cut at the
            // limit. The FAIL above does not end up here: doctest throws a type of its own, which
            // is no std::exception.
            CHECK(std::string(e.what())
                  == "Unable to open the target for update: " + target
                      + " (its path is too long for the archive library, which takes at most 259 characters: move "
                        "the game to a shorter folder)");
        }
        CHECK(tovrane::platform::readWholeFile(target) == before);
    }
}

TEST_CASE("the command line's commands, exit codes and messages")
{
    const std::string folder = freshFolder("cli");
    const std::string package = makePackage(folder);
    const std::string target = folder + "\\war3.mpq";
    // PKWARE, so that the dry run below has something to recognise: it must name the compression
    // that the target's own entries use.
    makeTarget(target, {MPQ_CREATE_ARCHIVE_V1, true, MPQ_COMPRESSION_PKWARE});
    const std::string pack = beside("mpqtovrane-pack.exe");
    // One command, the exit code it must give, and words that must occur somewhere in its output
    // or errors.
    struct Row {
        std::vector<std::string> words;
        int exitCode;
        std::string says;
    };
    const std::string missing = folder + "\\none.mpq";
    // The order counts, as the rows share one target. The dry run must leave it alone for apply to
    // report 1 added and 1 replaced; history and the first undo need that apply; the second undo
    // finds nothing left to undo and fails. Code 1 is a command that failed, 2 a command line that
    // was not understood.
    const Row rows[] = {
        {{"--version"}, 0, "mpqtovrane-pack 1.0.0"},
        {{}, 2, "no command given"},
        {{"frobnicate"}, 2, "unknown command frobnicate"},
        {{"check", package}, 0, "verdict:       accepted"},
        {{"list", package}, 0, "units\\orc\\grunt.txt"},
        {{"apply", "--package", package, "--target", missing}, 1, missing},
        {{"apply", "--package", package, "--target", target, "--dry-run"}, 0, "compression: pkware"},
        {{"apply", "--package", package, "--target", target}, 0, "Done ! 1 added, 1 replaced"},
        {{"history", "--target", target}, 0, "\"Mod\" (mod.mpq, "},
        {{"undo", "--target", target}, 0, "Undone: \"Mod\""},
        {{"undo", "--target", target}, 1, target},
        {{"build", folder + "\\mod", "--settings", folder + "\\settings.ini", "-o", folder + "\\again.mpq"},
         0,
         "2 to install"},
    };
    for (const Row& row : rows) {
        std::string words;
        for (const std::string& word : row.words)
            words += word + " ";
        CAPTURE(words);
        const Ran ran = run(pack, row.words);
        CHECK(ran.exitCode == row.exitCode);
        CAPTURE(ran.output);
        CHECK(ran.output.find(row.says) != std::string::npos);
    }
    // The undo row has run by now, so the target must be back to its own entries.
    checkOriginal(target);
    CHECK(leftBeside(target).empty());
}

TEST_CASE("a replace that a scanner holds up for a moment goes through once it lets go, and fails after a while")
{
    const std::string folder = freshFolder("scanned");
    const std::string fresh = folder + "\\war3.mpq.patching", target = folder + "\\war3.mpq";
    REQUIRE(tovrane::platform::writeWholeFile(target, "the game's archive") == 0);
    // The scanner: another process that opens the target, shares it with
    // nobody, and lets go after the time given (none: when it is ended).
    const auto scan = [&](const wchar_t* milliseconds) {
        // The time is plain digits and needs no quotes; it reaches main as a fourth word.
        std::wstring line = L"\"" + wide(beside("test_patch.exe")) + L"\" --hold \"" + wide(target) + L"\" "
            + milliseconds;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION scanner{};
        REQUIRE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &scanner));
        ::CloseHandle(scanner.hThread);
        // Without this wait, of about 4 seconds at most, the replace could be over before the
        // scanner had opened the target, and the test would show nothing.
        for (int i = 0; i < 200; ++i) {
            HANDLE probe = ::CreateFileW(wide(target).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
            if (probe == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION)
                break;
            if (probe != INVALID_HANDLE_VALUE)
                ::CloseHandle(probe);
            ::Sleep(20);
        }
        return scanner.hProcess;
    };

    REQUIRE(tovrane::platform::writeWholeFile(fresh, "the patched archive") == 0);
    // The scanner starts counting its 700 ms once it has the file, so the replace below meets a
    // held target and has to try again until it is free.
    HANDLE briefly = scan(L"700");
    CHECK(tovrane::platform::replaceFile(fresh, target) == 0);
    CHECK(tovrane::platform::readWholeFile(target).value_or("") == "the patched archive");
    ::WaitForSingleObject(briefly, INFINITE);
    ::CloseHandle(briefly);

    REQUIRE(tovrane::platform::writeWholeFile(fresh, "a second patch") == 0);
    // Zero means until ended, so no amount of trying helps. The replace must give up by itself, as
    // the scanner is ended only after it returns.
    HANDLE forever = scan(L"0");
    CHECK(tovrane::platform::replaceFile(fresh, target) != 0);
    ::TerminateProcess(forever, 0);
    ::WaitForSingleObject(forever, INFINITE);
    ::CloseHandle(forever);
    // A replace that fails loses nothing: the target still has the first patch, and the new file
    // is still there under its own name.
    CHECK(tovrane::platform::readWholeFile(target).value_or("") == "the patched archive");
    CHECK(tovrane::platform::readWholeFile(fresh).value_or("") == "a second patch");
}

// Two programs in one: with --hold it is the process that keeps a file open, otherwise it is the
// test run.
int main(int argc, char** argv)
{
    programFolder = utf8Path(fsPath(tovrane::platform::programPath()).parent_path());
    // The game and the scanner of the tests above: they hold a file,
    // shared with nobody, for the milliseconds given or until ended.
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--hold") == 0) {
        // The path is taken from the wide command line, since argv is in the system's code page
        // and could not carry the scripts in the scratch folder's name. The positions are the same
        // in both.
        int count = 0;
        wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
        HANDLE held = ::CreateFileW(words[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // The starter does not read this code; it notices the failure in that its probe never
        // meets a sharing violation.
        if (held == INVALID_HANDLE_VALUE)
            return 3;
        // "700" gives 700 ms; "0" or no fourth word gives 0, which the next line turns into
        // waiting without end.
        const DWORD milliseconds = argc == 4 ? static_cast<DWORD>(std::atol(argv[3])) : 0;
        ::Sleep(milliseconds ? milliseconds : INFINITE);
        ::CloseHandle(held);
        return 0;
    }
    doctest::Context context(argc, argv);
    return context.run();
}
