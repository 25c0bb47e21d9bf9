/*
 * Carries out the undo, history and forget commands and prints the conflicts of a dry run. Each
 * command first refuses stray positional words, then checks the target through existingTarget(),
 * and only then has the engine read or change its records. Records and their stale flags travel as
 * two parallel lists, so index i must mean the same run in both. Names printed as plain text go
 * through visibleText(), while JSON gets them from shownAll() and leaves the escaping to the JSON
 * helpers.
 */
#include "UndoCommands.h"

#include "Json.h"
#include "Locales.h"
#include "Paths.h"
#include "Progress.h"
#include "RunName.h"
#include "Target.h"
#include "TargetFiles.h"
#include "Text.h"
#include "UndoRun.h"
#include "Verification.h"

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <map>

const char* const UndoUsage = "  undo --target TARGET [--dry-run] [--quiet]\n"
                              "      Takes the newest recorded apply back out of TARGET, all or nothing:\n"
                              "      the entries it replaced get their old content back, the ones it added\n"
                              "      go. Refused, changing nothing, when an entry it installed has changed\n"
                              "      since. --dry-run only lists what would be restored and removed.\n";
const char* const HistoryUsage = "  history --target TARGET [--json]\n"
                                 "      Lists the recorded applies to TARGET that undo can take out, newest first.\n"
                                 "      A run none of whose entries are left as it installed them is marked\n"
                                 "      stale: the target was replaced or restored since.\n";
const char* const ForgetUsage = "  forget --target TARGET\n"
                                "      Deletes the records of TARGET's stale runs, which no longer match it.\n";

namespace {

using tovrane::runName;

// A copy of a name in a language other than the neutral one says which.
std::string shown(const tovrane::EntryName& e)
{
    // Locale 0 is the neutral one and adds nothing, so two copies of a name in different languages
    // can be told apart in a listing.
    return e.locale ? e.name + " (" + tovrane::localeName(e.locale) + ")" : e.name;
}

std::string shownOnTerminal(const tovrane::EntryName& e)
{
    return tovrane::visibleText(shown(e));
}

std::vector<std::string> shownAll(const std::vector<tovrane::EntryName>& entries)
{
    std::vector<std::string> names;
    for (const tovrane::EntryName& e : entries)
        names.push_back(shown(e));
    return names;
}

void noPositional(const Arguments& args, const char* command)
{
    // Only the first stray word is named in the message, which is enough to point to the missing
    // --target.
    if (!args.positional.empty())
        throw UsageError(std::string(command) + " takes no " + args.positional[0] + ": name the target with --target");
}

std::string existingTarget(const Arguments& args)
{
    const std::string target = args.option("--target", "TARGET");
    tovrane::requireReadableTarget(target);
    return target;
}

} // namespace

int undo(const Arguments& args)
{
    noPositional(args, "undo");
    const std::string target = existingTarget(args);
    const bool quiet = args.flag("--quiet");
    if (args.flag("--dry-run")) {
        // Decided as the undo decides: what it would refuse is refused here.
        tovrane::platform::FileStatus status;
        // The plan is made without a ProgressBar or StopOnSignal, as nothing is changed here.
        const tovrane::UndoPlan plan = tovrane::planUndo(tovrane::resolveTarget(target, status), target);
        const tovrane::UndoRecord& r = plan.record;
        const std::vector<std::string>& changed = plan.changed;
        std::printf("undo of %s\n", runName(r).c_str());
        for (const tovrane::EntryName& e : r.replaced)
            std::printf("restore %s\n", shownOnTerminal(e).c_str());
        for (const tovrane::EntryName& e : r.added)
            std::printf("remove  %s\n", shownOnTerminal(e).c_str());
        // Entries that stand in the way of the undo are listed beside those it would restore or
        // remove, so the user sees both what was planned and why it is refused.
        for (const std::string& name : changed)
            std::printf("changed %s\n", tovrane::visibleText(name).c_str());
        if (plan.exact)
            std::printf("exactly: the target goes back byte for byte as it was before the run\n");
        std::printf("total: %zu to restore, %zu to remove%s\n", r.replaced.size(), r.added.size(),
                    changed.empty() ? "" : "; refused, as entries have changed since");
        // One changed entry is enough for exit code 1, so a script can test whether the undo would
        // go through without reading the output.
        return changed.empty() ? 0 : 1;
    }
    tovrane::UndoRecord undone;
    const auto start = std::chrono::steady_clock::now();
    {
        // The block ends before anything is printed: leaving it destroys the bar, which clears its
        // line, so the result does not land behind a half-drawn bar. stopOnSignal is declared
        // first and therefore goes last, so stop requests are still only noted while the bar is
        // cleared.
        const StopOnSignal stopOnSignal;
        ProgressBar bar(quiet);
        ApplyProgress progress(bar, "undoing");
        tovrane::ChangeOptions options{target};
        // A stop request surfaces here as Interrupted, thrown from the progress callbacks. It
        // passes through this function, so the "Undone" line is printed only after undoLastRun()
        // has returned.
        undone = tovrane::undoLastRun(options, progress);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!quiet)
        std::printf("Undone: %s, %zu restored, %zu removed in %.1f s\n", runName(undone).c_str(),
                    undone.replaced.size(), undone.added.size(), seconds);
    return 0;
}

