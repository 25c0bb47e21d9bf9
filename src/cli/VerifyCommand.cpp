// verify: every entry read whole and held to what the archive keeps to
// check it by.

#include "AnyArchive.h"
#include "ArchiveCommands.h"
#include "EntryVerifier.h"
#include "Json.h"
#include "Locales.h"
#include "Text.h"

#include <cstdio>
#include <string>

namespace {

// An entry without a name is shown by its row, for example "unnamed entry 12", so it can still be
// found in the JSON output, where the same number is the index.
std::string shownName(const sfmpq::EntryVerdict& v)
{
    const std::string name = v.name.empty() ? "unnamed entry " + std::to_string(v.row) : v.name;
    return v.locale ? name + " (" + tovrane::localeName(v.locale) + ")" : name;
}

// The switch has no default, which lets a compiler warn when a new SignatureCheck value is not
// handled. The return after it serves values outside the enumeration.
const char* signatureText(sfmpq::SignatureCheck check)
{
    switch (check) {
    case sfmpq::SignatureCheck::None: return "none";
    case sfmpq::SignatureCheck::WeakHolds: return "weak, holds";
    case sfmpq::SignatureCheck::WeakBroken: return "weak, does not hold: the archive was changed since it was signed";
    case sfmpq::SignatureCheck::StrongHolds: return "strong, holds";
    case sfmpq::SignatureCheck::StrongBroken:
        return "strong, does not hold: the archive was changed since, or its maker's key is not one the "
               "archive library knows";
    case sfmpq::SignatureCheck::Unchecked: return "present, but it could not be checked";
    }
    return "none";
}

// Only a signature that was checked and found broken counts against the archive. A missing one or
// one that could not be checked does not, though signatureText() still reports it.
bool signatureFails(sfmpq::SignatureCheck check)
{
    return check == sfmpq::SignatureCheck::WeakBroken || check == sfmpq::SignatureCheck::StrongBroken;
}

} // namespace

