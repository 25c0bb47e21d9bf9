/*
 * Builds the one-line name of a recorded run from its title, package and local time.
 */
#include "RunName.h"

#include "Text.h"

#include <ctime>

namespace tovrane {

std::string localTime(std::int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local {};
    // The "?" remains when the system cannot convert the time.
    char text[32] = "?";
    if (::localtime_r(&t, &local))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string runName(const UndoRecord& record)
{
    return "\"" + displayText(record.title) + "\" (" + displayText(record.package) + ", " + localTime(record.time)
        + ")";
}

} // namespace tovrane
