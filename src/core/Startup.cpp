/*
 * Finds the patch package beside the program, copies its settings and banner out to disk and fills
 * the window from them. runStartup() records paths, the settings reader and failure flags in
 * AppState; the later functions read their answers from that state through setting(). They
 * therefore see only defaults before runStartup() has created the reader or after closeDown() has
 * released it.
 */
#include "Startup.h"

#include "ArchiveHandle.h"
#include "Paths.h"
#include "storm.h"

namespace tovrane {

namespace {

void extractAtMost(sfmpq::MPQHANDLE package, const std::string& entry, const std::string& diskPath,
                   std::uint32_t limit, const std::string& what, const std::string& limitText)
{
    // The size is asked through a handle of its own, closed before the check can raise. A size
    // equal to the limit passes: with 1u << 20, 1048576 bytes are extracted and 1048577 are
    // refused.
    const sfmpq::MPQFILE file = StormOpenFile(package, entry);
    const std::uint32_t size = StormFileSize(file);
    StormCloseFile(file);
    if (size > limit)
        throw EEntryTooLarge(what, limitText, entry);
    StormExtractFile(package, entry, diskPath, 0);
}

void showBanner(AppState& state, sfmpq::MPQHANDLE package, StartupView& view)
{
    // Set up before the extraction, so that a picture only partly written, or one that cannot be
    // decoded, is removed as well.
    FileRemover picturePath(temporaryPicturePath(state.filesBase));
    extractBanner(package, state.imageEntry, picturePath.path());
    Picture picture = decodeJpegFile(picturePath.path());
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

std::string AppState::setting(const std::string& key, const std::string& defaultValue) const
{
    if (!settings)
        return defaultValue;
    return settings->readString(SettingsSection, key, defaultValue);
}

// The name is appended without a separator: "/a/tool" gives "/a/tooltemp.jpg", a file beside the
// program and not one inside a folder.
std::string temporaryPicturePath(const std::string& filesBase)
{
    return filesBase + "temp.jpg";
}

std::string runTemporaryPath(const std::string& filesBase)
{
    return filesBase + "temp";
}

namespace {

// A scratch folder that already exists is kept and used again. With scratch folder "/tmp/x" and
// program "/opt/tool", filesBase becomes "/tmp/x/tool".
void placeWorkingFiles(AppState& state)
{
    if (!state.scratch && !folderOfWritable(state.programPath))
        state.scratch = std::make_unique<ScratchDir>();
    state.filesBase = state.scratch ? state.scratch->file(fileNameOf(state.programPath)) : state.programPath;
}

} // namespace

void runStartup(AppState& state, StartupView& view)
{
    state.startFailed = false;
    state.packagePath = changeExtension(state.programPath, ".mpq");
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
    // Set before the extraction and cleared after it, so an exception from extractSettings()
    // leaves it true without a handler here.
    state.settingsRefused = true;
    extractSettings(package.get(), state.settingsPath);
    state.settingsRefused = false;
    state.settings = std::make_unique<IniFile>(state.settingsPath);

    view.setText(state.setting("Text"));
    view.setTitle(state.setting("Title", DefaultTitle));
    state.imageEntry = state.setting("Image");
    if (!state.imageEntry.empty())
        showBanner(state, package.get(), view);

    package.close();
    view.centre();
}

// The reader goes first, before its file is deleted. The scratch folder goes last, because the
// settings file may lie inside it.
void closeDown(AppState& state)
{
    state.settings.reset();
    deleteFile(state.settingsPath);
    state.scratch.reset();
}

AboutTexts readAboutTexts(const AppState& state)
{
    AboutTexts texts;
    for (std::size_t i = 0; i < texts.lines.size(); ++i)
        texts.lines[i] = state.setting("c" + std::to_string(i + 1));
    texts.url = state.setting("Url");
    return texts;
}

// The values are parsed in turn, so a refused locale raises when job already holds the new
// compression. Only the exact value "1" turns on allLocales.
void setWindowChoices(const AppState& state, PatchJob& job)
{
    job.compression = parseCompression(state.setting(CompressionKey));
    job.compressionAskedBy = "the package's settings";
    job.locale = parseLocale(state.setting(LocaleKey));
    job.allLocales = state.setting(AllLocalesKey) == "1";
}

// Without a settings reader, setting() gives an empty text here, so no record is asked for.
std::optional<RecordedPackage> windowUndoRecord(const AppState& state)
{
    if (state.setting("Undo") != "1")
        return std::nullopt;
    return RecordedPackage{state.setting("Title", DefaultTitle), fileNameOf(state.packagePath)};
}

} // namespace tovrane