// Has the archive library judge every entry first, then counts the verdicts once and prints them
// either as JSON or as text. Both forms use the same counters and the same fails value, so they
// agree on the verdict and on the exit code, which is 1 for a failure and 0 otherwise.
int verify(const Arguments& args)
{
    if (args.positional.size() != 1)
        throw UsageError(args.positional.empty() ? "missing ARCHIVE"
                                                 : "verify takes one ARCHIVE, not " + args.positional[1]);
    const std::string path = args.positional[0];
    const tovrane::ArchiveHandle archive = tovrane::openAnyArchive(path);
    sfmpq::Verification result;
    // Verifying writes nothing, so Ctrl-C may end it anywhere.
    if (!sfmpq::MpqVerifyArchive(archive.get(), result))
        throw tovrane::EArchiveUnopened(path, "it changed while it was read");
    std::size_t failed = 0, unread = 0, bySectors = 0, byCrc = 0, byMd5 = 0, byNothing = 0, sectorsUnread = 0, lossy = 0;
    for (const sfmpq::EntryVerdict& v : result.entries) {
        // Each condition adds 1 when true. The counters overlap: an entry checked by both CRC32
        // and MD5 counts in both, so their sum can exceed the number of entries.
        failed += !v.failure.empty();
        unread += !v.unread.empty();
        bySectors += v.sectorChecksums;
        sectorsUnread += v.sectorChecksumsUnread;
        lossy += v.lossy;
        byCrc += v.crc32;
        byMd5 += v.md5;
        // Counts the entries that read without trouble but had no check to pass. Lossy ones are
        // left out because they have a line of their own below.
        byNothing += v.failure.empty() && v.unread.empty() && !v.sectorChecksums && !v.crc32 && !v.md5 && !v.lossy;
    }
    // Entries that could not be read do not make the archive fail. They are listed and counted
    // apart, so a verdict of "holds" can stand beside an unread count above 0.
    const bool fails = failed > 0 || signatureFails(result.signature);
    if (args.flag("--json")) {
        std::string out = "{\n  \"entries\": [";
        for (std::size_t i = 0; i < result.entries.size(); ++i) {
            const sfmpq::EntryVerdict& v = result.entries[i];
            // An entry without a name gets null, not the made-up "unnamed entry" text, so a
            // program reading this can tell the two apart.
            out += std::string(i ? ",\n    " : "\n    ") + "{\"index\": " + std::to_string(v.row) + ", \"name\": "
                + jsonOrNull(!v.name.empty(), v.name) + ", \"locale\": " + std::to_string(v.locale) + ", \"size\": "
                + std::to_string(v.size) + ", \"sectorChecksums\": " + (v.sectorChecksums ? "true" : "false")
                + ", \"crc32\": " + (v.crc32 ? "true" : "false") + ", \"md5\": " + (v.md5 ? "true" : "false")
                + ", \"sectorChecksumsUnread\": " + (v.sectorChecksumsUnread ? "true" : "false") + ", \"lossy\": "
                + (v.lossy ? "true" : "false") + ", \"failure\": " + jsonOrNull(!v.failure.empty(), v.failure)
                + ", \"unread\": " + jsonOrNull(!v.unread.empty(), v.unread) + "}";
        }
        // "uncheckable" is byNothing. The closing bracket moves to its own line only when entries
        // were written, so an empty archive gives "entries": [].
        out += std::string(result.entries.empty() ? "" : "\n  ") + "],\n  \"failed\": " + std::to_string(failed)
            + ",\n  \"unread\": " + std::to_string(unread) + ",\n  \"uncheckable\": " + std::to_string(byNothing)
            + ",\n  \"attributes\": " + (result.attributes ? "true" : "false")
            + ",\n  \"attributesProblem\": " + jsonOrNull(!result.attributesProblem.empty(), result.attributesProblem)
            + ",\n  \"signature\": " + jsonString(signatureText(result.signature))
            + ",\n  \"verified\": " + (fails ? "false" : "true") + "\n}\n";
        std::fputs(out.c_str(), stdout);
        return fails ? 1 : 0;
    }
    // Only entries with a problem get a line, and a failure takes precedence over an unread note.
    for (const sfmpq::EntryVerdict& v : result.entries) {
        if (!v.failure.empty())
            std::printf("fails     %s: %s\n", tovrane::visibleText(shownName(v)).c_str(), v.failure.c_str());
        else if (!v.unread.empty())
            std::printf("not read  %s: %s\n", tovrane::visibleText(shownName(v)).c_str(), v.unread.c_str());
    }
    // With 10 entries, 1 failed and 2 unread, this prints 7 of 10. The subtraction counts on no
    // entry having both a failure and an unread note, as it would be taken off twice.
    std::printf("read: %zu of %zu entries whole\n", result.entries.size() - failed - unread, result.entries.size());
    std::printf("checked: %zu by sector checksums, %zu by CRC32, %zu by MD5\n", bySectors, byCrc, byMd5);
    // This line and the two after it appear only when their count is above 0, and each picks
    // singular or plural wording by that count.
    if (byNothing)
        std::printf("not checked: %zu %s nothing to check %s by but that %s whole\n", byNothing,
                    byNothing == 1 ? "entry has" : "entries have", byNothing == 1 ? "it" : "them",
                    byNothing == 1 ? "it reads" : "they read");
    if (lossy)
        std::printf("not checked: %zu %s stored with ADPCM, which loses detail: the attributes describe the sound "
                    "before it was compressed\n",
                    lossy, lossy == 1 ? "sound is" : "sounds are");
    if (sectorsUnread)
        std::printf("not checked: %zu %s flagged with sector checksums that the archive library cannot read\n",
                    sectorsUnread, sectorsUnread == 1 ? "entry is" : "entries are");
    // Missing attributes explain why CRC32 and MD5 counts are 0. A problem is reported only when
    // attributes are there at all.
    if (!result.attributes)
        std::printf("attributes: missing, so no CRC32 or MD5 to check entries by\n");
    else if (!result.attributesProblem.empty())
        std::printf("attributes: present, but %s\n", result.attributesProblem.c_str());
    std::printf("signature: %s\n", signatureText(result.signature));
    // The number is that of failed entries alone, so it is 0 when only the signature is broken;
    // the signature line above then gives the reason.
    if (fails)
        std::printf("verdict: fails (%zu %s)\n", failed, failed == 1 ? "entry" : "entries");
    else
        std::printf("verdict: holds\n");
    return fails ? 1 : 0;
}
