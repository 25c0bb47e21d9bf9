/*
 * Carries out the list, info and extract commands, and holds their help texts and that of verify.
 * list and info open the archive, gather its facts and print them either as JSON for programs or
 * as aligned text for people; extract fills in a request, hands it over and reports the outcome.
 * Names and reasons pass through jsonString or visibleText according to where they are printed.
 * Wrong arguments raise UsageError, and the number returned is 0, or 1 when an extraction was not
 * complete.
 */
#include "ArchiveCommands.h"

#include "AnyArchive.h"
#include "AppendWriter.h"
#include "ArchiveFacts.h"
#include "ChangeChoice.h"
#include "CopyAndRename.h"
#include "EntryFacts.h"
#include "EntryVerifier.h"
#include "Extraction.h"
#include "Json.h"
#include "Locales.h"
#include "PackageCheck.h"
#include "Progress.h"
#include "RunPlan.h"
#include "Startup.h"
#include "Text.h"
#include "storm.h"

#include <cstdio>
#include <string>
#include <vector>

// The usage texts share one layout: the synopsis is indented by two spaces and the explanation by
// six. Adjacent literals join with nothing between them, so each line carries its own line break.
const char* const ListUsage = "  list ARCHIVE [--json] [--all]\n"
                              "      For a patch package, lists the entries a run of it installs, with their\n"
                              "      sizes in bytes. For any other archive, or with --all, lists every entry:\n"
                              "      its size, stored size, compression, language, name and flags.\n";
const char* const ExtractUsage =
    "  extract ARCHIVE [NAME...] -o|--output FOLDER [--locale ID]\n"
    "      Writes every named entry of ARCHIVE (or only the NAMEs) as a file under\n"
    "      FOLDER, \"\\\" becoming folders. Names that would reach outside FOLDER are\n"
    "      refused; entries the archive lists no name for are skipped. Of a name held\n"
    "      in several languages, the copy of ID (--locale 0x407) or else the neutral one.\n";
const char* const InfoUsage = "  info ARCHIVE [--json]\n"
                              "      Describes ARCHIVE: its format, header, tables, list file, attributes,\n"
                              "      signature, the compression a run would give new entries, and how a run\n"
                              "      would change it as a target, or why it would refuse it.\n";
const char* const VerifyUsage = "  verify ARCHIVE [--json]\n"
                                "      Reads every entry and holds it to the sector checksums, the CRC32 and the\n"
                                "      MD5 the archive keeps, and checks its signature; names each entry that\n"
                                "      fails and says what it could not check. Exit code 1 when anything fails.\n";

