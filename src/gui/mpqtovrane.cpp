// The program entry: the main window, then the About dialog, then the loop.
// The program takes no arguments; everything comes from its own path.

#include "Paths.h"
#include "QtPlatform.h"
#include "StopSignals.h"
#include "TovraneAbout.h"
#include "main.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QtPlatform platform;
    TForm1 form(tovrane::currentProgramPath(), platform.platform());
    TAboutdialog about(form.state(), platform.platform(), &form);
    form.setAboutDialog(&about);
    const CloseOnStopSignal closeOnStop(&form);
    form.show();
    return app.exec();
}
