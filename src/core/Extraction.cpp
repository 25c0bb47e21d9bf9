/*
 * Writes entries of an archive out as files and reports what became of them. extractEntries groups
 * the listed entries by archiveKey, settles which keys to extract, then takes them one at a time:
 * it picks a language copy, checks the name, has folderFor make the folders and writeEntry write
 * the file. Trouble with a single entry goes into the outcome and the loop moves on, while an
 * unusable target folder raises an exception before the first entry is written.
 */
#include "Extraction.h"

#include "AnyArchive.h"
#include "EntryFacts.h"
#include "ExtractNames.h"
#include "File.h"
#include "FileSystem.h"
#include "Process.h"
#include "Text.h"
#include "Verification.h"

#include <cerrno>
#include <map>
#include <set>
#include <system_error>

namespace tovrane {

namespace {

using platform::FileKind;

// One language's copy of an entry. The name keeps the spelling to open it by, since the map key is
// only for comparing.
struct Copy {
    std::string name;
    std::uint16_t locale = 0;
};

// Makes each folder of parts but the last under folder, following no link;
// the folder the file goes in, or why not.
std::string folderFor(const std::string& folder, const std::vector<std::string>& parts, std::string& why)
{
    std::string at = folder;
    // Goes down one level at a time, so each folder is checked before anything is made inside it.
    // A name with a single part skips the loop and goes straight into folder.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        at = platform::joinedPath(at, parts[i]);
        const platform::FileStatus st = platform::statusOf(at, false);
        if (st.kind == FileKind::Missing) {
            std::error_code error;
            // create_directory also returns false, with no error set, when the folder has appeared
            // since the status check; only false together with an error is a failure.
            if (!std::filesystem::create_directory(platform::fsPath(at), error) && error) {
                why = "the folder " + at + " cannot be made: " + platform::errorCause(error.value());
                return {};
            }
        } else if (st.kind == FileKind::Link) {
            why = at + " is a link, and extraction follows none";
            return {};
        } else if (st.kind != FileKind::Folder) {
            why = at + " is a file, not a folder";
            return {};
        }
    }
    return at;
}

// A new file in folder that no one else's name can be: made, never opened
// through a link.
platform::File temporaryIn(const std::string& folder, std::string& path)
{
    static unsigned counter = 0;
    // A name already in use moves on to the next number. Any other error comes back as an unopened
    // file, whose openError the caller reports.
    for (;;) {
        path = platform::joinedPath(
            folder, ".mpqtovrane-extract-" + std::to_string(platform::processId()) + "-" + std::to_string(++counter));
        platform::File file(path, platform::File::Mode::CreateNew, platform::File::Links::Refuse);
        if (file.isOpen() || file.openError() != EEXIST)
            return file;
    }
}

// Why the entry could not be written to path; empty once it is there.
std::string writeEntry(sfmpq::MPQHANDLE archive, const Copy& copy, const std::string& folder,
                       const std::string& fileName, std::uint64_t& bytes)
{
    sfmpq::MPQFILE entry = 0;
    if (!sfmpq::MpqOpenEntryInLocale(archive, copy.name.c_str(), copy.locale, &entry))
        return "the archive library cannot open it";
    // Closes the entry on every way out below, the early returns included.
    struct Closer {
        sfmpq::MPQFILE entry;
        ~Closer() { sfmpq::SFileCloseFile(entry); }
    } closer{entry};
    const std::string target = platform::joinedPath(folder, fileName);
    if (platform::statusOf(target, false).kind == FileKind::Folder)
        return "a folder stands at " + target;
    std::string temporary;
    platform::File file = temporaryIn(folder, temporary);
    if (!file.isOpen())
        return "cannot create a file in " + folder + ": " + platform::errorCause(file.openError());
    // An entry of size 0 skips the read loop and still becomes an empty file.
    const std::uint32_t size = sfmpq::SFileGetFileSize(entry, nullptr);
    std::vector<char> buffer(1u << 16);
    const platform::ReadFailures failures;
    std::string why;
    // Asks for at most 64 KB a round: 150000 bytes are asked for as 65536, 65536 and 18928 when
    // each read is filled. A shorter read is accepted and the next one goes on from there, but a
    // read of no bytes has to count as a failure, or done would never advance.
    for (std::uint64_t done = 0; done < size && why.empty();) {
        std::uint32_t got = 0;
        const auto ask = static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer.size(), size - done));
        if (!sfmpq::SFileReadFile(entry, buffer.data(), ask, &got, nullptr) || got == 0) {
            why = failures.error() ? "the archive cannot be read: " + failures.cause()
                                   : "its data is damaged: it does not read back whole";
        } else if (const int error = file.writeAt(done, buffer.data(), got)) {
            why = "cannot write " + temporary + ": " + platform::errorCause(error);
        }
        done += got;
    }
    // Closing can still report a failed write, so it comes before the renaming; until replaceFile
    // runs, whatever stood at target is untouched.
    if (why.empty())
        if (const int error = file.close())
            why = "cannot write " + temporary + ": " + platform::errorCause(error);
    if (why.empty())
        if (const int error = platform::replaceFile(temporary, target))
            why = "cannot name it " + target + ": " + platform::errorCause(error);
    if (!why.empty()) {
        file.close();
        platform::removeFile(temporary);
        return why;
    }
    bytes += size;
    return {};
}

