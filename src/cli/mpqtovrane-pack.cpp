// The command-line companion of the window: build, check and apply patch
// packages with the same engine and the same messages.

#include "Arguments.h"
#include "ErrorText.h"
#include "Package.h"
#include "PatchRun.h"
#include "SFmpq.h"
#include "Target.h"
#include "Text.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each command's part of the help, as "COMMAND --help" prints it.
const char* const BuildUsage =
    "  build DIR --settings FILE -o|--output PACKAGE [--store] [--quiet]\n"
    "      Makes a patch package of every file under DIR, with FILE as its settings,\n"
    "      compressed with zlib (--store: kept as they are). The package is read\n"
    "      back before it takes the name PACKAGE.\n";
const char* const CheckUsage =
    "  check PACKAGE [--json]\n"
    "      Tells whether the tool accepts PACKAGE and what it would install;\n"
    "      --json prints the same as one JSON object.\n";
const char* const ApplyUsage =
    "  apply --package PACKAGE --target TARGET [--dry-run] [--quiet]\n"
    "      Installs PACKAGE into TARGET, all or nothing; --dry-run only lists\n"
    "      the entries that would be added and replaced.\n";
const char* const UsageEnd =
    "\n"
    "Options take their value as --opt VALUE or --opt=VALUE.\n"
    "build and apply show a progress bar on standard error when it is a terminal;\n"
    "--quiet leaves out the bar and the line that reports success.\n"
    "Exit codes: 0 success (check: accepted), 1 failure (check: refused), 2 usage.\n";

void printUsage(const char* only = nullptr)
{
    std::printf("usage: mpqtovrane-pack COMMAND ...\n       mpqtovrane-pack --help | --version\n\n");
    for (const char* part : {BuildUsage, CheckUsage, ApplyUsage})
        if (!only || part == only)
            std::printf("%s", part);
    std::printf("%s", UsageEnd);
}

