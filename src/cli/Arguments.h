#pragma once

// The words after a command: options with a value ("--opt value" or
// "--opt=value"), flags, and the rest in order. A fault is a UsageError
// whose text names the word at fault.

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An option's names, the first of them the one the command asks for.
struct OptionRule {
    std::vector<std::string> names;
    bool takesValue = false;
};

struct Arguments {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> flags;
    bool help = false; // "--help" or "-h" anywhere

    // The value of a required option; names it as the fault when missing.
    std::string option(const std::string& name, const std::string& meaning) const;
    bool flag(const std::string& name) const;
    // The value of an optional option, the last one given winning.
    std::optional<std::string> last(const std::string& name) const;
};

Arguments parseArguments(const std::vector<std::string>& words, const std::vector<OptionRule>& rules);
