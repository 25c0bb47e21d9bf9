/*
 * Finds the libraries a bundle has to carry by running ldd and reading its text.
 * librariesToCarry() starts ldd, parseLoaderReport() turns its lines into name and path pairs, and
 * machineProvides() filters out what the player's machine supplies. A library that cannot be found
 * stops the whole listing with an exception, so a caller never gets a partial list.
 */
#include "SharedLibraries.h"

#include "Exception.h"

#include "Subprocess.h"

#include <sstream>

using tovrane::platform::ProgramRun;
using tovrane::platform::runProgram;

namespace {

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // first was found, so a last character other than a blank exists too and the length is at
    // least 1.
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

bool startsWith(const std::string& text, const char* prefix)
{
    // Searching backwards from position 0 can only match at the start, so the rest of the text is
    // not scanned.
    return text.rfind(prefix, 0) == 0;
}

} // namespace

std::vector<SharedLibrary> parseLoaderReport(const std::string& report)
{
    std::vector<SharedLibrary> libraries;
    std::string missing;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        // "libz.so.1 => /lib/x86_64-linux-gnu/libz.so.1 (0x7f...)"; the
        // loader itself and the kernel's vdso come without "=>".
        const auto arrow = line.find(" => ");
        if (arrow == std::string::npos)
            continue;
        const std::string soname = trimmed(line.substr(0, arrow));
        std::string where = trimmed(line.substr(arrow + 4));
        // Missing names are gathered instead of thrown one by one, so that the exception after the
        // loop lists them all, as in "liba.so.1, libb.so.2".
        if (where == "not found") {
            missing += (missing.empty() ? "" : ", ") + soname;
            continue;
        }
        const auto address = where.rfind(" (0x");
        if (address != std::string::npos)
            where.erase(address);
        // Only absolute paths are kept, since a bundle needs a real file to copy. In the example
        // above, cutting the address leaves "/lib/x86_64-linux-gnu/libz.so.1", which passes.
        if (soname.empty() || where.empty() || where[0] != '/')
            continue;
        libraries.push_back({soname, where});
    }
    if (!missing.empty())
        throw tovrane::Exception("this machine lacks libraries the window needs: " + missing);
    return libraries;
}

bool machineProvides(const std::string& soname)
{
    // These are prefixes, so the version behind them does not matter: "libm.so." matches
    // "libm.so.6". The closing dot keeps it from matching longer names such as "libmvec.so.1",
    // which is why that one has its own item. "libnss_" and "ld-linux" are left open to cover
    // whole families of names.
    static const char* const Provided[] = {// The C library, its parts and its loader.
                                           "libc.so.", "libm.so.", "libmvec.so.", "libdl.so.", "libpthread.so.",
                                           "librt.so.", "libresolv.so.", "libutil.so.", "libanl.so.", "libnss_",
                                           "ld-linux",
                                           // The C++ runtime, which the graphics driver loads as well.
                                           "libstdc++.so.", "libgcc_s.so.",
                                           // OpenGL's dispatch: the driver behind it is the machine's.
                                           "libGL.so.", "libGLX.so.", "libEGL.so.", "libOpenGL.so.",
                                           "libGLdispatch.so.", "libGLESv2.so.", "libdrm.so.", "libgbm.so."};
    for (const char* prefix : Provided)
        if (startsWith(soname, prefix))
            return true;
    return false;
}

std::vector<SharedLibrary> librariesToCarry(const std::string& path)
{
    std::vector<SharedLibrary> carried;
    // The path goes to ldd as one word after "--".
    const ProgramRun ldd = runProgram({"ldd", "--", path});
    if (!ldd.started)
        throw tovrane::Exception("cannot run ldd, which lists the libraries a program needs");
    // This catches files that ldd cannot read as dynamic programs. Libraries that are merely
    // missing are found by the parser, from the report's text.
    if (ldd.exitCode != 0)
        throw tovrane::Exception("ldd cannot list the libraries of " + path + " (is it a program for this machine?)");
    for (SharedLibrary& library : parseLoaderReport(ldd.output))
        if (!machineProvides(library.soname))
            carried.push_back(std::move(library));
    return carried;
}
