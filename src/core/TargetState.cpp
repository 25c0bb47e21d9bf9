#include "TargetState.h"

#include "StateLine.h"

namespace tovrane {

std::string fileState(const platform::FileStatus& file)
{
    return stateLine({StateLine::Kind::File, file.identity.device, file.identity.index, 0, {}});
}

std::string headerState(const platform::FileStatus& file, std::uint64_t headerPos, const std::string& header)
{
    return stateLine({StateLine::Kind::Header, file.identity.device, file.identity.index, headerPos, header});
}

bool targetIsIn(const std::string& target, const std::string& state)
{
    const Parsed<StateLine> line = parseStateLine(state);
    if (!line || platform::identityOf(target) != platform::FileIdentity{line->device, line->index})
        return false;
    if (line->kind == StateLine::Kind::File)
        return true;
    const platform::File file(target, platform::File::Mode::Read);
    std::string now(line->header.size(), '\0');
    return file.isOpen() && file.readAt(line->headerPos, now.data(), now.size()) && now == line->header;
}

} // namespace tovrane