namespace {

const char* yesNo(bool value)
{
    // These are the bare JSON words, put into the output without quotes.
    return value ? "true" : "false";
}

std::string onePositional(const Arguments& args, const char* command)
{
    // When the count is wrong but not zero there are at least two arguments, so positional[1]
    // exists, and it is the first one too many that the message names.
    if (args.positional.size() != 1)
        throw UsageError(args.positional.empty()
                             ? "missing ARCHIVE"
                             : std::string(command) + " takes one ARCHIVE, not " + args.positional[1]);
    return args.positional[0];
}

// An entry as the commands name it: its name, or its row where it has none.
std::string entryName(const std::string& name, std::uint32_t row)
{
    return name.empty() ? "unnamed entry " + std::to_string(row) : name;
}

std::string languageOf(std::uint16_t locale)
{
    // 0 marks the neutral copy and is not looked up as a language. The JSON listing does not use
    // this: it gives null for the language there.
    return locale ? tovrane::localeName(locale) : "neutral";
}

std::string joined(const std::vector<std::string>& items, const char* separator)
{
    std::string out;
    // The separator goes in front of an item once out holds something, so none is left at the end:
    // "a" and "b" with ", " give "a, b", and an empty list gives an empty string.
    for (const std::string& item : items)
        out += (out.empty() ? "" : separator) + item;
    return out;
}

int listPackage(const std::string& package, bool json)
{
    // The settings are read first because the image they name tells packageEntries what to list.
    // Both work from the path, not from the handle that list holds open.
    const std::vector<tovrane::PlannedEntry> entries = tovrane::packageEntries(
        package, tovrane::readPackageSettings(package).image);
    std::uint64_t bytes = 0;
    for (const tovrane::PlannedEntry& e : entries)
        bytes += e.size;
    if (json) {
        std::string out = "{\n  \"entries\": [";
        // The separator is written before each entry, with a comma from the second on. An empty
        // package skips the line break before the bracket as well, and so gives "entries": [].
        for (std::size_t i = 0; i < entries.size(); ++i)
            out += std::string(i ? ",\n    " : "\n    ") + "{\"name\": " + jsonString(entries[i].name)
                + ", \"size\": " + std::to_string(entries[i].size) + "}";
        out += std::string(entries.empty() ? "" : "\n  ") + "],\n  \"count\": " + std::to_string(entries.size())
            + ",\n  \"bytes\": " + std::to_string(bytes) + "\n}\n";
        std::fputs(out.c_str(), stdout);
        return 0;
    }
    // The sizes are right-aligned in 12 columns. Names come from the package, so they go through
    // visibleText before they reach the terminal.
    for (const tovrane::PlannedEntry& e : entries)
        std::printf("%12llu  %s\n", static_cast<unsigned long long>(e.size), tovrane::visibleText(e.name).c_str());
    std::printf("total: %zu entries, %s\n", entries.size(), mib(bytes).c_str());
    return 0;
}

int listArchive(const tovrane::ArchiveHandle& archive, bool json)
{
    std::vector<sfmpq::EntryFacts> entries;
    sfmpq::MpqEntryFacts(archive.get(), entries);
    std::uint64_t bytes = 0, stored = 0;
    std::size_t unnamed = 0;
    // The totals are gathered before either form is printed, as both end with them. Adding the
    // bool from empty() counts 1 for each entry without a name.
    for (const sfmpq::EntryFacts& e : entries) {
        bytes += e.size;
        stored += e.storedSize;
        unnamed += e.name.empty();
    }
    if (json) {
        std::string out = "{\n  \"entries\": [";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // index is the entry's block row, not its place in this list. A missing name and the
            // neutral language become null, so a program can tell them from real text; the number
            // in locale is given in either case.
            const sfmpq::EntryFacts& e = entries[i];
            out += std::string(i ? ",\n    " : "\n    ") + "{\"index\": " + std::to_string(e.row)
                + ", \"name\": " + jsonOrNull(!e.name.empty(), e.name) + ", \"offset\": " + std::to_string(e.offset)
                + ", \"size\": " + std::to_string(e.size) + ", \"compressedSize\": " + std::to_string(e.storedSize)
                + ", \"compression\": " + jsonString(sfmpq::compressionText(e))
                + ", \"locale\": " + std::to_string(e.locale)
                + ", \"language\": " + jsonOrNull(e.locale != 0, tovrane::localeName(e.locale))
                + ", \"flags\": " + jsonList(sfmpq::flagNames(e.flags)) + ", \"reached\": " + yesNo(e.reached) + "}";
        }
        out += std::string(entries.empty() ? "" : "\n  ") + "],\n  \"count\": " + std::to_string(entries.size())
            + ",\n  \"unnamed\": " + std::to_string(unnamed) + ",\n  \"bytes\": " + std::to_string(bytes)
            + ",\n  \"compressedBytes\": " + std::to_string(stored) + "\n}\n";
        std::fputs(out.c_str(), stdout);
        return 0;
    }
    std::printf("%12s %12s  %-20s  %-14s  %s\n", "size", "stored", "compression", "language", "name (flags)");
    for (const sfmpq::EntryFacts& e : entries) {
        std::vector<std::string> flags = sfmpq::flagNames(e.flags);
        // In the text form an unreachable entry is shown as one more flag, while the JSON has a
        // field of its own for it. It is added to this local list only, so the entry's facts stay
        // as they were.
        if (!e.reached)
            flags.emplace_back("no name reaches it");
        // The strings behind these c_str() calls are temporaries that live until the whole printf
        // call is done. Taking one of the pointers into a variable beforehand would leave it
        // dangling.
        std::printf("%12lu %12lu  %-20s  %-14s  %s%s\n", static_cast<unsigned long>(e.size),
                    static_cast<unsigned long>(e.storedSize), sfmpq::compressionText(e).c_str(),
                    languageOf(e.locale).c_str(), tovrane::visibleText(entryName(e.name, e.row)).c_str(),
                    flags.empty() ? "" : (" (" + joined(flags, ", ") + ")").c_str());
    }
    std::printf("total: %zu entries (%zu unnamed), %s, %s stored\n", entries.size(), unnamed, mib(bytes).c_str(),
                mib(stored).c_str());
    return 0;
}

