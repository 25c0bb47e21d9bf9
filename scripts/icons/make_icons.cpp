// Writes the program's icon as the PNG files a desktop looks for:
// OUT/hicolor/NxN/apps/mpqtovrane.png for each size the window draws it at,
// so that the menu shows the same picture as the window.

#include "Widgets.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons OUT\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QIcon icon = programIcon();
    for (int size : {16, 32, 48}) {
        const QString dir = QStringLiteral("%1/hicolor/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
        const QPixmap pixmap = icon.pixmap(size, size);
        if (pixmap.width() != size || !QDir().mkpath(dir) || !pixmap.save(dir + "/mpqtovrane.png", "PNG")) {
            std::fprintf(stderr, "make_icons: cannot write the %dx%d icon in %s\n", size, size, qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
