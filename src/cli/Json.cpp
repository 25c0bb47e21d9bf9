/*
 * Builds JSON fragments as text; strings pass through displayText first and are then escaped, and
 * the list and null forms rest on that same step.
 */
#include "Json.h"

#include "Text.h"

#include <cstdio>

std::string jsonString(const std::string& bytes)
{
    std::string out = "\"";
    for (const char c : tovrane::displayText(bytes)) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20 || u == 0x7F) {
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(u));
                out += code;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// An empty text that is present gives "" and not null.
std::string jsonOrNull(bool present, const std::string& bytes)
{
    return present ? jsonString(bytes) : "null";
}

std::string jsonList(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + jsonString(items[i]);
    return out + "]";
}