// What a run would do with the archive as its target, in the run's own
// decisions, for a change of one small entry.
struct TargetWay {
    // Points at a string literal, so it needs no owner. info puts it into the JSON as it stands
    // and compares it with "copy" for the text form.
    const char* kind; // "in place", "copy" or "refused"
    std::string why;
};

TargetWay targetWay(const std::string& path, const tovrane::ArchiveHandle& view,
                    const tovrane::CompressionChoice& compression, std::uint64_t size)
{
    // The checks run from the strongest answer to the weakest: a refusal of the archive as a
    // target ends the matter, then comes whether it can be appended to, and last whether it is
    // large enough to change in place.
    if (const std::string refusal = sfmpq::MpqDescribeRefusal(path.c_str(), sfmpq::MOAU_OPEN_EXISTING); !refusal.empty())
        return {"refused", refusal};
    const bool appendable = tovrane::appendableChange(path, 1, 0, compression.method, view.get());
    if (!appendable) {
        // Without appending, the library has to write a copy, so its own refusal is asked for
        // before a copy is promised.
        if (const std::string why = tovrane::CopyAndRename::libraryRefusal(path); !why.empty())
            return {"refused", why};
        // Asked with the same 1 and 0 as appendableChange above, so that the reason given belongs
        // to the same change.
        std::string why = tovrane::AppendWriter::unsuitable(path, 1, 0);
        // The append writer may have no objection of its own although appending was ruled out. The
        // reason then lies in the chosen compression or, failing that, in the unused space or the
        // attributes.
        if (why.empty())
            why = compression.method == tovrane::Compression::None
                ? "entries stored without compression"
                : "a quarter of it or more is unused space, which a compaction reclaims, or its attributes are "
                  "of a kind it does not carry over";
        return {"copy",
                "written by the archive library on a copy, as the tool's own writer does not take it (" + why + ")"};
    }
    // Taken from a default ChangeOptions, so the limit reported here follows the default there and
    // is not a second number to keep in step. An archive of exactly this size is changed in place;
    // one byte less makes it a copy.
    const std::uint64_t inPlaceFrom = tovrane::ChangeOptions{}.inPlaceFrom;
    if (size < inPlaceFrom)
        return {"copy",
                "appended to on a copy, as it is smaller than " + mib(inPlaceFrom)
                    + ", which costs less to copy than to change in place"};
    return {"in place", "the new entries are appended and the header switched to them, with a journal beside it"};
}

const char* placeName(sfmpq::HeaderPlace place)
{
    // These words go into info's JSON as they are, so changing one changes what programs read.
    // There is no default case, which lets a compiler that checks enum switches point out a place
    // added later; the return below serves a value outside the enum.
    switch (place) {
    case sfmpq::HeaderPlace::Start: return "start";
    case sfmpq::HeaderPlace::AfterUserData: return "userData";
    case sfmpq::HeaderPlace::AfterMapHeader: return "mapHeader";
    case sfmpq::HeaderPlace::AfterOtherBytes: return "other";
    }
    return "other";
}

std::string placeText(const sfmpq::ArchiveFacts& f)
{
    // The offset is in decimal: a header at 512 behind user data reads "at 512, after user data".
    // At the start of the file the number would say nothing, so it is left out.
    const std::string at = "at " + std::to_string(f.headerOffset);
    switch (f.place) {
    case sfmpq::HeaderPlace::Start: return "at the start of the file";
    case sfmpq::HeaderPlace::AfterUserData: return at + ", after user data";
    case sfmpq::HeaderPlace::AfterMapHeader: return at + ", after a WarCraft III map header";
    case sfmpq::HeaderPlace::AfterOtherBytes: return at + ", after other bytes";
    }
    return at;
}

