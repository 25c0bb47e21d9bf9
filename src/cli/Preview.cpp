/*
 * Runs a package's window from a temporary folder and reports how that run went. preview() checks
 * that the package and the installed window program exist before PreviewFolder makes anything on
 * disk, then fills the folder through copyInto() and starts the copy. The folder object has to
 * outlive the run, since its destructor deletes the files the window was started from. Trouble on
 * the way is thrown as EPreviewFailed, wrong arguments as UsageError, and a failure of the window
 * itself becomes exit code 1.
 */
#include "Preview.h"

#include "ClassicFace.h"
#include "Exception.h"
#include "FileSystem.h"
#include "InstalledLayout.h"
#include "Paths.h"
#include "Process.h"
#include "Subprocess.h"
#include "TargetFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;
using tovrane::platform::fsPath;
using tovrane::platform::utf8Path;

const char* const PreviewUsage = "  preview PACKAGE [--screenshot FILE]\n"
                                 "      Starts the window for PACKAGE as its players will see it, without a\n"
                                 "      bundle: from a folder of its own, under the package's name. It is the\n"
                                 "      real window, so Patch ! installs into what it is given. --screenshot\n"
                                 "      writes a PNG of the window as it starts to FILE and ends, without a\n"
                                 "      display on Linux; its error boxes then go to standard error.\n";

namespace {

class EPreviewFailed : public tovrane::Exception {
public:
    using tovrane::Exception::Exception;
};

// A private folder that goes with everything in it.
class PreviewFolder {
public:
    PreviewFolder()
        : path_(tovrane::platform::makeUniqueFolder(tovrane::platform::temporaryFolder()
                                                    + tovrane::platform::preferredSeparator() + "mpqtovrane-preview."))
    {
        // An empty path is how makeUniqueFolder() reports failure. A constructor that throws
        // leaves no object behind, so the destructor never hands that empty path to removeTree().
        if (path_.empty())
            throw EPreviewFailed(std::string("cannot make a folder to preview in: ") + std::strerror(errno));
    }
    ~PreviewFolder() { tovrane::platform::removeTree(path_); }
    // A copy would be a second owner of path_, and the first of the two to go would delete the
    // folder under the other.
    PreviewFolder(const PreviewFolder&) = delete;
    PreviewFolder& operator=(const PreviewFolder&) = delete;
    std::string file(const std::string& name) const { return tovrane::platform::joinedPath(path_, name); }

private:
    std::string path_;
};

void copyInto(const std::string& from, const std::string& to)
{
    std::error_code error;
    // A link costs nothing where the system allows one.
    fs::create_hard_link(fsPath(from), fsPath(to), error);
    // Linking fails between two file systems, for instance, so an error there only leads to a real
    // copy. It is cleared first so that the check below judges the copy alone.
    if (error) {
        error.clear();
        fs::copy_file(fsPath(from), fsPath(to), error);
    }
    if (error)
        throw EPreviewFailed("cannot copy " + from + " to preview it: " + error.message());
}

} // namespace

int preview(const Arguments& args)
{
    if (args.positional.size() != 1)
        throw UsageError(args.positional.empty() ? "missing PACKAGE"
                                                 : "preview takes one PACKAGE, not " + args.positional[1]);
    const std::string& package = args.positional[0];
    if (!tovrane::regularFileExists(package))
        throw EPreviewFailed("there is no package " + package + " to preview"
                             + (tovrane::unreadableBecause(package).empty()
                                    ? std::string()
                                    : " (" + tovrane::unreadableBecause(package) + ")"));
    const std::string programFolder = tovrane::folderOf(tovrane::currentProgramPath());
    const std::string window = tovrane::platform::joinedPath(programFolder, tovrane::platform::windowProgramFile());
    if (!tovrane::regularFileExists(window))
        throw EPreviewFailed("the window's program is not where it is installed beside mpqtovrane-pack: " + window);

    // The window under the package's own name, as a bundle names it.
    std::string base = tovrane::fileNameOf(package);
    // The last dot starts the extension: "mymod.mpq" becomes "mymod". A dot at position 0 stays,
    // since cutting there would leave the program without a name.
    if (const auto dot = base.rfind('.'); dot != std::string::npos && dot > 0)
        base.erase(dot);
    const PreviewFolder folder;
    const std::string copy = folder.file(tovrane::platform::programFileName(base));
    copyInto(window, copy);
    copyInto(package, tovrane::changeExtension(copy, ".mpq"));
    // The face the Linux windows draw with, where the copy looks first.
    if (const std::string face = tovrane::installedClassicFace(programFolder); tovrane::regularFileExists(face)) {
        // The face is optional: where none is installed, the preview goes on without it. Its
        // folder has to be made first, as copyInto() creates no folders.
        tovrane::platform::makeFolder(folder.file(tovrane::BundledFaceFolder));
        copyInto(face, tovrane::platform::joinedPath(folder.file(tovrane::BundledFaceFolder), tovrane::ClassicFaceFile));
    }

    std::vector<std::string> words{copy};
    if (const std::optional<std::string> shot = args.last("--screenshot")) {
        // Resolved against this process's working directory, so that a relative FILE means the
        // same place whatever the window does with relative names.
        const std::string target = utf8Path(fs::absolute(fsPath(*shot)));
        for (std::string& word : tovrane::platform::screenshotWords(target))
            words.push_back(std::move(word));
    }
    const tovrane::platform::ProgramRun run = tovrane::platform::runProgram(words);
    if (!run.started)
        throw EPreviewFailed("the window could not be started: " + copy);
    if (run.exitCode != 0)
        std::fprintf(stderr,
                     "mpqtovrane-pack: the window of %s said what is above of the copy it was previewed from\n",
                     package.c_str());
    // Whatever nonzero code the window ended with comes out as 1.
    return run.exitCode == 0 ? 0 : 1;
}
