/*
 * Names a recorded run for people as a quoted title followed by the package and the local time,
 * with title and package both passed through visibleText.
 */
#include "RunName.h"

#include "LocalTime.h"
#include "Text.h"

namespace tovrane {

std::string localTime(std::int64_t seconds)
{
    // A time that has no local form leaves the question mark standing.
    char text[32] = "?";
    if (const std::optional<std::tm> local = platform::localTimeOf(static_cast<std::time_t>(seconds)))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &*local);
    return text;
}

std::string runName(const UndoRecord& record)
{
    return "\"" + visibleText(record.title) + "\" (" + visibleText(record.package) + ", " + localTime(record.time) + ")";
}

} // namespace tovrane
