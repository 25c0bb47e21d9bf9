// The program entry: the main window, then the About dialog, then the loop.
// Players start it without arguments: everything comes from its own path.
// "mpqtovrane-pack preview" starts it with --screenshot FILE: it then writes
// a PNG of the window as it starts, shows its error boxes as lines on
// standard error, and ends.

#include "Paths.h"
#include "QtPlatform.h"
#include "StopSignals.h"
#include "TovraneAbout.h"
#include "main.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

int screenshot(const char* file)
{
    QtPlatform qt;
    tovrane::StandardErrorBox errors;
    const Platform shown = qt.platform();
    const Platform platform{errors, shown.screen, shown.urls, shown.files};
    TForm1 form(tovrane::currentProgramPath(), platform);
    form.show();
    int code = 1;
    // Once start-up has filled the window and it is drawn.
    QTimer::singleShot(0, &form, [&] {
        if (form.grab().save(QString::fromLocal8Bit(file), "PNG"))
            code = errors.shown ? 1 : 0;
        else
            std::fprintf(stderr, "mpqtovrane: cannot write the screenshot %s\n", file);
        QApplication::quit();
    });
    QApplication::exec();
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--screenshot") == 0)
        return screenshot(argv[2]);
    QtPlatform platform;
    TForm1 form(tovrane::currentProgramPath(), platform.platform());
    TAboutdialog about(form.state(), platform.platform(), &form);
    form.setAboutDialog(&about);
    const CloseOnStopSignal closeOnStop(&form);
    form.show();
    return app.exec();
}