std::string mib(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// One line on standard error that rewrites itself, only when someone watches
// it on a terminal: scripts that read the output see only the result.
class ProgressBar {
public:
    explicit ProgressBar(bool quiet) : enabled_(!quiet && ::isatty(STDERR_FILENO) == 1) {}
    ~ProgressBar() { clear(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // bytes count when their total is known; entries otherwise.
    void show(const char* what, std::size_t entries, std::size_t totalEntries, std::uint64_t bytes,
              std::uint64_t totalBytes)
    {
        if (!enabled_)
            return;
        const auto now = Clock::now();
        if (what != phase_) {
            phase_ = what;
            phaseStart_ = now;
        } else if (now - lastDrawn_ < std::chrono::milliseconds(100) && entries < totalEntries) {
            return;
        }
        lastDrawn_ = now;
        double part = 0;
        if (totalBytes > 0)
            part = static_cast<double>(bytes) / static_cast<double>(totalBytes);
        else if (totalEntries > 0)
            part = static_cast<double>(entries) / static_cast<double>(totalEntries);
        part = std::clamp(part, 0.0, 1.0);
        constexpr int Width = 24;
        const int filled = static_cast<int>(part * Width);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(Width, '.');
        const double elapsed = std::chrono::duration<double>(now - phaseStart_).count();
        std::string left = part >= 1 ? "0:00" : "--:--";
        if (part > 0 && part < 1 && elapsed >= 1) {
            const long seconds = std::lround(elapsed * (1 - part) / part);
            char text[32];
            std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
            left = text;
        }
        std::string line = std::string(what) + " [" + bar + "] " + std::to_string(entries) + "/"
            + std::to_string(totalEntries) + " entries";
        if (totalBytes > 0)
            line += ", " + mib(bytes) + " of " + mib(totalBytes);
        line += ", " + left + " left";
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }

    // Leaves the line empty for whatever is printed next.
    void clear()
    {
        if (enabled_ && drawn_) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
        }
        drawn_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool drawn_ = false;
    std::string phase_;
    Clock::time_point phaseStart_{};
    Clock::time_point lastDrawn_{};
};

// A run's progress as the bar shows it.
class ApplyProgress : public tovrane::PatchProgress {
public:
    explicit ApplyProgress(ProgressBar& bar) : bar_(bar) {}
    void setMaximum(int maximum) override
    {
        maximum_ = maximum;
        position_ = 0;
    }
    void setStatus(const std::string&) override {}
    void step() override
    {
        if (position_ < maximum_)
            ++position_;
    }
    void idle() override { draw(); }
    void copied(std::uint64_t done, std::uint64_t total) override
    {
        done_ = done;
        total_ = total;
        draw();
    }

private:
    void draw()
    {
        bar_.show("installing", static_cast<std::size_t>(position_), static_cast<std::size_t>(maximum_), done_, total_);
    }

    ProgressBar& bar_;
    int maximum_ = 0;
    int position_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
};

class BuildBar : public tovrane::BuildProgress {
public:
    explicit BuildBar(ProgressBar& bar) : bar_(bar) {}
    void advanced(Phase phase, std::size_t entries, std::size_t totalEntries, std::uint64_t bytes,
                  std::uint64_t totalBytes) override
    {
        bar_.show(phase == Phase::Writing ? "packing" : "verifying", entries, totalEntries, bytes, totalBytes);
    }

private:
    ProgressBar& bar_;
};

int build(const Arguments& args)
{
    if (args.positional.size() != 1)
        throw UsageError(args.positional.empty() ? "missing DIR, the mod folder" : "build takes one DIR, not " + args.positional[1]);
    const std::string output = args.option("--output", "PACKAGE");
    const bool quiet = args.flag("--quiet");
    tovrane::BuildSummary summary;
    {
        ProgressBar bar(quiet);
        BuildBar progress(bar);
        tovrane::BuildOptions options;
        options.compress = !args.flag("--store");
        options.progress = &progress;
        summary = tovrane::buildPackage(args.positional[0], args.option("--settings", "FILE"), output, options);
    }
    for (const tovrane::SettingsProblem& warning : summary.warnings)
        std::fprintf(stderr, "mpqtovrane-pack: warning: %s\n", warning.message.c_str());
    if (!quiet)
        std::printf("%s: %zu entries, %zu to install, %s from %s\n", output.c_str(), summary.entries,
                    summary.installed, mib(summary.packageBytes).c_str(), mib(summary.contentBytes).c_str());
    return 0;
}

// A JSON string of a package's text, in UTF-8 as the window shows it.
std::string jsonString(const std::string& bytes)
{
    std::string out = "\"";
    for (const char c : tovrane::displayText(bytes)) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20 || u == 0x7F) {
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(u));
                out += code;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string jsonOrNull(bool present, const std::string& bytes)
{
    return present ? jsonString(bytes) : "null";
}

std::string jsonList(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + jsonString(items[i]);
    return out + "]";
}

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
void printJson(const tovrane::PackageReport& r)
{
    const char* yes = "true";
    const char* no = "false";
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
        {"accepted", r.acceptable() ? yes : no},
    };
    std::string out = "{\n";
    for (std::size_t i = 0; i < fields.size(); ++i)
        out += std::string("  \"") + fields[i].first + "\": " + fields[i].second + (i + 1 < fields.size() ? ",\n" : "\n");
    out += "}\n";
    std::fputs(out.c_str(), stdout);
}

int check(const Arguments& args)
{
    if (args.positional.size() != 1)
        throw UsageError(args.positional.empty() ? "missing PACKAGE" : "check takes one PACKAGE, not " + args.positional[1]);
    const tovrane::PackageReport r = tovrane::checkPackage(args.positional[0]);
    if (args.flag("--json")) {
        printJson(r);
        return r.acceptable() ? 0 : 1;
    }
    auto line = [](const char* what, const std::string& value) { std::printf("%-14s %s\n", what, value.c_str()); };
    line("archive:", r.isArchive ? "yes" : "no (" + r.archiveError + ")");
    line("settings:", r.hasSettings ? "mpqtovrane.ini present" : "mpqtovrane.ini missing");
    if (r.hasSettings) {
        line("title:", r.title);
        line("picture:", r.imageEntry.empty() ? "none"
                         : r.pictureError.empty() ? r.imageEntry + " decodes"
                                                  : r.imageEntry + ": " + r.pictureError);
        line("required file:", r.requiredFile.empty() ? "none (any target is accepted)" : r.requiredFile);
        line("list file:", r.hasListFile ? "present" : "missing");
    }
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
    line("verdict:", r.acceptable() ? "accepted" : "refused");
    return r.acceptable() ? 0 : 1;
}

int apply(const Arguments& args)
{
    if (!args.positional.empty())
        throw UsageError("apply takes no " + args.positional[0] + ": name the files with --package and --target");
    const std::string package = args.option("--package", "PACKAGE");
    const std::string target = args.option("--target", "TARGET");
    const bool quiet = args.flag("--quiet");
    const tovrane::PackageSettings settings = tovrane::readPackageSettings(package);
    // The same refusal as "Browse...", and what exactly is wrong.
    try {
        tovrane::checkTarget(target, settings.requiredFile);
    } catch (const tovrane::ENotExpectedTarget& e) {
        if (e.detail().empty())
            throw;
        throw tovrane::Exception(std::string(e.what()) + ": " + target + " (" + e.detail() + ")");
    }

    if (args.flag("--dry-run")) {
        for (const tovrane::PlannedEntry& e : tovrane::planPatch(package, target, settings.imageEntry))
            std::printf("%s %s\n", e.replaces ? "replace" : "add    ", e.name.c_str());
        return 0;
    }

    tovrane::ScratchDir scratch;
    tovrane::PatchJob job{package, target, settings.imageEntry, scratch.file("entry")};
    std::vector<std::string> names;
    tovrane::PatchOutcome outcome;
    {
        ProgressBar bar(quiet);
        ApplyProgress progress(bar);
        outcome = tovrane::runPatch(job, names, progress);
    }
    if (!quiet)
        std::printf("%s\n", tovrane::doneText(outcome).c_str());
    return 0;
}

struct Command {
    const char* name;
    const char* usage;
    std::vector<OptionSpec> options;
    int (*run)(const Arguments&);
};

const Command Commands[] = {
    {"build", BuildUsage,
     {{{"--settings"}, true}, {{"--output", "-o"}, true}, {{"--store"}, false}, {{"--quiet"}, false}}, build},
    {"check", CheckUsage, {{{"--json"}, false}}, check},
    {"apply", ApplyUsage,
     {{{"--package"}, true}, {{"--target"}, true}, {{"--dry-run"}, false}, {{"--quiet"}, false}}, apply},
};

} // namespace

int main(int argc, char** argv)
{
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
            const Arguments args = parseArguments(std::vector<std::string>(argv + 2, argv + argc), command.options);
            if (args.help) {
                printUsage(command.usage);
                return 0;
            }
            return command.run(args);
        }
        throw UsageError(word.empty() ? "no command given" : "unknown command " + word);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "mpqtovrane-pack: %s\nTry 'mpqtovrane-pack --help' for the commands and their options.\n",
                     e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mpqtovrane-pack: %s\n", tovrane::errorBoxText(e.what()).c_str());
        return 1;
    }
}
