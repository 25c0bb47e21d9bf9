// The undo window's program entry on Windows. Like the mod's window it takes
// no arguments; it needs no package, only the archive the player picks.

#include "Paths.h"
#include "UndoWindow.h"
#include "Win32Desktop.h"

#include <commctrl.h>
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    Win32Desktop desktop;
    UndoWindow form(tovrane::currentProgramPath(), desktop);
    return form.run();
}
