/*
 * Looks for mistakes in a package's settings and mod folder and returns them as a list of
 * problems, each with a short code, a message and a flag. One entry point goes through the files
 * of a mod, the other through one settings file: its names, values, keys and what fits the window.
 * Findings are collected rather than thrown, so one call can report several. Unknown keys are
 * matched against settingKeys() by edit distance to suggest what was meant.
 */
#include "AuthorChecks.h"

#include "CompressionChoice.h"
#include "IniFile.h"
#include "Locales.h"
#include "Settings.h"
#include "Startup.h"
#include "Text.h"
#include "TextFit.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

namespace tovrane {
namespace {

// Edits between two names, a swap of neighbours counting as one: "Imgae"
// is one edit from "Image".
std::size_t editDistance(const std::string& a, const std::string& b)
{
    // d[i][j] is the cost of turning the first i characters of a into the first j of b, so row 0
    // and column 0 are pure insertions and deletions.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap builds on the cell two rows and two columns back. For "imgae" and "image",
            // d[4][4] becomes d[2][2] + 1 = 1, where two replacements would cost 2; the final "e"
            // matches and keeps it at 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

bool known(const std::string& key)
{
    // Case is ignored on both sides, so a key that differs from a known one only in case is not
    // reported.
    return std::any_of(settingKeys().begin(), settingKeys().end(),
                       [&](const char* k) { return asciiLower(k) == asciiLower(key); });
}

// The known key a misspelt one most likely meant: at most two edits away,
// and fewer than its own length.
std::optional<std::string> nearestKey(const std::string& key)
{
    std::optional<std::string> best;
    // One more than the two edits allowed: the strict comparison below then enforces the limit
    // and, between equally near keys, keeps the first.
    std::size_t bestDistance = 3;
    for (const char* k : settingKeys()) {
        const std::size_t distance = editDistance(asciiLower(key), asciiLower(k));
        // Without the length test a very short key could match by having every letter replaced: a
        // two-letter key must be within one edit, not two.
        if (distance < bestDistance && distance < key.size()) {
            best = k;
            bestDistance = distance;
        }
    }
    return best;
}

bool endsWith(const std::string& text, const std::string& end)
{
    // The sizes are compared first because with a shorter text the unsigned subtraction would wrap
    // and compare would throw.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Settings files are small; a big file of another kind is not read.
constexpr std::uintmax_t SettingsLookLimit = 1 << 20;

bool looksLikeSettings(const ModFileRef& file)
{
    const std::string name = asciiLower(file.name);
    // A file of this name counts in any folder, whatever it holds; another .ini file must contain
    // the settings section.
    if (name == "settings.ini" || endsWith(name, "\\settings.ini"))
        return true;
    std::error_code error;
    // The name is tested first, so the disk is asked only about .ini files. A file whose size
    // cannot be read is passed over.
    if (!endsWith(name, ".ini") || std::filesystem::file_size(file.path, error) > SettingsLookLimit || error)
        return false;
    return IniFile(file.path).hasSection(SettingsSection);
}

} // namespace

std::vector<SettingsProblem> strayedSettingsProblems(const std::vector<ModFileRef>& files)
{
    std::vector<SettingsProblem> problems;
    for (const ModFileRef& file : files) {
        // The package's own settings file is tested first, so it is reported as left out and not
        // also as something that would be installed.
        if (file.isSettings)
            problems.push_back({"settingsInMod",
                                file.name
                                    + " is the package's settings file, so it was left out of the entries to "
                                      "install; keep it outside the mod folder",
                                false});
        else if (looksLikeSettings(file))
            problems.push_back({"settingsInMod",
                                file.name
                                    + " looks like a settings file of this tool and would be installed into the "
                                      "game: move it out of the mod folder",
                                false});
    }
    return problems;
}

// The flag is true for a slash in a name and for a compression or locale that does not parse, and
// false for the other problems found here.
std::vector<SettingsProblem> settingsProblems(const std::string& settingsPath,
                                              const std::vector<std::string>& installed, BannerSize banner)
{
    const IniFile ini(settingsPath);
    std::vector<SettingsProblem> problems;
    // The checks below depend on this section, so its absence is reported alone.
    if (!ini.hasSection(SettingsSection)) {
        problems.push_back({"noSection",
                            std::string("the settings have no [") + SettingsSection
                                + "] section: the window shows no text, the title \"" + DefaultTitle + "\" and no banner",
                            false});
        return problems;
    }
    const Settings settings = readSettings(&ini);
    for (const auto& [key, written] :
         {std::pair{setting::RequiredFile, settings.requiredFile}, std::pair{setting::Image, settings.image}}) {
        // The copy is corrected while written stays as it was, so the message can show both:
        // art/top.bmp and art\top.bmp.
        std::string value = written;
        if (value.find('/') == std::string::npos)
            continue;
        std::replace(value.begin(), value.end(), '/', '\\');
        const std::string effect = std::string(key) == setting::RequiredFile ? "every target would be refused"
                                                                             : "the banner would not be found";
        problems.push_back({"slashInName",
                            std::string(key) + "=" + written
                                + " separates folders with \"/\", but entries are named with \"\\\" (" + effect
                                + "): write " + key + "=" + value,
                            true});
    }
    const std::string& required = settings.requiredFile;
    const auto sameEntry = [&](const std::string& name) { return asciiLower(name) == asciiLower(required); };
    if (!required.empty() && std::any_of(installed.begin(), installed.end(), sameEntry))
        problems.push_back({"requiredFileInstalled",
                            "RequiredFile=" + required
                                + " is an entry this package installs: a target that lacks it, as one never "
                                  "patched does, is refused",
                            false});
    // Only "1" keeps a record; "yes" or "true" would keep none, silently.
    if (const std::string& undo = settings.undo; !undo.empty() && undo != "1" && undo != "0")
        problems.push_back(
            {"undoValue", "Undo=" + undo + " keeps no undo record: write Undo=1 for one, or leave it out", false});
    // Called only for its exception, whose message becomes the problem's text; the parsed value is
    // dropped. The locale below is checked the same way, and a failure in one does not keep the
    // other from being checked.
    try {
        parseCompression(settings.compression);
    } catch (const ECompressionValue& e) {
        problems.push_back({"badCompression", e.what(), true});
    }
    try {
        parseLocale(settings.locale);
    } catch (const ELocaleValue& e) {
        problems.push_back({"badLocale", e.what(), true});
    }
    // The keys are read from the file itself, as Settings has no place for a name it does not
    // know.
    for (const std::string& key : ini.keysIn(SettingsSection)) {
        if (known(key))
            continue;
        const std::optional<std::string> meant = nearestKey(key);
        problems.push_back(
            {"unknownKey", key + ": not a setting" + (meant ? "; did you mean " + *meant + "?" : ""), false});
    }
    // A text that needs exactly TextLinesShown lines still fits and is not reported.
    if (const int lines = textLinesNeeded(settings.text); lines > TextLinesShown)
        problems.push_back({"textCut",
                            "the Text needs " + std::to_string(lines) + " lines in the window, which shows "
                                + std::to_string(TextLinesShown) + ": the rest is cut off",
                            false});
    if (banner.width > BannerRoom)
        problems.push_back({"bannerCropped",
                            "the banner is " + std::to_string(banner.width)
                                + " pixels wide; the window shows its middle " + std::to_string(BannerRoom),
                            false});
    // The limit applies to the whole window, so the banner's height is added to the fixed part
    // first. Width and height are judged separately, and one banner can give both problems.
    if (const int height = WindowHeightWithoutBanner + banner.height; height > TallestWindow)
        problems.push_back({"bannerTall",
                            "the banner is " + std::to_string(banner.height) + " pixels high, which makes the window "
                                + std::to_string(height) + " pixels high: more than the " + std::to_string(TallestWindow)
                                + " that the screens of small laptops show whole; make it lower",
                            false});
    return problems;
}

} // namespace tovrane
