// The command-line companion of the window: build, check and apply patch
// packages with the same engine and the same messages.

#include "ErrorText.h"
#include "Package.h"
#include "PatchRun.h"
#include "Target.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const Usage =
    "usage: mpqtovrane-pack COMMAND ...\n"
    "\n"
    "  build DIR --settings FILE -o PACKAGE\n"
    "      Makes a patch package of every file under DIR, with FILE as its settings.\n"
    "  check PACKAGE\n"
    "      Tells whether the tool accepts PACKAGE and what it would install.\n"
    "  apply --package PACKAGE --target TARGET [--dry-run]\n"
    "      Installs PACKAGE into TARGET, all or nothing; --dry-run only lists\n"
    "      the entries that would be added and replaced.\n";

class UsageError : public std::exception {};

// A progress line that rewrites itself, only when someone watches a terminal.
class TerminalProgress : public tovrane::PatchProgress {
public:
    TerminalProgress() : enabled_(::isatty(STDOUT_FILENO) == 1) {}
    ~TerminalProgress() override
    {
        if (enabled_ && drawn_)
            std::printf("\n");
    }
    void setMaximum(int maximum) override { maximum_ = maximum; position_ = 0; }
    void setStatus(const std::string& text) override { status_ = text; }
    void step() override
    {
        if (position_ < maximum_)
            ++position_;
    }
    void idle() override
    {
        if (!enabled_)
            return;
        std::printf("\r\033[K[%d/%d] %.60s", position_, maximum_, status_.c_str());
        std::fflush(stdout);
        drawn_ = true;
    }

private:
    bool enabled_;
    bool drawn_ = false;
    int maximum_ = 0;
    int position_ = 0;
    std::string status_;
};

struct Arguments {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> flags;

    std::string option(const std::string& name) const
    {
        for (const auto& [key, value] : options) {
            if (key == name)
                return value;
        }
        throw UsageError();
    }
};

Arguments parse(int argc, char** argv, const std::vector<std::string>& valued,
                const std::vector<std::string>& flags)
{
    Arguments args;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (std::find(valued.begin(), valued.end(), arg) != valued.end()) {
            if (i + 1 >= argc)
                throw UsageError();
            args.options.emplace_back(arg, argv[++i]);
        } else if (std::find(flags.begin(), flags.end(), arg) != flags.end()) {
            args.flags.push_back(arg);
        } else if (!arg.empty() && arg[0] == '-') {
            throw UsageError();
        } else {
            args.positional.push_back(arg);
        }
    }
    return args;
}

int build(const Arguments& args)
{
    if (args.positional.size() != 1)
        throw UsageError();
    tovrane::BuildSummary summary =
        tovrane::buildPackage(args.positional[0], args.option("--settings"), args.option("-o"));
    std::printf("%s: %zu entries, %zu to install\n", args.option("-o").c_str(), summary.entries, summary.installed);
    return 0;
}

int check(const Arguments& args)
{
    if (args.positional.size() != 1)
        throw UsageError();
    const tovrane::PackageReport r = tovrane::checkPackage(args.positional[0]);
    auto line = [](const char* what, const std::string& value) { std::printf("%-14s %s\n", what, value.c_str()); };
    line("archive:", r.isArchive ? "yes" : "no");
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
    if (r.hasListFile && !r.tooMany)
        line("to install:", std::to_string(r.installCount));
    line("verdict:", r.acceptable() ? "accepted" : "refused");
    return r.acceptable() ? 0 : 1;
}

int apply(const Arguments& args)
{
    if (!args.positional.empty())
        throw UsageError();
    const std::string package = args.option("--package");
    const std::string target = args.option("--target");
    const tovrane::PackageSettings settings = tovrane::readPackageSettings(package);
    // The same refusal as "Browse...".
    tovrane::checkTarget(target, settings.requiredFile);

    if (!args.flags.empty()) {
        for (const tovrane::PlannedEntry& e : tovrane::planPatch(package, target, settings.imageEntry))
            std::printf("%s %s\n", e.replaces ? "replace" : "add    ", e.name.c_str());
        return 0;
    }

    tovrane::ScratchDir scratch;
    tovrane::PatchJob job{package, target, settings.imageEntry, scratch.file("entry")};
    std::vector<std::string> names;
    {
        TerminalProgress progress;
        tovrane::runPatch(job, names, progress);
    }
    std::printf("Done !\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "--help" || command == "-h" || command == "help") {
            std::printf("%s", Usage);
            return 0;
        }
        if (command == "build")
            return build(parse(argc, argv, {"--settings", "-o"}, {}));
        if (command == "check")
            return check(parse(argc, argv, {}, {}));
        if (command == "apply")
            return apply(parse(argc, argv, {"--package", "--target"}, {"--dry-run"}));
        throw UsageError();
    } catch (const UsageError&) {
        std::fprintf(stderr, "%s", Usage);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mpqtovrane-pack: %s\n", tovrane::errorBoxText(e.what()).c_str());
        return 1;
    }
}