int history(const Arguments& args)
{
    noPositional(args, "history");
    const std::string target = existingTarget(args);
    const std::vector<tovrane::UndoRecord> records = tovrane::readRecords(target);
    // Holds one flag for each record, in the same order; both the JSON and the text below index it
    // with the record's number.
    const std::vector<bool> stale = tovrane::staleRecords(target, records);
    if (args.flag("--json")) {
        std::string out = "{\n  \"runs\": [";
        for (std::size_t i = 0; i < records.size(); ++i) {
            const tovrane::UndoRecord& r = records[i];
            // The comma goes before each run but the first, so none trails after the last one,
            // which JSON would not allow.
            out += std::string(i ? "," : "") + "\n    {\"title\": " + jsonString(r.title)
                + ", \"package\": " + jsonString(r.package) + ", \"time\": " + std::to_string(r.time)
                + ", \"added\": " + jsonList(shownAll(r.added)) + ", \"replaced\": " + jsonList(shownAll(r.replaced))
                + ", \"recordBytes\": " + std::to_string(r.bytes) + ", \"stale\": " + (stale[i] ? "true" : "false") + "}";
        }
        // With no runs the bracket closes on the same line, giving "runs": [], and otherwise it
        // gets a line of its own.
        out += std::string(records.empty() ? "" : "\n  ") + "]\n}\n";
        std::fputs(out.c_str(), stdout);
        return 0;
    }
    if (records.empty())
        std::printf("no recorded runs in %s\n", target.c_str());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const tovrane::UndoRecord& r = records[i];
        std::printf("%s: %zu added, %zu replaced, record %s%s\n", runName(r).c_str(), r.added.size(), r.replaced.size(),
                    readableSize(r.bytes).c_str(), stale[i] ? "; stale: the target was replaced or restored since" : "");
    }
    // The hint appears only when at least one run is stale, since forget would otherwise have
    // nothing to delete.
    if (std::count(stale.begin(), stale.end(), true) > 0)
        std::printf("stale records no longer match the target: \"mpqtovrane-pack forget --target %s\" deletes them\n",
                    target.c_str());
    return 0;
}

int forget(const Arguments& args)
{
    noPositional(args, "forget");
    const std::string target = existingTarget(args);
    // The engine decides which records are stale and returns those it dropped, so the lines
    // printed below tell what was done, not what was planned.
    const std::vector<tovrane::UndoRecord> forgotten = tovrane::forgetStaleRecords(target);
    if (forgotten.empty())
        std::printf("no stale records in %s\n", target.c_str());
    for (const tovrane::UndoRecord& r : forgotten)
        std::printf("forgot %s\n", runName(r).c_str());
    return 0;
}

void printConflicts(const std::string& target, const std::vector<tovrane::PlannedEntry>& plan)
{
    // Maps an archive key to the run that installed it. The pointers lead into records, so that
    // vector must not grow or be reordered while the map is in use. emplace() keeps the first
    // value for a key: if runs 0 and 2 both installed a name, run 0, the newer, stays.
    std::map<std::string, const tovrane::UndoRecord*> installedBy;
    const std::vector<tovrane::UndoRecord> records = tovrane::readRecords(target);
    const std::vector<bool> stale = tovrane::staleRecords(target, records);
    // Newest first: the newest run that installed a name is the one named.
    // A stale run's entries are no longer in the target.
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!stale[i])
            for (const tovrane::RecordedEntry& e : records[i].installed)
                installedBy.emplace(tovrane::archiveKey(e.name), &records[i]);
    std::size_t conflicts = 0;
    for (const tovrane::PlannedEntry& e : plan) {
        // Both sides go through archiveKey(), so that names are matched by key and not by their
        // spelling. The locale is not part of the lookup: a planned entry conflicts with a
        // recorded one of the same name in another language.
        const auto it = installedBy.find(tovrane::archiveKey(e.name));
        if (it == installedBy.end())
            continue;
        std::printf("conflict %s, installed by %s\n", tovrane::visibleText(e.name).c_str(), runName(*it->second).c_str());
        ++conflicts;
    }
    if (conflicts > 0)
        std::printf("%zu entries were installed by an earlier recorded run\n", conflicts);
}
