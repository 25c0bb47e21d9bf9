#include "Target.h"

#include "ArchiveHandle.h"
#include "Paths.h"
#include "storm.h"

namespace tovrane {

void checkTarget(const std::string& targetPath, const std::string& requiredEntry)
{
    if (requiredEntry.empty())
        return;
    ArchiveHandle target(targetPath.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    if (!target.isOpen())
        throw ENotExpectedTarget(sfmpq::MpqDescribeRefusal(targetPath.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY));
    bool holds = StormFileExists(target.get(), requiredEntry);
    target.close();
    if (!holds)
        throw ENotExpectedTarget();
}

std::string readyStatus(const std::string& targetPath)
{
    return fileNameOf(targetPath) + " Ready to be updated";
}

} // namespace tovrane
