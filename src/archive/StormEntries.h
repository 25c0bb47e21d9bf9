#pragma once

// The entries of an archive as StormLib holds them: their names where the
// archive knows them, and a walk over its whole file table that never has
// StormLib read an entry.

#include "StormLocale.h"

#include <StormLib.h>

#include <cstdio>
#include <string>

namespace sfmpq {

// The name StormLib has for an opened entry; empty when it knows none. The
// entry's record comes with its name right behind it.
std::string knownName(HANDLE file);

// The archive format ignores ASCII letter case in names.
bool sameNameIgnoringCase(const std::string& a, const std::string& b);

// Visits every entry in the archive's file table, by its name where the
// archive knows it and by a pseudo name ("File00000012.xxx") where not,
// without StormLib reading any entry: its own enumeration reads an unnamed
// entry's first bytes to guess its kind, before any check of ours.
template <class Visit>
void forEachEntry(HANDLE storm, DWORD tableSize, Visit&& visit)
{
    for (DWORD i = 0; i < tableSize; ++i) {
        char pseudo[32];
        std::snprintf(pseudo, sizeof pseudo, "File%08u.xxx", static_cast<unsigned>(i));
        HANDLE file = nullptr;
        if (!::SFileOpenFileEx(storm, pseudo, SFILE_OPEN_FROM_MPQ, &file))
            continue;
        std::string name = knownName(file);
        if (name.empty())
            name = pseudo;
        // Opened by its name, an encrypted entry gets its key; a name held
        // in several languages is opened in this entry's.
        if (name != pseudo) {
            const std::uint16_t locale = localeOf(file);
            ::SFileCloseFile(file);
            if (!openInLocale(storm, name.c_str(), locale, &file))
                continue;
        }
        const bool more = visit(i, name, file);
        ::SFileCloseFile(file);
        if (!more)
            return;
    }
}

} // namespace sfmpq
