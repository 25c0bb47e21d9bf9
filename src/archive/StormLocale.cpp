/*
 * Opens a named entry under the wanted locale, then reads back the locale of what was opened, so a
 * neutral copy found instead is closed again and counts as a miss.
 */
#include "StormLocale.h"

namespace sfmpq {

std::mutex& localeLock()
{
    static std::mutex lock;
    return lock;
}

std::uint16_t localeOf(HANDLE file)
{
    DWORD locale = 0;
    ::SFileGetFileInfo(file, SFileInfoLocale, &locale, sizeof locale, nullptr);
    return static_cast<std::uint16_t>(locale);
}

bool openInLocale(HANDLE storm, const char* name, std::uint16_t locale, HANDLE* file)
{
    *file = nullptr;
    if (!inLocale(locale, [&] { return ::SFileOpenFileEx(storm, name, SFILE_OPEN_FROM_MPQ, file); }))
        return false;
    if (localeOf(*file) == locale)
        return true;
    ::SFileCloseFile(*file);
    *file = nullptr;
    return false;
}

} // namespace sfmpq
