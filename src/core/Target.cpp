#include "Target.h"

#include "ArchiveCheck.h"
#include "ArchiveHandle.h"
#include "File.h"
#include "PatchErrors.h"
#include "Paths.h"
#include "storm.h"

#include <cerrno>

namespace tovrane {

void checkTarget(const std::string& targetPath, const std::string& requiredEntry)
{
    if (requiredEntry.empty())
        return;
    // A game that holds its archive without sharing it is the player's to
    // close; the archive itself may be the right one.
    if (const platform::File probe(targetPath, platform::File::Mode::Read); probe.openError() == EBUSY)
        throw ETargetInUse(targetPath);
    ArchiveHandle target(targetPath.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    if (!target.isOpen()) {
        const std::string refusal = sfmpq::MpqDescribeRefusal(targetPath.c_str(),
                                                              sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
        const std::string unreadable = unreadableBecause(targetPath);
        throw ENotExpectedTarget(refusal, unreadable.empty() ? "not an MPQ archive" : unreadable);
    }
    bool holds = StormFileExists(target.get(), requiredEntry);
    target.close();
    if (!holds)
        throw ENotExpectedTarget({}, "it does not hold " + requiredEntry);
}

void requireReadableTarget(const std::string& targetPath)
{
    if (const std::string why = unreadableBecause(targetPath); !why.empty())
        throw ETargetUnreadable(targetPath, why);
}

std::string readyStatus(const std::string& targetPath)
{
    return fileNameOf(targetPath) + " Ready to be updated";
}

std::uint32_t unreachedEntries(const std::string& targetPath)
{
    const auto layout = sfmpq::check::inspectArchive(targetPath.c_str()).layout;
    return layout ? layout->unreachedBlocks : 0;
}

} // namespace tovrane
