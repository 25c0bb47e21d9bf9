#include "ChangeChoice.h"

#include "AppendAndSwitch.h"
#include "CopyAndRename.h"
#include "SideFiles.h"
#include "TargetFiles.h"
#include "UndoRecord.h"

namespace tovrane {

std::string workingCopyPath(const std::string& targetPath)
{
    return targetPath + ".patching";
}

bool appendableChange(const std::string& target, std::size_t names, std::uint64_t bytes, Compression method,
                      sfmpq::MPQHANDLE opened)
{
    // Our own writer compresses on every core, in place or on a copy.
    return method != Compression::None && AppendAndSwitch::suits(target, names, bytes, opened);
}

std::unique_ptr<TargetChange> chooseChange(const ChangeOptions& options, const std::string& target,
                                           const platform::FileStatus& targetStat, bool appendable, Compression method,
                                           sfmpq::MPQHANDLE opened)
{
    std::unique_ptr<TargetChange> change;
    if (targetStat.size >= options.inPlaceFrom && appendable)
        change = std::make_unique<AppendAndSwitch>(target, options.targetPath, options.appendObserver, opened);
    else
        change = std::make_unique<CopyAndRename>(target, targetStat, options.targetPath, options.afterWrite, appendable,
                                                 opened);
    change->setCompression(method);
    return change;
}

void settleLeftovers(const std::string& target)
{
    recoverInterruptedChange(target);
    // A leftover copy, or a link in its place, goes; a folder there is the
    // user's and stops the run before it is written into.
    for (const std::string& copy : {workingCopyPath(target), workingCopyPath(target) + ".tmp"}) {
        deleteFile(copy);
        sideFileExists(copy);
    }
    settleRecords(target);
}

} // namespace tovrane
