// The undo window's program entry. Like the mod's window it takes no
// arguments; it needs no package, only the archive the player picks.

#include "Paths.h"
#include "QtPlatform.h"
#include "UndoWindow.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QtPlatform platform;
    TUndoForm form(tovrane::currentProgramPath(), platform.platform());
    form.show();
    return app.exec();
}
