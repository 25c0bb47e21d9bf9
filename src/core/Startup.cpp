/*
 * Starts the window from the package beside the program and later answers its questions about the
 * settings. runStartup finds the package, chooses where working files go, extracts the settings
 * file and opens a reader on it, then fills the view. The reader stays in AppState, and the About
 * texts, run choices and undo record each read it again through current(). closeDown ends that
 * life, after which current() gives defaults.
 */
#include "Startup.h"

#include "ArchiveHandle.h"
#include "Paths.h"
#include "storm.h"

namespace tovrane {

namespace {

void extractAtMost(sfmpq::MPQHANDLE package, const std::string& entry, const std::string& diskPath, std::uint32_t limit,
                   const std::string& what, const std::string& limitText)
{
    const sfmpq::MPQFILE file = StormOpenFile(package, entry);
    const std::uint32_t size = StormFileSize(file);
    StormCloseFile(file);
    // An entry of exactly the limit is accepted. The size comes from the opened entry, so a
    // refusal leaves nothing on disk.
    if (size > limit)
        throw EEntryTooLarge(what, limitText, entry);
    StormExtractFile(package, entry, diskPath, 0);
}

void showBanner(AppState& state, sfmpq::MPQHANDLE package, StartupView& view)
{
    // Set up before the extraction, so that the picture file also goes when extracting or decoding
    // raises.
    FileRemover picturePath(temporaryPicturePath(state.filesBase));
    extractBanner(package, state.imageEntry, picturePath.path());
    Picture picture = decodeJpegFile(picturePath.path());
    // Both dimensions must be positive: a picture of width 0 and height 40 is given 9.
    int height = picture.width > 0 && picture.height > 0 ? picture.height : EmptyBannerHeight;
    view.showBanner(picture, height);
}

} // namespace

void extractSettings(std::uint32_t package, const std::string& diskPath)
{
    extractAtMost(package, SettingsEntry, diskPath, SettingsSizeLimit, "settings file", "1 MiB");
}

void extractBanner(std::uint32_t package, const std::string& entry, const std::string& diskPath)
{
    extractAtMost(package, entry, diskPath, BannerSizeLimit, "banner picture", "16 MiB");
}

Settings AppState::current() const
{
    return readSettings(settings.get());
}

std::string temporaryPicturePath(const std::string& filesBase)
{
    return filesBase + "temp.jpg";
}

std::string runTemporaryPath(const std::string& filesBase)
{
    return filesBase + "temp";
}

namespace {

void placeWorkingFiles(AppState& state)
{
    // A scratch folder made by an earlier start is kept and used again.
    if (!state.scratch && !folderOfWritable(state.programPath))
        state.scratch = std::make_unique<ScratchDir>();
    // The program's file name is kept in either place, so the working files are named alike
    // wherever they stand.
    state.filesBase = state.scratch ? state.scratch->file(fileNameOf(state.programPath)) : state.programPath;
}

} // namespace

void runStartup(AppState& state, StartupView& view)
{
    state.startFailed = false;
    state.packagePath = changeExtension(state.programPath, ".mpq");
    // startFailed is set for a missing package and for one without a settings entry; a refusal
    // further down leaves it false.
    if (!regularFileExists(state.packagePath)) {
        state.startFailed = true;
        throw EPackageMissing(state.packagePath);
    }

    ArchiveHandle package(state.packagePath.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    if (!StormFileExists(package.get(), SettingsEntry)) {
        state.startFailed = true;
        throw EPackageInvalid(state.packagePath);
    }

    placeWorkingFiles(state);
    state.settingsPath = changeExtension(state.filesBase, ".ini");
    // Raised before the extraction and lowered after it, so an exception in between leaves it
    // true.
    state.settingsRefused = true;
    extractSettings(package.get(), state.settingsPath);
    state.settingsRefused = false;
    state.settings = std::make_unique<IniFile>(state.settingsPath);

    const Settings settings = state.current();
    view.setText(settings.text);
    view.setTitle(settings.title);
    // Stored before the banner is shown, because showBanner takes the entry's name from the state.
    state.imageEntry = settings.image;
    if (!state.imageEntry.empty())
        showBanner(state, package.get(), view);

    package.close();
    view.centre();
}

void closeDown(AppState& state)
{
    // The reader goes before its file, and the scratch folder last, as the settings file may lie
    // inside it.
    state.settings.reset();
    deleteFile(state.settingsPath);
    state.scratch.reset();
}

AboutTexts readAboutTexts(const AppState& state)
{
    const Settings settings = state.current();
    AboutTexts texts;
    for (std::size_t i = 0; i < texts.lines.size() && i < settings.credits.size(); ++i)
        texts.lines[i] = settings.credits[i];
    texts.url = settings.url;
    return texts;
}

void setWindowChoices(const AppState& state, PatchJob& job)
{
    const Settings settings = state.current();
    // Fields are set as they are parsed, so an unknown language raises with the compression
    // already changed in job.
    job.compression = parseCompression(settings.compression);
    job.compressionAskedBy = "the package's settings";
    job.locale = parseLocale(settings.locale);
    job.allLocales = settings.allLocales;
}

std::optional<RecordedPackage> windowUndoRecord(const AppState& state)
{
    const Settings settings = state.current();
    if (!settings.keepsUndoRecord())
        return std::nullopt;
    // The record carries the package's file name without its folder.
    return RecordedPackage{settings.title, fileNameOf(state.packagePath)};
}

} // namespace tovrane
