// The command-line companion of the window: build, check and apply patch
// packages, and undo applies, with the same engine and the same messages.

#include "ArchiveCommands.h"
#include "Arguments.h"
#include "Bundle.h"
#include "ClassicFace.h"
#include "Console.h"
#include "ErrorText.h"
#include "FileSystem.h"
#include "InstalledLayout.h"
#include "Json.h"
#include "Locales.h"
#include "Progress.h"
#include "Package.h"
#include "PackageCheck.h"
#include "PatchRun.h"
#include "Preview.h"
#include "RunPlan.h"
#include "Paths.h"
#include "SFmpq.h"
#include "Target.h"
#include "TargetFiles.h"
#include "Text.h"
#include "UndoCommands.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Entries no name reaches are the game's leftovers or a protector's decoys:
// a run keeps them, and says so, since no listing shows them.
std::string keptUnreachedText(std::uint32_t count)
{
    // One entry gives "kept as it is: 1 entry that no name reaches", three give "kept as they are:
    // 3 entries that no name reaches".
    return "kept as " + std::string(count == 1 ? "it is: 1 entry" : "they are: " + std::to_string(count) + " entries")
        + " that no name reaches, which the game never reads";
}

// Each command's part of the help, as "COMMAND --help" prints it.
const char* const BuildUsage = "  build DIR --settings FILE -o|--output PACKAGE [--store] [--strict] [--quiet]\n"
                               "      Makes a patch package of every file under DIR, with FILE as its settings,\n"
                               "      compressed with zlib (--store: kept as they are). The package is read\n"
                               "      back before it takes the name PACKAGE. --strict refuses a build that\n"
                               "      has warnings.\n";
const char* const CheckUsage = "  check PACKAGE [--json] [--strict]\n"
                               "      Tells whether the tool accepts PACKAGE and what it would install;\n"
                               "      --json prints the same as one JSON object. --strict refuses a package\n"
                               "      that has any problem, warnings included.\n";
// Compression=, Locale= and AllLocales= are the settings that apply() merges with the options of
// the same meaning. The rules for parsing the options stand in Commands, so a new option needs
// both places.
const char* const ApplyUsage = "  apply --package PACKAGE --target TARGET [--dry-run] [--no-undo] [--quiet]\n"
                               "        [--compression auto|zlib|pkware|implode|none] [--locale ID] [--all-locales]\n"
                               "      Installs PACKAGE into TARGET, all or nothing, and keeps a record beside\n"
                               "      it (TARGET.undo) that undo takes back out; --no-undo keeps none.\n"
                               "      --dry-run only lists the entries that would be added and replaced, and\n"
                               "      those that an earlier recorded apply installed. The entries are\n"
                               "      compressed the way TARGET stores its own (auto), unless the package's\n"
                               "      settings (Compression=) or --compression say otherwise. Entries go in\n"
                               "      as the neutral copy of their name; --locale ID (Locale=) installs the\n"
                               "      copy of that language (0x407: German), and --all-locales (AllLocales=1)\n"
                               "      replaces the name's copy in every language TARGET holds it in too.\n";
const char* const BundleUsage = "  bundle PACKAGE -o|--output FOLDER [--name NAME] [--windows] [--tar] [--zip]\n"
                                "      Makes FOLDER, ready to hand to players: the window's program as NAME\n"
                                "      (PACKAGE's name without its extension unless given), PACKAGE beside it\n"
                                "      as the window looks for it, the libraries the window loads and a README.\n"
                                "      With Undo=1 in PACKAGE's settings, also the undo window as NAME-undo.\n"
                                "      --windows makes it for Windows players: the Windows window as NAME.exe,\n"
                                "      NAME.mpq beside it and with Undo=1 the undo window as NAME-undo.exe;\n"
                                "      mpqtovrane-pack.exe on Windows makes every bundle so.\n"
                                "      --tar also writes FOLDER.tar.gz, --zip FOLDER.zip. A package that check\n"
                                "      refuses is refused.\n";
// Printed after the full help and after a single command's help alike. The exit codes it promises
// are the values that check() and main() return, so they change together.
const char* const UsageEnd =
    "\n"
    "Options take their value as --opt VALUE or --opt=VALUE.\n"
    "build, apply and undo show a progress bar on standard error when it is a terminal;\n"
    "--quiet leaves out the bar and the line that reports success.\n"
    "Exit codes: 0 success (check: accepted, verify: holds), 1 failure (check: refused, verify: fails), 2 usage.\n";

