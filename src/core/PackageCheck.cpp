/*
 * Examines a finished package without installing it, and reads its settings alone for callers that
 * need no more. The full check goes from the archive to its settings, the banner, the list file
 * and then the warnings, gathering what it finds in one report that is judged afterwards. The
 * later steps depend on the earlier ones: the settings name the banner, and the banner's name and
 * size feed the checks of the list and the settings. Entries are extracted to a scratch folder and
 * read from there.
 */
#include "PackageCheck.h"

#include "ArchiveHandle.h"
#include "FileSystem.h"
#include "Jpeg.h"
#include "PatchNames.h"
#include "PictureKind.h"
#include "Paths.h"
#include "ScratchDir.h"
#include "Startup.h"
#include "Verification.h"
#include "storm.h"

#include <algorithm>
#include <set>

namespace tovrane {

namespace {

// Why a package that does not open is refused: the file, or what is wrong
// with the archive in it.
std::string packageRefusal(const std::string& path)
{
    // A reason the file itself cannot be read goes first; the archive layer is asked only when
    // there is none, and the fixed text serves when neither has an answer.
    std::string why = unreadableBecause(path);
    if (why.empty())
        why = sfmpq::MpqDescribeRefusal(path.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    return why.empty() ? "not an MPQ archive" : why;
}

} // namespace

// Hands back the same reference it was given, so the check can stand inside a larger expression;
// the caller's handle must outlive its use.
const ArchiveHandle& requireArchive(const ArchiveHandle& archive, const std::string& path)
{
    if (!archive.isOpen())
        throw EPackageInvalid(path, packageRefusal(path));
    return archive;
}

// Missing and dropped names do not count here. With one problem whose refuses is false,
// acceptable(false) can still hold while acceptable(true) cannot.
bool PackageReport::acceptable(bool strict) const
{
    return isArchive && hasSettings && pictureError.empty() && hasListFile && !tooMany
        && std::none_of(problems.begin(), problems.end(), [&](const SettingsProblem& p) { return p.refuses || strict; });
}

PackageReport checkPackage(const std::string& packagePath)
{
    PackageReport report;
    ArchiveHandle package(packagePath.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    report.isArchive = package.isOpen();
    if (!report.isArchive)
        report.archiveError = packageRefusal(packagePath);
    report.hasSettings = StormFileExists(package.get(), SettingsEntry);
    // The fields below keep their defaults on this way out, so hasListFile is false because the
    // list was not looked for.
    if (!report.hasSettings)
        return report;

    ScratchDir scratch;
    const std::string settings = scratch.file("settings.ini");
    extractSettings(package.get(), settings);
    const Settings read = readSettingsFile(settings);
    report.title = read.title;
    report.imageEntry = read.image;
    report.requiredFile = read.requiredFile;
    report.undo = read.keepsUndoRecord();
    // Keeps its default value when no banner is named or it fails to decode, and is passed to
    // settingsProblems either way.
    BannerSize banner;
    if (!report.imageEntry.empty()) {
        try {
            extractBanner(package.get(), report.imageEntry, scratch.file("picture.jpg"));
            const Picture decoded = decodeJpegFile(scratch.file("picture.jpg"));
            banner = {decoded.width, decoded.height};
        } catch (const EJpegError& e) {
            // The extracted file's first bytes tell whether it is another kind of picture; if they
            // do not, the decoder's own message is reported.
            const std::string kind = otherPictureKind(
                platform::readWholeFile(scratch.file("picture.jpg")).value_or("").substr(0, PictureSignatureBytes));
            report.pictureError = kind.empty() ? std::string(e.what()) : notJpegReason(kind);
        } catch (const Exception& e) {
            report.pictureError = e.what();
        }
    }

    std::vector<std::string> installed;
    std::set<std::string> listed;
    // Holds repeats until settingsProblems has run, since its result is assigned to
    // report.problems and would overwrite anything added earlier.
    std::vector<std::string> listedAgain;
    report.hasListFile = StormFileExists(package.get(), "(listfile)");
    if (report.hasListFile) {
        try {
            for (const std::string& name :
                 listedNamesToInstall(package.get(), scratch.file("list"), report.imageEntry, &report.dropped)) {
                // The first spelling wins: "a.txt" followed by "A.TXT" shares one key, so only
                // "a.txt" is looked up and counted.
                if (!listed.insert(archiveKey(name)).second) {
                    listedAgain.push_back(name);
                    continue;
                }
                if (StormFileExists(package.get(), name))
                    installed.push_back(name);
                else
                    report.missing.push_back(name);
            }
        } catch (const ETooManyFiles&) {
            // The exception comes from building the list, before the loop's first pass, so
            // installCount ends up 0.
            report.tooMany = true;
        }
    }
    report.installCount = installed.size();
    report.problems = settingsProblems(settings, installed, banner);
    // The run leaves out only the banner's name as Image= spells it; in
    // other letters it is the same entry, and it goes into the game.
    for (const std::string& name : installed)
        if (!report.imageEntry.empty() && archiveKey(name) == archiveKey(report.imageEntry))
            report.problems.push_back({"bannerInstalled",
                                       "the list names " + name + ", the banner that Image=" + report.imageEntry
                                           + " spells in other letters: the window installs it into the game too; "
                                             "write Image="
                                           + name,
                                       false});
    for (const std::string& name : listedAgain)
        report.problems.push_back(
            {"listedTwice", "the list names " + name + " more than once: it is installed once", false});
    // The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61, below 0x20, and
    // pass for a control character.
    for (const std::string& name : installed)
        if (std::any_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
            report.problems.push_back({"controlInName",
                                       "the name " + name
                                           + " holds a control character, which a game's tools may "
                                             "show garbled or not at all",
                                       false});
    return report;
}

Settings readPackageSettings(const std::string& packagePath)
{
    ArchiveHandle package(packagePath.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    // Unlike checkPackage, this throws when the archive does not open or holds no settings entry.
    if (!StormFileExists(requireArchive(package, packagePath).get(), SettingsEntry))
        throw EPackageInvalid(packagePath, std::string("it holds no ") + SettingsEntry);
    ScratchDir scratch;
    extractSettings(package.get(), scratch.file("settings.ini"));
    return readSettingsFile(scratch.file("settings.ini"));
}

} // namespace tovrane
