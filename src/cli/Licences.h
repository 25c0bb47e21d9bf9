#pragma once

// The licence texts that go with libraries copied to another machine: each
// Debian package keeps its full copyright file as
// /usr/share/doc/<package>/copyright, and dpkg knows which package holds a file.

#include <string>
#include <vector>

struct LicenceFile {
    std::string package;
    std::string path;
};

struct Licences {
    std::vector<LicenceFile> files;   // one per package, in the order first asked for
    std::vector<std::string> unknown; // files whose package or copyright file is not known
};

Licences licencesOf(const std::vector<std::string>& files);

// This program's own licence and the notice of what it is built on, as the
// source tree holds them.
extern const char* const OwnLicence;
extern const char* const ThirdPartyNotices;
// What the static Windows window is built from.
extern const char* const WindowsNotices;