// With null the parts in the list are all printed; with a command's own usage text only that part
// is, between the same heading and ending.
void printUsage(const char* only = nullptr)
{
    std::printf("usage: mpqtovrane-pack COMMAND ...\n       mpqtovrane-pack --help | --version\n\n");
    // Parts are matched by address, not by content, so a Command has to hold the very constant
    // listed here; an equal copy of the text would not be found.
    for (const char* part : {BuildUsage, CheckUsage, ListUsage, ExtractUsage, InfoUsage, VerifyUsage, ApplyUsage,
                             UndoUsage, HistoryUsage, ForgetUsage, BundleUsage})
        if (!only || part == only)
            std::printf("%s", part);
    std::printf("%s", UsageEnd);
}

// Packs a folder by handing the options to buildPackage, and reports from the summary it returns.
// Failures leave as exceptions, which main() turns into messages and exit codes, so reaching the
// end means success.
int build(const Arguments& args)
{
    // Anything but one name is refused. positional[1] is there to be named, since a list that is
    // neither empty nor of one has at least two.
    if (args.positional.size() != 1)
        throw UsageError(args.positional.empty() ? "missing DIR, the mod folder"
                                                 : "build takes one DIR, not " + args.positional[1]);
    const std::string output = args.option("--output", "PACKAGE");
    const bool quiet = args.flag("--quiet");
    // Declared outside the block so that it outlives the bar, which is gone before the lines below
    // are printed.
    tovrane::BuildSummary summary;
    {
        // First in the block, so destroyed last: it is still in place while the progress object
        // and the bar are taken down.
        const StopOnSignal stopOnSignal;
        ProgressBar bar(quiet);
        BuildBar progress(bar);
        tovrane::BuildOptions options;
        options.compress = !args.flag("--store");
        options.strict = args.flag("--strict");
        options.progress = &progress;
        summary = tovrane::buildPackage(args.positional[0], args.option("--settings", "FILE"), output, options);
    }
    // Warnings go to standard error even with --quiet, which silences only the bar and the success
    // line.
    for (const tovrane::SettingsProblem& warning : summary.warnings)
        std::fprintf(stderr, "mpqtovrane-pack: warning: %s\n", tovrane::visibleText(warning.message).c_str());
    if (!quiet)
        std::printf("%s: %zu entries, %zu to install, %s from %s\n", output.c_str(), summary.entries, summary.installed,
                    mib(summary.packageBytes).c_str(), mib(summary.contentBytes).c_str());
    return 0;
}

// No problems give "[]"; two give two objects with ", " between them, as the separator goes before
// each one but the first.
std::string jsonProblems(const std::vector<tovrane::SettingsProblem>& problems)
{
    std::string out = "[";
    for (std::size_t i = 0; i < problems.size(); ++i)
        out += std::string(i ? ", " : "") + "{\"kind\": " + jsonString(problems[i].kind)
            + ", \"message\": " + jsonString(problems[i].message) + "}";
    return out + "]";
}

// The keys are documented in the README; scripts rely on every one being
// there, null where it does not apply.
void printJson(const tovrane::PackageReport& r, bool strict)
{
    // Values in the list below are finished JSON text, so true, false, null and numbers stand
    // without quotes.
    const char* yes = "true";
    const char* no = "false";
    // A vector keeps the keys in the order written here. toInstall is a number only when there is
    // a list file and tooMany is not set; otherwise it is null, not 0.
    const std::vector<std::pair<const char*, std::string>> fields = {
        {"archive", r.isArchive ? yes : no},
        {"archiveError", jsonOrNull(!r.isArchive, r.archiveError)},
        {"settings", r.hasSettings ? yes : no},
        {"title", jsonOrNull(r.hasSettings, r.title)},
        {"image", jsonOrNull(r.hasSettings && !r.imageEntry.empty(), r.imageEntry)},
        {"pictureError", jsonOrNull(!r.pictureError.empty(), r.pictureError)},
        {"requiredFile", jsonOrNull(r.hasSettings && !r.requiredFile.empty(), r.requiredFile)},
        {"listFile", r.hasListFile ? yes : no},
        {"tooMany", r.tooMany ? yes : no},
        {"notInstalled", jsonList(r.dropped)},
        {"missing", jsonList(r.missing)},
        {"toInstall", r.hasListFile && !r.tooMany ? std::to_string(r.installCount) : "null"},
        {"problems", jsonProblems(r.problems)},
        {"accepted", r.acceptable(strict) ? yes : no},
    };
    std::string out = "{\n";
    // JSON allows no comma after the last member, so that one gets a bare line break.
    for (std::size_t i = 0; i < fields.size(); ++i)
        out += std::string("  \"") + fields[i].first + "\": " + fields[i].second + (i + 1 < fields.size() ? ",\n" : "\n");
    out += "}\n";
    // Written as plain text, not as a format: a name may hold a percent sign.
    std::fputs(out.c_str(), stdout);
}