const char* signatureName(sfmpq::SignatureKind kind)
{
    // Any kind other than weak or strong reads as "none", in the text and in the JSON alike.
    return kind == sfmpq::SignatureKind::Weak ? "weak" : kind == sfmpq::SignatureKind::Strong ? "strong" : "none";
}

} // namespace

int list(const Arguments& args)
{
    const std::string path = onePositional(args, "list");
    const bool json = args.flag("--json");
    // A package lists what a run of it installs, as the window would: that
    // is what its author asks of it, unless every entry is asked for.
    const tovrane::ArchiveHandle archive = tovrane::openAnyArchive(path);
    // The settings entry is what marks a package. It is looked for in its neutral copy, and with
    // --all not at all, so that a package can be listed like any other archive.
    if (!args.flag("--all") && tovrane::StormFileExists(archive.get(), tovrane::SettingsEntry))
        return listPackage(path, json);
    return listArchive(archive, json);
}

int info(const Arguments& args)
{
    const std::string path = onePositional(args, "info");
    const tovrane::ArchiveHandle archive = tovrane::openAnyArchive(path);
    sfmpq::ArchiveFacts f;
    // The archive opened a moment ago, so facts that can no longer be had are reported as a change
    // made in between.
    if (!sfmpq::MpqArchiveFacts(archive.get(), f))
        throw tovrane::EArchiveUnopened(path, "it changed while it was read");
    const tovrane::CompressionChoice compression = tovrane::chooseCompression(path, std::nullopt, "", archive.get());
    // Needs both results above: the file size decides between changing in place and copying, and
    // the compression method has a say in whether entries can be appended.
    const TargetWay way = targetWay(path, archive, compression, f.fileSize);
    if (args.flag("--json")) {
        // Each value is already JSON text: strings have gone through jsonString, numbers and
        // booleans stand bare. The loop below adds quotes to the names only, so a new text field
        // must be quoted here. A vector keeps the fields in the order written.
        const std::vector<std::pair<const char*, std::string>> fields = {
            {"format", std::to_string(f.format)},
            {"headerOffset", std::to_string(f.headerOffset)},
            {"header", jsonString(placeName(f.place))},
            {"fileSize", std::to_string(f.fileSize)},
            {"sectorSize", std::to_string(f.sectorSize)},
            {"hashSlots", std::to_string(f.hashSlots)},
            {"hashSlotsUsed", std::to_string(f.slotsInUse)},
            {"hashSlotsDeleted", std::to_string(f.slotsDeleted)},
            {"blockRows", std::to_string(f.blockRows)},
            {"blockRowsUsed", std::to_string(f.rowsInUse)},
            {"unreachedRows", std::to_string(f.unreachedRows)},
            {"hashedTables", yesNo(f.hashedTables)},
            {"listFile", yesNo(f.listFile)},
            {"attributes", yesNo(f.attributes)},
            {"signature", jsonString(signatureName(f.signature))},
            {"unusedBytes", std::to_string(f.unusedBytes)},
            {"compression", jsonString(tovrane::compressionName(compression.method))},
            {"compressionReason", jsonString(compression.why)},
            {"change", jsonString(way.kind)},
            {"changeReason", jsonString(way.why)},
        };
        std::string out = "{\n";
        for (std::size_t i = 0; i < fields.size(); ++i)
            out += std::string("  \"") + fields[i].first + "\": " + fields[i].second
                + (i + 1 < fields.size() ? ",\n" : "\n");
        std::fputs((out + "}\n").c_str(), stdout);
        return 0;
    }
    // Every value passes through visibleText here, so the calls below need not do it themselves.
    // Labels are padded to 15 columns, which keeps the values aligned as long as no label is
    // longer.
    const auto line = [](const char* what, const std::string& value) {
        std::printf("%-15s %s\n", what, tovrane::visibleText(value).c_str());
    };
    line("format:", std::to_string(f.format));
    line("header:", placeText(f));
    line("file size:", std::to_string(f.fileSize) + " bytes");
    line("sector size:", std::to_string(f.sectorSize) + " bytes");
    line("hash table:",
         std::to_string(f.hashSlots) + " slots, " + std::to_string(f.slotsInUse) + " in use, "
             + std::to_string(f.slotsDeleted) + " deleted");
    // Unreached rows are mentioned only when there are some, and the HET and BET line likewise
    // appears only when those tables exist. The JSON form has both fields in every case.
    line("block table:",
         std::to_string(f.blockRows) + " rows, " + std::to_string(f.rowsInUse) + " in use"
             + (f.unreachedRows ? ", " + std::to_string(f.unreachedRows) + " that no name reaches" : ""));
    if (f.hashedTables)
        line("HET and BET:", "present");
    line("list file:", f.listFile ? "present" : "missing");
    line("attributes:", f.attributes ? "present" : "missing");
    line("signature:", signatureName(f.signature));
    line("unused space:", std::to_string(f.unusedBytes) + " bytes");
    line("compression:", tovrane::compressionName(compression.method) + " (" + compression.why + ")");
    // Made a std::string so that == compares the text; on the bare pointer it would compare
    // addresses.
    const std::string kind = way.kind;
    line("as a target:", (kind == "copy" ? "through a copy" : kind) + ": " + way.why);
    return 0;
}

