#pragma once

#include <string>

namespace tovrane {

// The error box's text: the message, with a full stop added when it ends in a
// character whose code is above that of "." (a letter, a digit, "/", ":").
inline std::string errorBoxText(const std::string& message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

} // namespace tovrane