// Prints what checkPackage found, as lines or as JSON. A refused package is a result here and not
// an exception: the report still goes to standard output, and the exit code is 1.
int check(const Arguments& args)
{
    if (args.positional.size() != 1)
        throw UsageError(args.positional.empty() ? "missing PACKAGE"
                                                 : "check takes one PACKAGE, not " + args.positional[1]);
    const tovrane::PackageReport r = tovrane::checkPackage(args.positional[0]);
    const bool strict = args.flag("--strict");
    // Both forms take verdict and exit code from acceptable(strict), so they cannot disagree.
    if (args.flag("--json")) {
        printJson(r, strict);
        return r.acceptable(strict) ? 0 : 1;
    }
    // Values pass through visibleText here, so names and messages read from the package are not
    // converted at the calls. Labels are padded to 14 characters to line up the values.
    auto line = [](const char* what, const std::string& value) {
        std::printf("%-14s %s\n", what, tovrane::visibleText(value).c_str());
    };
    line("archive:", r.isArchive ? "yes" : "no (" + r.archiveError + ")");
    line("settings:", r.hasSettings ? "mpqtovrane.ini present" : "mpqtovrane.ini missing");
    if (r.hasSettings) {
        line("title:", r.title);
        // Three cases: no picture named, one that decodes, and one named with an error, shown with
        // its reason.
        line("picture:",
             r.imageEntry.empty()         ? "none"
                 : r.pictureError.empty() ? r.imageEntry + " decodes"
                                          : r.imageEntry + ": " + r.pictureError);
        line("required file:", r.requiredFile.empty() ? "none (any target is accepted)" : r.requiredFile);
        line("list file:", r.hasListFile ? "present" : "missing");
    }
    // Past the limit no count is given: this line takes the place of "to install:" below.
    if (r.tooMany)
        line("names:", "more than " + std::to_string(tovrane::PatchListSlots) + " to install");
    for (const std::string& name : r.dropped)
        line("not installed:", name);
    for (const std::string& name : r.missing)
        line("missing:", name);
    for (const tovrane::SettingsProblem& problem : r.problems)
        line("problem:", problem.message);
    if (r.hasListFile && !r.tooMany)
        line("to install:", std::to_string(r.installCount));
    line("verdict:", r.acceptable(strict) ? "accepted" : "refused");
    return r.acceptable(strict) ? 0 : 1;
}

