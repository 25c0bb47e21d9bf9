#include "LocalTime.h"

namespace tovrane::platform {

std::optional<std::tm> localTimeOf(std::time_t moment)
{
    std::tm local{};
    if (!::localtime_r(&moment, &local))
        return std::nullopt;
    return local;
}

} // namespace tovrane::platform
