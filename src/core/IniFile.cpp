#include "IniFile.h"

#include "FileSystem.h"

#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

namespace tovrane {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only ASCII letters fold: the file's bytes are in no known code page.
bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

std::string_view unquote(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Walks the lines of a settings file as the reader understands them: each
// section header, then each "key=value" line with the section above it
// (none for the lines above the first header). visitPair returns false to
// stop the walk.
template <class Header, class Pair> void walkLines(std::string_view text, Header&& visitHeader, Pair&& visitPair)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::optional<std::string_view> section;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = trim(text.substr(pos, end - pos));
        pos = end;
        if (pos < text.size()) {
            pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
        }

        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            std::size_t close = line.find(']');
            // An unclosed bracket is no header; the line is ignored and the
            // current section goes on.
            if (close != std::string_view::npos) {
                section = trim(line.substr(1, close - 1));
                visitHeader(*section);
            }
            continue;
        }
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string_view name = trim(line.substr(0, equals));
        if (name.empty())
            continue;
        if (!visitPair(section, name, unquote(trim(line.substr(equals + 1)))))
            return;
    }
}

} // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

std::string IniFile::readString(const std::string& section, const std::string& key, const std::string& defaultValue) const
{
    std::optional<std::string> content = platform::readWholeFile(path_);
    if (!content)
        return defaultValue;
    // Keys above the first header belong to no section, so nothing matches
    // until a header with the wanted name has been seen.
    std::optional<std::string> found;
    walkLines(
        *content, [](std::string_view) {},
        [&](std::optional<std::string_view> in, std::string_view name, std::string_view value) {
            if (!in || !sameName(*in, section) || !sameName(name, key))
                return true;
            found = std::string(value.substr(0, MaxValueLength));
            return false;
        });
    return found.value_or(defaultValue);
}

bool IniFile::hasSection(const std::string& section) const
{
    bool found = false;
    if (std::optional<std::string> content = platform::readWholeFile(path_))
        walkLines(
            *content, [&](std::string_view name) { found = found || sameName(name, section); },
            [](auto&&...) { return true; });
    return found;
}

std::vector<std::string> IniFile::keysIn(const std::string& section) const
{
    std::vector<std::string> keys;
    if (std::optional<std::string> content = platform::readWholeFile(path_))
        walkLines(
            *content, [](std::string_view) {},
            [&](std::optional<std::string_view> in, std::string_view name, std::string_view) {
                if (in && sameName(*in, section))
                    keys.emplace_back(name);
                return true;
            });
    return keys;
}

} // namespace tovrane