// Works in a fixed order: merge the options with the package's settings, check the target,
// describe the work in a PatchJob, then plan it for --dry-run or run it. A bad compression, locale
// or target therefore ends the command before a plan or a run begins.
int apply(const Arguments& args)
{
    if (!args.positional.empty())
        throw UsageError("apply takes no " + args.positional[0] + ": name the files with --package and --target");
    const std::string package = args.option("--package", "PACKAGE");
    const std::string target = args.option("--target", "TARGET");
    const bool quiet = args.flag("--quiet");
    const tovrane::Settings settings = tovrane::readPackageSettings(package);
    // An option over the package's settings: a bad value given on the
    // command line is a usage error, one in the settings a refusal.
    const auto chosen = [&](const char* option, const std::string& setting, auto parse, const char* expected) {
        // A given option wins, and value tells later which of the two texts failed to parse.
        const std::optional<std::string> value = args.last(option);
        try {
            return parse(value.value_or(setting));
        } catch (const tovrane::Exception&) {
            if (value)
                throw UsageError(std::string(option) + " " + *value + ": " + expected);
            // The setting was at fault: the parser's own message goes on to main(), which exits
            // with 1 and not 2.
            throw;
        }
    };
    // For example, --compression foo ends as a usage error with the list of accepted words, while
    // a bad word in the settings keeps parseCompression's own message.
    const std::optional<tovrane::Compression> compression = chosen(
        "--compression", settings.compression, tovrane::parseCompression, "write auto, zlib, pkware, implode or none");
    const std::string compressionAskedBy = args.last("--compression") ? "--compression" : "the package's settings";
    const std::uint16_t locale = chosen("--locale", settings.locale, tovrane::parseLocale,
                                        "write a language's number, such as 0x407");
    // The option can only add to the setting: AllLocales=1 in the package cannot be switched off
    // here.
    const bool allLocales = settings.allLocales || args.flag("--all-locales");
    // The same refusal as "Browse...", and what exactly is wrong.
    try {
        tovrane::checkTarget(target, settings.requiredFile);
    } catch (const tovrane::ENotExpectedTarget& e) {
        // Without a detail the message goes on unchanged; with one, the path and the detail are
        // added to it.
        if (e.detail().empty())
            throw;
        throw tovrane::Exception(std::string(e.what()) + ": " + target + " (" + e.detail() + ")");
    }

    // Has to outlive the job, which is given a path inside it, so it stays until apply() returns.
    tovrane::ScratchDir scratch;
    // Filled by position: package, target, image, scratch file. Reordering PatchJob's fields would
    // mix up these strings.
    tovrane::PatchJob job{package, target, settings.image, scratch.file("entry")};
    // Left unset, undoRecord means that no record is kept.
    if (!args.flag("--no-undo"))
        job.undoRecord = tovrane::RecordedPackage{settings.title, tovrane::fileNameOf(package)};
    job.compression = compression;
    job.compressionAskedBy = compressionAskedBy;
    job.locale = locale;
    job.allLocales = allLocales;

    // The plan is made from the same job as a real run would use, so the options above count in it
    // too, and this branch returns before runPatch.
    if (args.flag("--dry-run")) {
        // The run's own plan, refusals and counts included.
        const tovrane::RunPlan plan = tovrane::planPatch(job);
        for (const tovrane::PlannedEntry& e : plan.entries) {
            // "add" is padded to the width of "replace" so that the names line up. Locale 0 is the
            // neutral copy and gets no suffix. The temporary string behind c_str() lives until the
            // printf call is over, so it has to be built inside the call.
            std::printf("%s %s%s\n", e.replaces ? "replace" : "add    ", tovrane::visibleText(e.name).c_str(),
                        e.locale ? (" (" + tovrane::localeName(e.locale) + ")").c_str() : "");
            if (!e.alsoReplaced.empty()) {
                std::string languages;
                for (std::uint16_t l : e.alsoReplaced)
                    languages += (languages.empty() ? "" : ", ") + tovrane::localeName(l);
                std::printf("        and its copies for %s\n", languages.c_str());
            }
            if (!e.otherLocales.empty())
                std::printf("        %s\n", tovrane::alsoHeldText(e.otherLocales).c_str());
            if (e.listedAgain)
                std::printf("        listed more than once, installed once\n");
        }
        // The copies that replace nothing are the additions: 5 copies of which 2 replace leave 3
        // to add.
        const std::size_t replaced = plan.toReplace();
        std::printf("total: %zu to add, %zu to replace, %s\n", plan.copies.size() - replaced, replaced,
                    mib(plan.bytes).c_str());
        std::printf("compression: %s (%s)\n", tovrane::compressionName(plan.compression.method).c_str(),
                    plan.compression.why.c_str());
        printConflicts(target, plan.entries);
        if (plan.keptUnreached)
            std::printf("%s\n", keptUnreachedText(plan.keptUnreached).c_str());
        return 0;
    }

    std::vector<std::string> names;
    tovrane::PatchOutcome outcome;
    const auto start = std::chrono::steady_clock::now();
    {
        const StopOnSignal stopOnSignal;
        ProgressBar bar(quiet);
        ApplyProgress progress(bar, "installing");
        outcome = tovrane::runPatch(job, names, progress);
    }
    // Taken after the block, so the time includes taking down the bar and the progress object.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string note = tovrane::outcomeNote(outcome);
    // The note comes last, after ". ", and an empty one leaves the line without a trailing stop.
    if (!quiet)
        std::printf("Done ! %zu added, %zu replaced, %s in %.1f s, compressed with %s (%s)%s\n", outcome.added,
                    outcome.replaced, mib(outcome.bytes).c_str(), seconds,
                    tovrane::compressionName(outcome.compression.method).c_str(), outcome.compression.why.c_str(),
                    note.empty() ? "" : (". " + note).c_str());
    if (!quiet)
        for (const tovrane::LocalizedName& l : outcome.localized)
            std::printf("%s is %s\n", tovrane::visibleText(l.name).c_str(), tovrane::alsoHeldText(l.locales).c_str());
    if (!quiet && outcome.keptUnreached)
        std::printf("%s\n", keptUnreachedText(outcome.keptUnreached).c_str());
    return 0;
}

