/*
 * Feeds one package entry into an AppendWriter and turns the writer's failures into the errors the
 * run reports. streamEntry drives the copy through two callbacks, one beginning the entry with its
 * size, the other handing over its data.
 */
#include "AppendInstall.h"

#include "PatchErrors.h"
#include "TargetFiles.h"
#include "storm.h"

namespace tovrane {

InstalledEntry appendEntry(AppendWriter& writer, sfmpq::MPQHANDLE package, const std::string& from,
                           const EntryName& target, const std::function<void(std::uint32_t)>& copied,
                           const std::string& folder)
{
    const std::string& name = target.name;
    try {
        InstalledEntry entry = streamEntry(
            package, from, name, [&](std::uint32_t size) { writer.beginEntry(name, size, target.locale); },
            [&](const unsigned char* data, std::uint32_t count) { writer.write(data, count); }, copied);
        writer.finishEntry();
        // streamEntry is not given the locale, so it is filled in here.
        entry.locale = target.locale;
        return entry;
    } catch (const EAppendFailed& e) {
        throw EAddFile(name, e.what(), e.errorCode() ? folder : std::string());
    }
}

void failWritingAppended(const EAppendFailed& failure, const std::string& lastInstalled, const std::string& target,
                         const std::string& shownPath)
{
    const int error = failure.errorCode();
    // With nothing installed yet there is no entry to name, so even a full disk is reported
    // against the target.
    if (platform::isDiskFull(error) && !lastInstalled.empty())
        throw EAddFile(lastInstalled, platform::errorCause(error), folderOf(target));
    throw ETargetWrite(shownPath, error ? platform::errorCause(error) : std::string());
}

} // namespace tovrane