int extract(const Arguments& args)
{
    if (args.positional.empty())
        throw UsageError("missing ARCHIVE");
    tovrane::ExtractRequest request;
    request.archive = args.positional[0];
    // The names are whatever follows the archive. With the archive alone the list is empty, which
    // asks for every named entry.
    request.names.assign(args.positional.begin() + 1, args.positional.end());
    request.folder = args.option("--output", "FOLDER");
    if (const std::optional<std::string> locale = args.last("--locale")) {
        try {
            // Without --locale the request keeps its own default. A value that cannot be parsed is
            // turned into a UsageError, so it is reported as a mistake in the command and not as a
            // failure of the archive.
            request.locale = tovrane::parseLocale(*locale);
        } catch (const tovrane::Exception&) {
            throw UsageError("--locale " + *locale + ": write a language's number, such as 0x407");
        }
    }
    request.beforeEntry = stopIfAsked;
    tovrane::ExtractOutcome outcome;
    {
        // Lives for the extraction only: the block ends before anything is reported. outcome is
        // declared outside it because the reports below need it.
        const StopOnSignal stopOnSignal;
        outcome = tovrane::extractEntries(request);
    }
    // Refused, failed and missing names go to stderr, while the notes on languages, skipped
    // entries and the total go to stdout, so the problems can be split off. Both names and reasons
    // are made visible first.
    for (const tovrane::NameAndWhy& r : outcome.refused)
        std::fprintf(stderr, "mpqtovrane-pack: refused %s: %s\n", tovrane::visibleText(r.name).c_str(),
                     tovrane::visibleText(r.why).c_str());
    for (const tovrane::NameAndWhy& r : outcome.failed)
        std::fprintf(stderr, "mpqtovrane-pack: failed %s: %s\n", tovrane::visibleText(r.name).c_str(),
                     tovrane::visibleText(r.why).c_str());
    for (const std::string& name : outcome.missing)
        std::fprintf(stderr, "mpqtovrane-pack: not in the archive: %s\n", tovrane::visibleText(name).c_str());
    // A note, not an error: the copy named first was extracted, and the others are listed so that
    // the user can ask for one with --locale. A neutral copy among them reads "neutral".
    for (const tovrane::ExtractOutcome::OtherCopies& copies : outcome.otherCopies) {
        std::vector<std::string> languages;
        for (std::uint16_t l : copies.others)
            languages.push_back(languageOf(l));
        std::printf("%s: extracted the %s copy; also held for %s\n", tovrane::visibleText(copies.name).c_str(),
                    languageOf(copies.chosen).c_str(), joined(languages, ", ").c_str());
    }
    if (!outcome.unnamed.empty())
        std::printf("skipped %zu unnamed %s, which the archive lists no name for\n", outcome.unnamed.size(),
                    outcome.unnamed.size() == 1 ? "entry" : "entries");
    // Printed even when some entries failed, so the user sees how much was written; 1 gives
    // "entry", and 0 gives "entries" like any larger count.
    std::printf("extracted %zu %s, %s, into %s\n", outcome.extracted, outcome.extracted == 1 ? "entry" : "entries",
                mib(outcome.bytes).c_str(), request.folder.c_str());
    // Whether the problems listed above make the run a failure is left to complete(), so the rule
    // has one home.
    return outcome.complete() ? 0 : 1;
}
