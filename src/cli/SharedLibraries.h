#pragma once

// Which shared libraries a program needs on a machine that lacks ours: what
// the dynamic loader maps for it, as ldd reports it, less what every Linux
// desktop brings and must bring in its own version.

#include <string>
#include <vector>

struct SharedLibrary {
    std::string soname; // the name the loader looks for ("libQt6Core.so.6")
    std::string path;   // where this machine's loader found it
};

// ldd's report for one file: every library it names with the path it
// resolved to. Throws tovrane::Exception, naming the libraries, when the
// loader finds some of them nowhere.
std::vector<SharedLibrary> parseLoaderReport(const std::string& report);

// Whether a library is the machine's own: the C library and its loader, the
// C++ runtime, and OpenGL's dispatch libraries, which hand over to the
// machine's graphics driver. A copy of any of them could not match the
// machine's kernel interface, its other programs or its driver.
bool machineProvides(const std::string& soname);

// The libraries that the file at path loads and a bundle must carry, by ldd,
// without those the machine provides.
std::vector<SharedLibrary> librariesToCarry(const std::string& path);
