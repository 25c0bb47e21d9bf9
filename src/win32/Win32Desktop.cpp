#include "Win32Desktop.h"

#include "Controls.h"
#include "Paths.h"
#include "WidePath.h"

#include <commdlg.h>
#include <shellapi.h>

#include <vector>

using tovrane::platform::utf8Of;
using tovrane::platform::wideText;

void Win32Desktop::show(const std::string& caption, const std::string& text)
{
    if (errors_) {
        errors_->show(caption, text);
        return;
    }
    ::MessageBoxW(owner_, shownText(text).c_str(), wideText(caption).c_str(), MB_OK | MB_ICONSTOP);
}

tovrane::Size Win32Desktop::primarySize() const
{
    return {::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
}

void Win32Desktop::open(const std::string& address)
{
    // The address has passed the core's check: a web address, nothing else.
    ::ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::optional<std::string> Win32Desktop::askOpen(const tovrane::FilePromptOptions& options)
{
    // The filter as the system takes it: name, pattern, each ended by a
    // zero, and one zero more.
    std::wstring filter = wideText(options.filterName) + L'\0' + wideText(options.filterPattern) + L'\0' + L'\0';
    const std::wstring title = wideText(options.title);
    std::vector<wchar_t> name(32768, L'\0');
    const std::wstring initial = wideText(options.initialPath);
    initial.copy(name.data(), std::min(initial.size(), name.size() - 1));
    OPENFILENAMEW prompt{};
    prompt.lStructSize = sizeof prompt;
    prompt.hwndOwner = owner_;
    prompt.lpstrFilter = filter.c_str();
    prompt.nFilterIndex = 1;
    prompt.lpstrFile = name.data();
    prompt.nMaxFile = static_cast<DWORD>(name.size());
    prompt.lpstrTitle = title.c_str();
    // No lpstrDefExt: the suffix is added below, as on Linux.
    // A name that does not exist yet is accepted, as the player may type one.
    prompt.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
    if (!::GetOpenFileNameW(&prompt))
        return std::nullopt;
    return tovrane::withDefaultSuffix(utf8Of(name.data()), options.defaultSuffix);
}