// The windows are installed beside this program, in the build tree as on the system.
std::string besideThisProgram(const std::string& name)
{
    // From a program in /usr/bin, mpqtovrane becomes /usr/bin/mpqtovrane. Only the path is put
    // together; whether the file exists is not looked at.
    return tovrane::folderOf(tovrane::currentProgramPath()) + tovrane::platform::preferredSeparator() + name;
}

std::string windowsWindowPath(const std::string& name)
{
    const std::string folder = tovrane::platform::windowsWindowsFolder(tovrane::folderOf(tovrane::currentProgramPath()));
    return folder + tovrane::platform::preferredSeparator() + name;
}

// Gathers in one request what writeBundle needs, for both kinds of bundle, and then reports from
// the summary it returns.
int bundle(const Arguments& args)
{
    if (args.positional.size() != 1)
        throw UsageError(args.positional.empty() ? "missing PACKAGE"
                                                 : "bundle takes one PACKAGE, not " + args.positional[1]);
    BundleRequest request;
    request.package = args.positional[0];
    request.folder = args.option("--output", "FOLDER");
    // The list is walked to its end, so the last --name wins; without one, request.name keeps its
    // default.
    for (const auto& [option, value] : args.options)
        if (option == "--name")
            request.name = value;
    request.tar = args.flag("--tar");
    request.zip = args.flag("--zip");
    // Where only the Windows windows are at hand, every bundle is for Windows.
    request.windows = args.flag("--windows") || !tovrane::platform::makesLinuxBundles();
    request.windowsWindow = windowsWindowPath("mpqtovrane.exe");
    request.windowsUndoWindow = windowsWindowPath("mpqtovrane-undo.exe");
    request.windowsHint = tovrane::platform::windowsWindowsHint();
    request.window = besideThisProgram("mpqtovrane");
    request.undoWindow = besideThisProgram("mpqtovrane-undo");
    request.platformPlugin = TOVRANE_XCB_PLUGIN;
    request.face = tovrane::installedClassicFace(tovrane::folderOf(tovrane::currentProgramPath()));
    request.faceLicence = tovrane::installedClassicFaceLicence(tovrane::folderOf(tovrane::currentProgramPath()));
    BundleSummary summary;
    {
        const StopOnSignal stopOnSignal;
        summary = writeBundle(request);
    }
    // Only a warning: the bundle is made and the exit code stays 0.
    for (const std::string& file : summary.unlicensed)
        std::fprintf(stderr, "mpqtovrane-pack: warning: no licence text found for %s; add it to the folder's licenses\n",
                     file.c_str());
    // A Windows bundle carries no libraries: its windows are static.
    const std::string libraries = summary.libraries ? std::to_string(summary.libraries) + " libraries, " : "";
    std::printf("Bundled %s with %s%s: %s%s in all\n", summary.program.c_str(), summary.package.c_str(),
                summary.undoProgram.empty() ? "" : (" and " + summary.undoProgram).c_str(), libraries.c_str(),
                mib(summary.bytes).c_str());
    // An empty path means that no such archive was made.
    if (!summary.tarPath.empty())
        std::printf("Archived as %s: %s\n", summary.tarPath.c_str(), mib(summary.tarBytes).c_str());
    if (!summary.zipPath.empty())
        std::printf("Archived as %s: %s\n", summary.zipPath.c_str(), mib(summary.zipBytes).c_str());
    return 0;
}

