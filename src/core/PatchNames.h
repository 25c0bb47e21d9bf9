#pragma once

// Which names of a package's list file a run installs: the list read piece by
// piece, its bookkeeping, the settings file and the banner left out, and no
// more names than the target's table takes.

#include "ListFile.h"
#include "PatchErrors.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tovrane {

// The archive's own bookkeeping entries: never installed, never held to
// reading back unchanged, as every change rewrites them.
inline const char* const bookkeepingNames[] = {"(listfile)", "(attributes)", "(signature)"};

// The names of the list file that are installed, in file order: the list's
// own bookkeeping entries, the settings file and the banner picture are not.
// Raises ETooManyFiles rather than keep more names than the table holds.
std::vector<std::string> namesToInstall(const std::vector<std::string>& listed, const std::string& imageEntry);

// Reads the list file at path piece by piece, handing each name to take
// until it returns false; raises EInOutError when the file cannot be read.
void readListedNames(const std::string& path, const ListFileSplitter::Take& take);

// The names of a package's "(listfile)" to install, read through a disk copy
// at diskPath. Reading stops, and ETooManyFiles is raised, as soon as more
// names pass than the table holds, however long the list; dropped, when
// given, receives each special name the list holds, once.
std::vector<std::string> listedNamesToInstall(std::uint32_t package, const std::string& diskPath,
                                              const std::string& imageEntry, std::vector<std::string>* dropped = nullptr);

} // namespace tovrane
