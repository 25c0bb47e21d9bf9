// The program entry on Windows: the main window, then the About dialog, then
// the loop. The program takes no arguments; everything comes from its own path.

#include "AboutDialog.h"
#include "MainWindow.h"
#include "Paths.h"
#include "Win32Desktop.h"

#include <commctrl.h>
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    Win32Desktop desktop;
    MainWindow form(tovrane::currentProgramPath(), desktop);
    AboutDialog about(form.state(), desktop, form.handle());
    form.setAboutDialog(&about);
    return form.run();
}