// One row of the table that main() searches: the word, its help, the options it accepts and the
// function whose result becomes the exit code.
struct Command {
    const char* name;
    const char* usage;
    // A rule lists an option's spellings and whether a value follows. The handlers ask by the long
    // one, so -o has to reach them as --output.
    std::vector<OptionRule> options;
    int (*run)(const Arguments&);
};

const Command Commands[] = {
    {"build",
     BuildUsage,
     {{{"--settings"}, true}, {{"--output", "-o"}, true}, {{"--store"}, false}, {{"--strict"}, false}, {{"--quiet"}, false}},
     build},
    {"check", CheckUsage, {{{"--json"}, false}, {{"--strict"}, false}}, check},
    {"list", ListUsage, {{{"--json"}, false}, {{"--all"}, false}}, list},
    {"extract", ExtractUsage, {{{"--output", "-o"}, true}, {{"--locale"}, true}}, extract},
    {"info", InfoUsage, {{{"--json"}, false}}, info},
    {"verify", VerifyUsage, {{{"--json"}, false}}, verify},
    {"apply",
     ApplyUsage,
     {{{"--package"}, true},
      {{"--target"}, true},
      {{"--dry-run"}, false},
      {{"--no-undo"}, false},
      {{"--quiet"}, false},
      {{"--compression"}, true},
      {{"--locale"}, true},
      {{"--all-locales"}, false}},
     apply},
    {"undo", UndoUsage, {{{"--target"}, true}, {{"--dry-run"}, false}, {{"--quiet"}, false}}, undo},
    {"history", HistoryUsage, {{{"--target"}, true}, {{"--json"}, false}}, history},
    {"forget", ForgetUsage, {{{"--target"}, true}}, forget},
    {"bundle",
     BundleUsage,
     {{{"--output", "-o"}, true}, {{"--name"}, true}, {{"--tar"}, false}, {{"--zip"}, false}, {{"--windows"}, false}},
     bundle},
    {"preview", PreviewUsage, {{{"--screenshot"}, true}}, preview},
};

} // namespace

// Picks the command by its first word, parses the rest with that command's rules and turns the
// exceptions caught below into exit codes.
int main(int argc, char** argv)
{
    // Output for a pipe or a file goes out in blocks, as glibc does it by
    // itself. MinGW's printf hands msvcrt one character at a time, and
    // msvcrt writes each at once: a write to the system per character.
    if (!tovrane::platform::standardOutputIsTerminal())
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    // Empty when no command was given; it then matches none and ends in the UsageError below.
    const std::string word = argc > 1 ? argv[1] : "";
    try {
        if (word == "--help" || word == "-h" || word == "help") {
            printUsage();
            return 0;
        }
        if (word == "--version") {
            std::printf("mpqtovrane-pack %s (%s)\n", TOVRANE_VERSION, sfmpq::MpqGetVersionString());
            return 0;
        }
        for (const Command& command : Commands) {
            if (word != command.name)
                continue;
            // argv + 2 is within range, as a match means that argv[1] exists.
            const Arguments args = parseArguments(std::vector<std::string>(argv + 2, argv + argc), command.options);
            // Tested before run, so the handler's own demands, such as a missing PACKAGE, do not
            // get in the way of the help.
            if (args.help) {
                printUsage(command.usage);
                return 0;
            }
            return command.run(args);
        }
        throw UsageError(word.empty() ? "no command given" : "unknown command " + word);
    } catch (const Interrupted& e) {
        // The run's files beside the user's are gone by now.
        std::fprintf(stderr, "mpqtovrane-pack: interrupted, so nothing was changed\n");
        return e.exitCode();
    } catch (const UsageError& e) {
        // This handler stands before the one for std::exception, which gives 1 and no hint at
        // --help.
        std::fprintf(stderr, "mpqtovrane-pack: %s\nTry 'mpqtovrane-pack --help' for the commands and their options.\n",
                     tovrane::visibleText(e.what()).c_str());
        return 2;
    } catch (const std::exception& e) {
        // Messages carry names from archives; the terminal must not act on them.
        std::fprintf(stderr, "mpqtovrane-pack: %s\n", tovrane::visibleText(tovrane::errorBoxText(e.what())).c_str());
        return 1;
    }
}
