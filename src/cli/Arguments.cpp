/*
 * Sorts the words after a command into positional names, flags and options with values, checking
 * each dashed word against the command's rules. Whatever spelling was typed, the result is filed
 * under the rule's first name, so the lookups in Arguments must ask for that one.
 */
#include "Arguments.h"

#include <algorithm>

namespace {

const OptionRule* findRule(const std::vector<OptionRule>& rules, const std::string& name)
{
    for (const OptionRule& rule : rules)
        if (std::find(rule.names.begin(), rule.names.end(), name) != rule.names.end())
            return &rule;
    return nullptr;
}

} // namespace

std::string Arguments::option(const std::string& name, const std::string& meaning) const
{
    // Searches from the front, so the first of several values is returned, whereas last searches
    // from the back.
    for (const auto& [key, value] : options)
        if (key == name)
            return value;
    throw UsageError("missing " + name + " " + meaning);
}

std::optional<std::string> Arguments::last(const std::string& name) const
{
    for (auto it = options.rbegin(); it != options.rend(); ++it)
        if (it->first == name)
            return it->second;
    return std::nullopt;
}

bool Arguments::flag(const std::string& name) const
{
    return std::find(flags.begin(), flags.end(), name) != flags.end();
}

Arguments parseArguments(const std::vector<std::string>& words, const std::vector<OptionRule>& rules)
{
    Arguments args;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--help" || word == "-h") {
            args.help = true;
            continue;
        }
        // "-" alone, and anything not starting with "-", is a name.
        if (word.size() < 2 || word[0] != '-') {
            args.positional.push_back(word);
            continue;
        }
        // Only a word starting with "--" is split, and at its first "=": "--opt=a=b" gives the
        // name "--opt" and the value "a=b". Otherwise npos makes the name the whole word.
        const std::size_t equals = word.rfind("--", 0) == 0 ? word.find('=') : std::string::npos;
        const std::string name = word.substr(0, equals);
        const OptionRule* rule = findRule(rules, name);
        if (!rule)
            throw UsageError("unknown option " + name);
        if (!rule->takesValue) {
            if (equals != std::string::npos)
                throw UsageError(name + " takes no value");
            args.flags.push_back(rule->names.front());
            continue;
        }
        // "--opt=" gives an empty value and leaves the next word alone. Without "=", the next word
        // is the value even if it starts with "-", and i moves past it so that it is not parsed
        // again.
        std::string value;
        if (equals != std::string::npos)
            value = word.substr(equals + 1);
        else if (i + 1 < words.size())
            value = words[++i];
        else
            throw UsageError(name + " needs a value");
        args.options.emplace_back(rule->names.front(), value);
    }
    return args;
}
