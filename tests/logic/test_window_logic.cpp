// The windows' decisions without any toolkit, on both systems: Linux runs
// this with the other tests, the Windows build under wine. A fake view
// records what the handlers do to the window, a fake desktop what they ask
// of it; packages and targets are written by the archive layer.

#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include "AboutWindow.h"
#include "ArchiveHandle.h"
#include "File.h"
#include "FileSystem.h"
#include "PackageWriter.h"
#include "Paths.h"
#include "PatchWindow.h"
#include "PlayerUndo.h"
#include "Process.h"
#include "SFmpq.h"
#include "Target.h"
#include "TargetFiles.h"
#include "storm.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using tovrane::platform::File;

namespace {

// Copies the UTF-8 bytes one by one, since u8string() gives char8_t. The string() of a path would
// use the system's narrow encoding instead, which on Windows need not hold the scripts in the
// folder's name.
std::string utf8(const fs::path& p)
{
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// This run's folder, named in several scripts, as players' game folders are,
// and of its own so that two runs at once stay apart; gone at exit.
const fs::path& runFolder()
{
    struct Run {
        fs::path folder;
        Run()
        {
            const std::u8string name = u8"tovrane-logic-Été-日本-";
            const std::string made = tovrane::platform::makeUniqueFolder(tovrane::platform::temporaryFolder() + "/"
                                                                         + std::string(name.begin(), name.end()));
            // An empty name means that no folder was made. Going on would put the cases' files,
            // and the removal at exit, on an empty path.
            if (made.empty())
                throw std::runtime_error("no folder of its own in the temporary folder");
            folder = fs::path(std::u8string(made.begin(), made.end()));
        }
        ~Run()
        {
            // The overload with an error code does not throw for a file that cannot be removed,
            // which in a destructor at exit would end the program.
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    };
    // Made at the first call and destroyed at normal exit, so all cases share one folder. If the
    // constructor throws, the next call tries again.
    static const Run run;
    return run.folder;
}

// A folder of its own for one case, inside this run's.
std::string freshFolder(const std::string& name)
{
    // Removed before it is created, so a name used twice starts empty each time.
    const fs::path folder = runFolder() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return utf8(folder);
}

void writeArchive(const std::string& path, const std::vector<tovrane::PackageSource>& sources)
{
    File file(path, File::Mode::Create);
    REQUIRE(file.isOpen());
    tovrane::writePackage(file, path, sources, {});
}

// A mod beside its program: settings, one entry to install, and the entry a
// target must hold.
void writeMod(const std::string& folder, const std::string& settings)
{
    // Callers pass only the lines below the section's heading, each with its own line end; an
    // empty string leaves a section without settings.
    const std::string ini = "[Tovrane]\r\n" + settings;
    // The number that ends each source is the byte count of its text and must change with it: "the
    // mod's units" is 15 bytes, and the list's 13 for the name plus 2 for the line end are 15 too.
    writeArchive(folder + "/mod.mpq",
                 {{"mpqtovrane.ini", "", ini, ini.size()},
                  {"units\\new.txt", "", "the mod's units", 15},
                  {"(listfile)", "", "units\\new.txt\r\n", 15}});
}

std::string writeTarget(const std::string& folder, const std::string& entry)
{
    // The file name is fixed, so two targets in one case need two folders, or the second replaces
    // the first.
    const std::string path = folder + "/war3.mpq";
    writeArchive(path, {{entry, "", "the game's own", 14}, {"(listfile)", "", entry + "\r\n", entry.size() + 2}});
    return path;
}

// One object plays all four parts of the desktop and keeps what it was asked. The answer to the
// file prompt stays until a test changes it; no value stands for a cancelled prompt.
struct FakeDesktop : tovrane::ErrorBox, tovrane::ScreenInfo, tovrane::UrlOpener, tovrane::FilePrompt {
    std::vector<std::string> errors;
    std::vector<std::string> opened;
    std::vector<tovrane::FilePromptOptions> asked;
    std::optional<std::string> answer;
    void show(const std::string&, const std::string& text) override { errors.push_back(text); }
    tovrane::Size primarySize() const override { return {1024, 768}; }
    void open(const std::string& address) override { opened.push_back(address); }
    std::optional<std::string> askOpen(const tovrane::FilePromptOptions& options) override
    {
        asked.push_back(options);
        return answer;
    }
    tovrane::Desktop desktop() { return {*this, *this, *this, *this}; }
};

// Keeps the status lines in order and lets a test look at the window in the middle of a run
// through onStep.
class NoProgress : public tovrane::PatchProgress {
public:
    std::function<void()> onStep;
    std::vector<std::string> statuses; // every status line shown, in order
    void setMaximum(int) override {}
    void setStatus(const std::string& text) override { statuses.push_back(text); }
    void step() override
    {
        // Calling an empty std::function throws, and most cases set none.
        if (onStep)
            onStep();
    }
    void idle() override {}
};

// Stores the last value of each call, so a test reads the window's look from plain fields. A
// banner of -1 means that none was shown; otherwise it holds the height.
struct FakeMainView : tovrane::PatchWindowView {
    std::string text, title, status;
    bool patchEnabled = false, browseEnabled = true, closed = false, centred = false;
    int banner = -1, aboutShown = 0, progressShown = 0;
    NoProgress runProgress;
    void setText(const std::string& t) override { text = t; }
    void setTitle(const std::string& t) override { title = t; }
    void showBanner(const tovrane::Picture&, int height) override { banner = height; }
    void centre() override { centred = true; }
    void setStatus(const std::string& t) override { status = t; }
    void enablePatch(bool enabled) override { patchEnabled = enabled; }
    void enableBrowse(bool enabled) override { browseEnabled = enabled; }
    void closeWindow() override { closed = true; }
    void showAbout() override { ++aboutShown; }
    tovrane::PatchProgress& progress() override { return runProgress; }
    void showProgress() override { ++progressShown; }
    // The window's loop while a run goes on: it ticks at least once.
    std::function<void()> onTick;
    int ticks = 0;
    void whileRunning(const std::function<bool()>& finished, const std::function<void()>& tick) override
    {
        // The test's hook comes before the window's own tick, so what it does is already there
        // when that tick is handled. finished is asked only afterwards, so even a run that ended
        // at once gets one tick.
        do {
            ++ticks;
            if (onTick)
                onTick();
            tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (!finished());
    }
};

// The order of the members matters: the window is built from desk and view, so they come first,
// and being destroyed in reverse they are still there when it goes.
struct Fixture {
    FakeDesktop desk;
    FakeMainView view;
    tovrane::PatchWindow window;
    explicit Fixture(const std::string& folder) : window(folder + "/mod.exe", view, desk.desktop()) {}
    // Closes the window as its last event, while all members still exist. A case that called
    // closing itself therefore has it called once more.
    ~Fixture()
    {
        window.guarded([this] { window.closing(); });
    }
};

// Starts the window and picks a target that holds war3.txt, ready to patch.
std::string startAndPick(Fixture& f, const std::string& folder)
{
    // The start must succeed before a target is picked, as Browse only reports an error after a
    // failed one. The target fits both a mod that requires war3.txt and one that requires nothing.
    f.window.guarded([&] { f.window.create(); });
    REQUIRE(f.desk.errors.empty());
    const std::string target = writeTarget(folder, "war3.txt");
    f.desk.answer = target;
    f.window.guarded([&] { f.window.browseClicked(); });
    REQUIRE(f.view.patchEnabled);
    return target;
}

} // namespace

// The folder stays empty, so the program's path, mod.exe, leads to a mod.mpq that is not there.
TEST_CASE("start-up without a package beside the program: the failure mode, and the mouse closes the window")
{
    const std::string folder = freshFolder("nopackage");
    Fixture f(folder);
    f.window.guarded([&] { f.window.create(); });
    REQUIRE(f.desk.errors.size() == 1);
    CHECK(f.desk.errors[0] == "Unable to find File: " + folder + "/mod.mpq.");
    CHECK(f.window.state().startFailed);
    f.window.guarded([&] { f.window.browseClicked(); });
    // Browse reports the failure again, which makes two errors, and does not get as far as the
    // file prompt.
    REQUIRE(f.desk.errors.size() == 2);
    CHECK(f.desk.asked.empty());
    CHECK(!f.view.closed);
    f.window.mouseOverFreeSurface();
    CHECK(f.view.closed);
}

TEST_CASE("start-up fills the window from the settings; the mouse does nothing then")
{
    const std::string folder = freshFolder("settings");
    writeMod(folder, "Text=Install the mod\r\nTitle=The mod\r\nRequiredFile=war3.txt\r\n");
    Fixture f(folder);
    f.window.guarded([&] { f.window.create(); });
    CHECK(f.desk.errors.empty());
    CHECK(f.view.text == "Install the mod");
    CHECK(f.view.title == "The mod");
    CHECK(f.view.centred);
    // The same call closes the window after a failed start; here it must leave it open.
    f.window.mouseOverFreeSurface();
    CHECK(!f.view.closed);
    // The fake only notes that it was closed, so the window can still be asked for its About box
    // afterwards.
    f.window.exitClicked();
    CHECK(f.view.closed);
    f.window.aboutClicked();
    CHECK(f.view.aboutShown == 1);
}

TEST_CASE("Browse: a cancel, a refused target and an accepted one, then Patch ! with its buttons")
{
    const std::string folder = freshFolder("browse");
    writeMod(folder, "RequiredFile=war3.txt\r\n");
    Fixture f(folder);
    f.window.guarded([&] { f.window.create(); });
    REQUIRE(f.desk.errors.empty());

    struct Pick {
        const char* what;
        std::optional<std::string> answer;
        bool error;
        bool patchEnabled;
    };
    // A folder of its own for the refused target, since both targets are called war3.mpq.
    const std::string wrong = folder + "/wrong";
    fs::create_directories(fs::path(std::u8string(wrong.begin(), wrong.end())));
    const std::string refused = writeTarget(wrong, "other.txt");
    const std::string accepted = writeTarget(folder, "war3.txt");
    // The order counts: the last pick cancels after one was accepted, which must take back the
    // ready status and the Patch button, and its prompt must open on the accepted archive.
    const Pick picks[] = {
        {"cancelled", std::nullopt, false, false},
        {"missing file", folder + "/none.mpq", true, false},
        {"without the required entry", refused, true, false},
        {"accepted", accepted, false, true},
        {"cancelled after one was accepted", std::nullopt, false, false},
    };
    for (const Pick& pick : picks) {
        CAPTURE(pick.what);
        // Status and button start at values the pick must not leave behind: where the button
        // should end off it starts on. A handler that touches neither fails the checks.
        f.view.status = "before";
        f.view.patchEnabled = !pick.patchEnabled;
        f.desk.answer = pick.answer;
        const std::size_t errorsBefore = f.desk.errors.size();
        f.window.guarded([&] { f.window.browseClicked(); });
        CHECK((f.desk.errors.size() > errorsBefore) == pick.error);
        CHECK(f.view.patchEnabled == pick.patchEnabled);
        // Only an accepted target leaves a ready status; a cancel and a refusal both clear the
        // line.
        CHECK(f.view.status == (pick.patchEnabled ? tovrane::readyStatus(accepted) : std::string()));
    }
    // The prompt as it is asked for, opened on the archive picked last.
    CHECK(f.desk.asked.front().title == "Browse for target mpq");
    CHECK(f.desk.asked.front().filterPattern == "*.mpq");
    // The last prompt so far is the fifth pick's, the first one asked for after a target was
    // accepted.
    CHECK(f.desk.asked.back().initialPath == accepted);

    // The table ended with a cancel, which dropped the target, so it is picked again before
    // patching.
    f.desk.answer = accepted;
    f.window.guarded([&] { f.window.browseClicked(); });
    REQUIRE(f.view.patchEnabled);
    // While the run goes on, neither Browse nor Patch ! answers.
    bool buttonsOffDuringRun = true;
    f.view.runProgress.onStep = [&] {
        // A single step with either button on makes the flag false for the rest of the run.
        buttonsOffDuringRun = buttonsOffDuringRun && !f.view.browseEnabled && !f.view.patchEnabled;
    };
    f.window.guarded([&] { f.window.patchClicked(); });
    // The two errors are those of the table, the missing file and the refused target; the run
    // added none.
    CHECK(f.desk.errors.size() == 2);
    CHECK(buttonsOffDuringRun);
    CHECK(f.view.status == "Done !");
    CHECK(f.view.browseEnabled);
    // After a finished run Patch stays off until a target is picked again, while Browse is back
    // on.
    CHECK(!f.view.patchEnabled);
    CHECK(f.view.progressShown >= 1);
    // Reads the result from the archive itself, since the status line only tells what the window
    // believes. The entry is one that the mod brings and the target lacked.
    const tovrane::ArchiveHandle target(accepted.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    REQUIRE(target.isOpen());
    CHECK(tovrane::StormFileExists(target.get(), "units\\new.txt"));
}

namespace {

// The link starts with an address other than the one in the settings, so the check on it shows
// that it was set. The lines are six, for c1 to c6, and at() throws for a line beyond them.
struct FakeAboutView : tovrane::AboutView {
    std::string credit, linkText = "http://www.example.org";
    std::vector<std::string> lines = std::vector<std::string>(6);
    bool siteCleared = false, closed = false;
    std::optional<tovrane::Rect> main;
    std::optional<tovrane::Point> movedTo;
    void setLibraryCredit(const std::string& text) override { credit = text; }
    void setCreditLine(std::size_t line, const std::string& text) override { lines.at(line) = text; }
    void setLink(const std::string& text) override { linkText = text; }
    std::string link() const override { return linkText; }
    void clearSiteLabel() override { siteCleared = true; }
    std::optional<tovrane::Rect> mainWindowFrame() const override { return main; }
    tovrane::Size outerSize() const override { return {311, 227}; }
    void moveTo(tovrane::Point at) override { movedTo = at; }
    void closeDialog() override { closed = true; }
};

} // namespace

TEST_CASE("About: centred over the main window, its texts read afresh, only web addresses opened")
{
    const std::string folder = freshFolder("about");
    writeMod(folder, "c1=First line\r\nc6=Last line\r\nUrl=http://mods.example.org/\r\n");
    FakeMainView mainView;
    FakeDesktop desk;
    tovrane::PatchWindow window(folder + "/mod.exe", mainView, desk.desktop());
    // The About box takes its texts from the main window's state, so the window must have started
    // before the box is built.
    window.guarded([&] { window.create(); });
    REQUIRE(desk.errors.empty());

    FakeAboutView view;
    view.main = tovrane::Rect{100, 50, 341, 139};
    tovrane::AboutWindow about(window.state(), view, desk.desktop());
    about.guarded([&] { about.created(); });
    CHECK(view.credit == std::string("MPQ library Thing ") + sfmpq::MpqGetVersionString());
    about.guarded([&] { about.shown(); });
    REQUIRE(view.movedTo);
    // Across, 100 + 30 / 2 = 115. Down, 50 + (-88) / 2 = 6: the dialog is taller than the window,
    // so it begins above it. The sizes must stay signed for this.
    CHECK(*view.movedTo == tovrane::Point{100 + (341 - 311) / 2, 50 + (139 - 227) / 2});
    CHECK(view.lines[0] == "First line");
    CHECK(view.lines[5] == "Last line");
    CHECK(!view.siteCleared);
    CHECK(view.linkText == "http://mods.example.org/");

    const struct {
        const char* link;
        bool opened;
    } links[] = {{"http://mods.example.org/", true}, {"file:///etc/passwd", false}, {"calc.exe", false}};
    for (const auto& l : links) {
        CAPTURE(l.link);
        desk.opened.clear();
        // The handler takes the address from the view at the click, so each one is put there in
        // place of the one from the settings.
        view.linkText = l.link;
        about.guarded([&] { about.linkClicked(); });
        CHECK(desk.opened.size() == (l.opened ? 1u : 0u));
    }
    about.okClicked();
    CHECK(view.closed);
    // No Fixture closes this window, so the case does it.
    window.guarded([&] { window.closing(); });
    // Also covers the refused links: they are passed over without an error box.
    CHECK(desk.errors.empty());
}

TEST_CASE("a run that left the target as it was leaves Browse and Patch ! usable, and patching again works")
{
    const std::string folder = freshFolder("refused");
    writeMod(folder, "RequiredFile=war3.txt\r\n");
    Fixture f(folder);
    const std::string target = startAndPick(f, folder);
    {
        // Another run holds the target, as a game holds its archive.
        const tovrane::TargetLock held(target);
        // The lock is held by this same process, and the run must still be turned away. Its error
        // comes before any change, so the target remains picked.
        f.window.guarded([&] { f.window.patchClicked(); });
        REQUIRE(f.desk.errors.size() == 1);
        // The path as the system writes it, whichever separators it uses.
        const std::string says = " is being patched by another run.";
        CHECK(f.desk.errors[0].find("war3.mpq" + says) != std::string::npos);
        CHECK(f.view.browseEnabled);
        CHECK(f.view.patchEnabled);
    }
    // The holder let go: the same target patches without a restart.
    f.window.guarded([&] { f.window.patchClicked(); });
    // Still the one error from the refused run: the second added none.
    CHECK(f.desk.errors.size() == 1);
    CHECK(f.view.status == "Done !");
    CHECK(f.view.browseEnabled);
    CHECK(!f.view.patchEnabled);
}

TEST_CASE("closed during a run, the window closes down once the run has ended")
{
    const std::string folder = freshFolder("closing");
    writeMod(folder, "");
    Fixture f(folder);
    const std::string target = startAndPick(f, folder);
    // This settings file appears beside the program at start-up and goes when the window closes
    // down, so its presence shows whether the closing has taken place.
    const fs::path settings = fs::path(std::u8string(folder.begin(), folder.end())) / "mod.ini";
    REQUIRE(fs::exists(settings));
    bool keptDuringRun = false;
    f.view.onTick = [&] {
        // Asks to close in the middle of the run, perhaps at several ticks. The file is looked at
        // right after each request, and the flag keeps the last look.
        if (f.window.running()) {
            f.window.closing();
            keptDuringRun = fs::exists(settings);
        }
    };
    f.window.guarded([&] { f.window.patchClicked(); });
    CHECK(f.desk.errors.empty());
    CHECK(f.view.ticks >= 1);
    CHECK(keptDuringRun);
    // The request made during the run takes effect before patchClicked returns; the Fixture's own
    // closing comes only after this check.
    CHECK(!fs::exists(settings));
    CHECK(f.view.status == "Done !");
}

namespace {

// Keeps the texts and the state of the Undo button; calls about Browse are ignored.
struct FakeUndoView : tovrane::PlayerUndoView {
    std::string run, status;
    bool undoEnabled = false;
    void showRun(const std::string& text) override { run = text; }
    void showStatus(const std::string& text) override { status = text; }
    void enableUndo(bool enabled) override { undoEnabled = enabled; }
    void enableBrowse(bool) override {}
};

bool hasControlCharacter(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up are negative and would all pass as below 0x20
        // without the cast.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F
            || (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F))
            return true;
    }
    return false;
}

} // namespace

TEST_CASE("names from archives reach the status lines and error boxes with their control characters escaped")
{
    const std::string folder = freshFolder("controls");
    // Holds an escape character, a tab and 0x7F. The next string is the form expected on screen: a
    // backslash, an x and two lower-case hex digits for each, with the rest of the name unchanged.
    const std::string name = "units\\a\x1b[2J\tb\x7f.txt";
    const std::string shown = "units\\a\\x1b[2J\\x09b\\x7f.txt";
    const std::string ini = "[Tovrane]\r\nUndo=1\r\nTitle=Mod \x1b]0;owned\x07\r\n";
    const std::string list = name + "\r\nunits\\new.txt\r\n";
    writeArchive(folder + "/mod.mpq",
                 {{"mpqtovrane.ini", "", ini, ini.size()},
                  {name, "", "the mod's", 9},
                  {"units\\new.txt", "", "the mod's units", 15},
                  {"(listfile)", "", list, list.size()}});
    const std::string target = writeTarget(folder, name);
    Fixture f(folder);
    // Picks the target anew each time, because a finished run turns Patch off. It is used twice:
    // for the run that is undone and for the one whose undo must fail.
    const auto patch = [&] {
        f.desk.answer = target;
        f.window.guarded([&] { f.window.browseClicked(); });
        f.window.guarded([&] { f.window.patchClicked(); });
        REQUIRE(f.desk.errors.empty());
        REQUIRE(f.view.status == "Done !");
    };
    f.window.guarded([&] { f.window.create(); });
    patch();
    for (const std::string& status : f.view.runProgress.statuses)
        CHECK(!hasControlCharacter(status));

    // The undo window names the run by its title, and its status line the entries it restores.
    FakeUndoView undoView;
    tovrane::PlayerUndo undo(undoView);
    FakeDesktop undoDesk;
    tovrane::runGuarded(undoDesk, "undo", [&] { undo.picked(target); });
    REQUIRE(undoDesk.errors.empty());
    // rfind from position 0 finds the text only at the very start, so this is a test for a prefix,
    // and what follows the package's name is left open.
    CHECK(undoView.run.rfind("Takes out \"Mod \\x1b]0;owned\\x07\" (mod.mpq, ", 0) == 0);
    NoProgress undoProgress;
    tovrane::runGuarded(undoDesk, "undo", [&] { undo.undo(undoProgress); });
    REQUIRE(undoDesk.errors.empty());
    // Statuses that left the entry out would also be free of control characters, so one of them
    // must be the escaped name itself.
    CHECK(std::find(undoProgress.statuses.begin(), undoProgress.statuses.end(), shown + " ...")
          != undoProgress.statuses.end());
    for (const std::string& status : undoProgress.statuses)
        CHECK(!hasControlCharacter(status));

    // An error box that names the entry: another mod changed it since the run.
    patch();
    const std::string other = folder + "/other.mpq";
    const std::string otherList = name + "\r\n";
    writeArchive(other, {{name, "", "another mod's", 13}, {"(listfile)", "", otherList, otherList.size()}});
    // The program's own class, not the fake of the same name in this file.
    tovrane::NoProgress quiet;
    std::vector<std::string> names;
    // Patches with the other mod directly, without a window, so the entry no longer holds what the
    // first mod wrote.
    tovrane::runPatch(tovrane::PatchJob(other, target, "", folder + "/othertemp"), names, quiet);
    // The target changed since it was last picked, so it is picked again before the undo.
    tovrane::runGuarded(undoDesk, "undo", [&] { undo.picked(target); });
    tovrane::runGuarded(undoDesk, "undo", [&] { undo.undo(undoProgress); });
    // Picking and undoing together must give one error, as the box list was still empty after the
    // first undo.
    REQUIRE(undoDesk.errors.size() == 1);
    CHECK(undoDesk.errors[0].find(": " + shown) != std::string::npos);
    CHECK(!hasControlCharacter(undoDesk.errors[0]));
}

TEST_CASE("a typed name without an extension gets the prompt's, as both windows' prompts complete it")
{
    const std::string folder = utf8(runFolder());
    const char separator = tovrane::platform::preferredSeparator();
    // The folder has to exist, since "games" has no dot and only being a folder keeps it from
    // getting the suffix.
    fs::create_directories(runFolder() / "games");
    struct Case {
        std::string typed, completed;
    };
    const std::vector<Case> cases{
        {"foo", "foo.kestrune.mpq"},
        {"war3.mpq", "war3.mpq"},
        // Any dot counts, as in the Qt prompt: the name is the player's.
        {"patch.v2", "patch.v2"},
        {".hidden", ".hidden"},
        // A folder stays a folder, which the target check then refuses.
        {"games", "games"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.typed);
        // The whole path is passed, as a prompt returns it, so the folder part must come back
        // unchanged.
        const std::string typed = folder + separator + c.typed;
        CHECK(tovrane::withDefaultSuffix(typed, tovrane::targetPrompt({}).defaultSuffix)
              == folder + separator + c.completed);
    }
    // A dot in a folder's name is no extension of the file's.
    CHECK(tovrane::withDefaultSuffix(folder + separator + "v1.2" + separator + "foo", "mpq")
          == folder + separator + "v1.2" + separator + "foo.mpq");
    // Without a suffix to add the name stays as typed, with no dot left at its end.
    CHECK(tovrane::withDefaultSuffix(folder + separator + "foo", "") == folder + separator + "foo");
}
