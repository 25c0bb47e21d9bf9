#pragma once

// StormLib looks a name up in one locale for the whole process, the one
// SFileSetLocale last set, falling back to the neutral copy. An archive may
// hold a name once per language, and a copy of one locale can only be found
// by setting that locale first. So every lookup by name goes through here,
// under one lock, and leaves the locale neutral again: a lookup of one
// locale's copy on one thread never changes what another thread finds.

#include <StormLib.h>

#include <cstdint>
#include <mutex>

namespace sfmpq {

std::mutex& localeLock();

// Runs call, a StormLib call that looks a name up, with the locale set.
template <class Call> auto inLocale(std::uint16_t locale, Call&& call)
{
    std::lock_guard lock(localeLock());
    ::SFileSetLocale(locale);
    auto result = call();
    ::SFileSetLocale(LANG_NEUTRAL);
    return result;
}

// Opens the copy of name held for exactly that locale; false when the
// archive holds none (StormLib would hand the neutral one instead).
bool openInLocale(HANDLE storm, const char* name, std::uint16_t locale, HANDLE* file);

// The locale of an opened entry.
std::uint16_t localeOf(HANDLE file);

} // namespace sfmpq
