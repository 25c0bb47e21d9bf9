#pragma once

#include <stdexcept>
#include <string>

namespace tovrane {

// Every failure the program reports is one of these: the message is what the
// user reads in the error box, so it must stand on its own.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

} // namespace tovrane
