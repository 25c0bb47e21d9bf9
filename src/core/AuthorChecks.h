#pragma once

// Mistakes in a package's settings that the window would take without a
// word: a name that no target can match, a key the tool never reads, a
// banner wider than its room. Each problem says what to write instead.

#include "Exception.h"

#include <string>
#include <vector>

namespace tovrane {

struct SettingsProblem {
    // For scripts: "slashInName", "requiredFileInstalled", "noSection",
    // "unknownKey", "bannerCropped", "badCompression", "badLocale",
    // "undoValue", "textCut", "bannerTall", "settingsInMod", "listedTwice",
    // "bannerInstalled" or "controlInName".
    std::string kind;
    std::string message;
    // The package could never be installed as written; the rest are warnings.
    bool refuses = false;
};

// How many columns of the banner the window shows: a wider picture shows
// its middle ones.
inline constexpr int BannerRoom = 320;

// The window's height without a banner, which the banner adds its own to,
// and the most a window may measure to fit the screens of small laptops.
inline constexpr int WindowHeightWithoutBanner = 111;
inline constexpr int TallestWindow = 600;

// The banner's size in pixels; 0 x 0 for none.
struct BannerSize {
    int width = 0;
    int height = 0;
};

// The problems of the settings file at settingsPath, for a package that
// installs the entries installed and shows banner.
std::vector<SettingsProblem> settingsProblems(const std::string& settingsPath,
                                              const std::vector<std::string>& installed, BannerSize banner);

// A file of a mod folder, as a build would install it.
struct ModFileRef {
    std::string name;        // the entry's name
    std::string path;        // on disk
    bool isSettings = false; // the very file given as the package's settings
};

// Settings files left among a mod's files, which a build would otherwise
// install into the game: the package's own settings file (the build leaves
// it out) and any other that holds the tool's section or is named
// "settings.ini".
std::vector<SettingsProblem> strayedSettingsProblems(const std::vector<ModFileRef>& files);

// A build refused for a mistake in its settings.
class ESettingsMistake : public Exception {
public:
    explicit ESettingsMistake(const std::string& message) : Exception(message) {}
};

} // namespace tovrane
