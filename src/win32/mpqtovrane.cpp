// The program entry on Windows: the main window, then the About dialog, then
// the loop. Players start it without arguments: everything comes from its
// own path. "mpqtovrane-pack preview" starts it with --screenshot FILE: it
// then writes a PNG of the window as it starts, shows its error boxes as
// lines on standard error, and ends.

#include "AboutDialog.h"
#include "MainWindow.h"
#include "Paths.h"
#include "WidePath.h"
#include "Win32Desktop.h"

#include <commctrl.h>
#include <shellapi.h>
#include <windows.h>

#include <cstdio>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (words && count == 3 && std::wstring(words[1]) == L"--screenshot") {
        const std::string file = tovrane::platform::utf8Of(words[2]);
        ::LocalFree(words);
        tovrane::StandardErrorBox errors;
        Win32Desktop desktop(&errors);
        MainWindow form(tovrane::currentProgramPath(), desktop);
        if (!form.screenshot(file)) {
            std::fprintf(stderr, "mpqtovrane: cannot write the screenshot %s\n", file.c_str());
            return 1;
        }
        return errors.shown ? 1 : 0;
    }
    if (words)
        ::LocalFree(words);
    Win32Desktop desktop;
    MainWindow form(tovrane::currentProgramPath(), desktop);
    AboutDialog about(form.state(), desktop, form.handle());
    form.setAboutDialog(&about);
    return form.run();
}
