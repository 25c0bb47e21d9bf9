#pragma once

// The entries of an archive as StormLib holds them: their names where the
// archive knows them, and a walk over its whole file table that never has
// StormLib read an entry.

#include "StormLocale.h"

#include <StormLib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sfmpq {

// The name StormLib has for an opened entry; empty when it knows none. The
// entry's record comes with its name right behind it.
std::string knownName(HANDLE file);

// The archive format ignores ASCII letter case in names.
bool sameNameIgnoringCase(const std::string& a, const std::string& b);

// A name to open each row of the file table by: the first name of the
// archive's list that a slot holding the row carries, and the language of
// the one slot that holds the row (0 where none or several do), the
// language StormLib gives an entry opened by its number. Empty where the
// list names no slot of the row.
struct RowGuess {
    std::string name;
    std::uint16_t locale = 0;
};
std::vector<RowGuess> guessRowNames(HANDLE storm, DWORD tableSize);

// The row of the file table an opened entry is.
DWORD rowOf(HANDLE file);

// Visits every entry in the archive's file table, by its name where the
// archive knows it and by a pseudo name ("File00000012.xxx") where not,
// without StormLib reading any entry: its own enumeration reads an unnamed
// entry's first bytes to guess its kind, before any check of ours.
//
// Opened by its number, an entry costs StormLib a scan of its whole hash
// table for the slot that holds it: a walk of a game archive of twenty
// thousand entries took most of a second. Opened by name it costs one
// lookup, so each row is tried by its guessed name first. The guess counts
// only where StormLib opens that very row under it and knows the row by
// that name: then the way by number would have opened the same.
// The name StormLib opens row by, and gives an entry whose name it does not
// know.
inline std::string pseudoName(DWORD row)
{
    char pseudo[32];
    std::snprintf(pseudo, sizeof pseudo, "File%08u.xxx", static_cast<unsigned>(row));
    return pseudo;
}

template <class Visit> void forEachEntry(HANDLE storm, DWORD tableSize, Visit&& visit)
{
    const std::vector<RowGuess> guesses = guessRowNames(storm, tableSize);
    for (DWORD i = 0; i < tableSize; ++i) {
        HANDLE file = nullptr;
        if (i < guesses.size() && !guesses[i].name.empty()
            && openInLocale(storm, guesses[i].name.c_str(), guesses[i].locale, &file)) {
            if (rowOf(file) == i && knownName(file) == guesses[i].name) {
                const bool more = visit(i, guesses[i].name, file);
                ::SFileCloseFile(file);
                if (!more)
                    return;
                continue;
            }
            ::SFileCloseFile(file);
        }
        const std::string pseudo = pseudoName(i);
        if (!::SFileOpenFileEx(storm, pseudo.c_str(), SFILE_OPEN_FROM_MPQ, &file))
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
