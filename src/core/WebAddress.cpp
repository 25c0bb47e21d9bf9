#include "WebAddress.h"

namespace tovrane {

// The prefix must be in lower case, as only the text is folded.
static bool startsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

std::optional<std::string> safeWebAddress(const std::string& text)
{
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || c == ' ')
            return std::nullopt;
    }
    for (const char* scheme : {"http://", "https://"}) {
        if (startsWithNoCase(text, scheme) && text.size() > std::string(scheme).size())
            return text;
    }
    if (startsWithNoCase(text, "www.") && text.size() > 4)
        return "http://" + text;
    return std::nullopt;
}

} // namespace tovrane