// Makes missing parent folders too. It runs after the archive has been opened, so an archive that
// does not open leaves no new folder behind.
void prepareFolder(const std::string& folder)
{
    const platform::FileStatus st = platform::statusOf(folder);
    if (st.kind == FileKind::Missing) {
        std::error_code error;
        std::filesystem::create_directories(platform::fsPath(folder), error);
        if (error)
            throw EExtractFolder(folder, platform::errorCause(error.value()));
    } else if (st.kind != FileKind::Folder) {
        throw EExtractFolder(folder, "it is not a folder");
    }
}

} // namespace

ExtractOutcome extractEntries(const ExtractRequest& request)
{
    const ArchiveHandle archive = openAnyArchive(request.archive);
    std::vector<sfmpq::EntryFacts> entries;
    sfmpq::MpqEntryFacts(archive.get(), entries);
    ExtractOutcome outcome;
    // Each name once, by the archive's rule that letter case does not
    // count, with every language it is held in.
    std::vector<std::string> order;
    std::map<std::string, std::vector<Copy>> copies;
    for (const sfmpq::EntryFacts& e : entries) {
        if (e.name.empty()) {
            // Rows without a name are reported only when everything was asked for; a request by
            // name does not concern them.
            if (request.names.empty())
                outcome.unnamed.push_back(e.row);
            continue;
        }
        // The first copy of a key puts the key in order, so order follows the archive's listing
        // and holds each key once.
        std::vector<Copy>& held = copies[archiveKey(e.name)];
        if (held.empty())
            order.push_back(archiveKey(e.name));
        held.push_back({e.name, e.locale});
    }
    if (!request.names.empty()) {
        // The request's own order replaces the listing's; copies stays, to look the names up in.
        order.clear();
        for (const std::string& name : request.names) {
            const std::string key = archiveKey(name);
            if (copies.count(key)) {
                order.push_back(key);
                continue;
            }
            // An entry the list does not name opens by its name all the same.
            sfmpq::MPQFILE file = 0;
            // Tries the requested language first and the neutral one second, and locale records
            // which of them opened. The copy stored under key lets a repeat of the same name be
            // found by the lookup above.
            const std::uint16_t locale = sfmpq::MpqOpenEntryInLocale(archive.get(), name.c_str(), request.locale, &file)
                ? request.locale
                : 0;
            if (file || sfmpq::MpqOpenEntryInLocale(archive.get(), name.c_str(), 0, &file)) {
                sfmpq::SFileCloseFile(file);
                copies[key] = {{name, locale}};
                order.push_back(key);
            } else {
                outcome.missing.push_back(name);
            }
        }
    }
    prepareFolder(request.folder);
    // written holds the keys already dealt with, so a name asked for twice is extracted once;
    // taken holds the output paths already claimed.
    std::set<std::string> written, taken;
    for (const std::string& key : order) {
        if (!written.insert(key).second)
            continue;
        // An exception thrown here leaves extractEntries at once: files already extracted stay,
        // but no outcome is returned.
        if (request.beforeEntry)
            request.beforeEntry();
        const std::vector<Copy>& held = copies[key];
        const Copy* chosen = &held.front();
        // Prefers the requested language, then the neutral copy, then the first one held. With
        // copies 0x407, 0 and 0x409, a request for 0x409 moves from 0x407 to 0 to 0x409, while one
        // for 0x411 stops at 0. A neutral copy that comes later cannot displace an exact match.
        for (const Copy& c : held)
            if (c.locale == request.locale || (c.locale == 0 && chosen->locale != request.locale))
                chosen = &c;
        std::vector<std::uint16_t> others;
        for (const Copy& c : held)
            if (&c != chosen)
                others.push_back(c.locale);
        const std::string why = unsafeNameReason(chosen->name);
        if (!why.empty()) {
            outcome.refused.push_back({chosen->name, why});
            continue;
        }
        // Names are the archive's 8-bit text; on disk they are UTF-8, as
        // the tool shows them.
        const std::vector<std::string> parts = nameParts(displayText(chosen->name));
        // Joining the parts with "/" makes "a\b" and "a/b" the same path. The first entry to claim
        // a path keeps it, even if writing it then fails.
        std::string path;
        for (const std::string& part : parts)
            path += (path.empty() ? "" : "/") + archiveKey(part);
        if (!taken.insert(path).second) {
            outcome.failed.push_back({chosen->name,
                                      "another entry of the same name but for letter case or separator "
                                      "took that file"});
            continue;
        }
        std::string trouble;
        const std::string folder = folderFor(request.folder, parts, trouble);
        // folderFor returns an empty path on failure, so trouble has to be tested before folder is
        // used.
        if (trouble.empty())
            trouble = writeEntry(archive.get(), *chosen, folder, parts.back(), outcome.bytes);
        if (!trouble.empty()) {
            outcome.failed.push_back({chosen->name, trouble});
            continue;
        }
        ++outcome.extracted;
        if (!others.empty())
            outcome.otherCopies.push_back({chosen->name, chosen->locale, others});
    }
    return outcome;
}

} // namespace tovrane
