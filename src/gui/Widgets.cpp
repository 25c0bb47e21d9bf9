#include "Widgets.h"

#include "ClassicFace.h"
#include "Text.h"
#include "TextFit.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QMouseEvent>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#endif

QString fromSettings(const std::string& bytes)
{
    return QString::fromStdString(tovrane::displayText(bytes));
}

QString mnemonicHtml(const QString& text)
{
    QString html;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text[i];
        if (c == '&') {
            if (i + 1 >= text.size())
                break;
            QChar next = text[++i];
            if (next == '&')
                html += "&amp;";
            else
                html += "<u>" + QString(next).toHtmlEscaped() + "</u>";
        } else {
            html += QString(c).toHtmlEscaped();
        }
    }
    // Blanks are kept as they are written, not collapsed as HTML would.
    return "<span style=\"white-space: pre-wrap\">" + html + "</span>";
}

void setLabelText(QLabel* label, const QString& text)
{
    label->setProperty("plainText", text);
    // Most texts hold no ampersand: plain text lays out far faster, which
    // counts for a status line that changes once per installed entry.
    if (!text.contains(QLatin1Char('&'))) {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        return;
    }
    label->setTextFormat(Qt::RichText);
    label->setText(mnemonicHtml(text));
}

QString labelText(const QLabel* label)
{
    QVariant v = label->property("plainText");
    return v.isValid() ? v.toString() : label->text();
}

namespace {

#if QT_CONFIG(xcb)
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}
#endif

// Qt's X11 backend gives a window with an empty title the program's name
// as _NET_WM_NAME, which window managers show before WM_NAME. Both names
// are emptied here, after Qt has written its own.
void clearWindowManagerName(QWidget* window)
{
#if QT_CONFIG(xcb)
    // Other platforms may offer an X11 connection too (offscreen does, for
    // GL) while their windows are no X11 windows.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    // Creates the native window if need be, so that Qt names it first.
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t netWmName = internAtom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = internAtom(connection, "UTF8_STRING");
    if (netWmName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netWmName, utf8, 8, 0, nullptr);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(connection);
#else
    Q_UNUSED(window);
#endif
}

} // namespace

void setCaption(QWidget* window, const QString& caption)
{
    // Qt drops a lone "[*]" (or shows "*" when the window is modified) and
    // turns "[*][*]" into "[*]": doubled, every "[*]" is shown as written.
    QString title = caption;
    title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    window->setWindowTitle(title);
    if (caption.isEmpty())
        clearWindowManagerName(window);
}

QFont classicFont()
{
    // Loaded once, from the first place that holds it; without it the
    // windows fall back to the nearest face the system has, whose wider
    // letters may cut a text that the check says fits.
    static const bool loaded = [] {
        const std::string folder = QCoreApplication::applicationDirPath().toStdString();
        for (const std::string& place : tovrane::classicFacePlaces(folder))
            if (QFile::exists(QString::fromStdString(place))
                && QFontDatabase::addApplicationFont(QString::fromStdString(place)) >= 0)
                return true;
        return false;
    }();
    QFont::insertSubstitutions(tovrane::ClassicFaceFamily,
                               {"MS Sans Serif", "Microsoft Sans Serif", "DejaVu Sans", "Liberation Sans"});
    QFont font(tovrane::ClassicFaceFamily);
    font.setStyleHint(QFont::SansSerif);
    if (loaded) {
        font.setPixelSize(tovrane::ClassicFacePixels);
        // Its outlines are the bitmap's pixels: drawn without smoothing they
        // fall on whole pixels wherever the text is centred, as on Windows.
        font.setStyleStrategy(QFont::NoAntialias);
    } else
        font.setPointSize(8);
    return font;
}

QIcon programIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal u = size / 16.0;
        // The archive: a box in the lower half.
        painter.setPen(QPen(QColor(40, 40, 90), u));
        painter.setBrush(QColor(70, 110, 190));
        painter.drawRect(QRectF(2 * u, 8 * u, 12 * u, 6.5 * u));
        // The arrow going into it.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(240, 190, 40));
        painter.drawRect(QRectF(6.5 * u, 0.5 * u, 3 * u, 6 * u));
        painter.drawPolygon(QPolygonF({QPointF(3.5 * u, 6 * u), QPointF(12.5 * u, 6 * u), QPointF(8 * u, 11 * u)}));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void PushButton::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (isEnabled())
            animateClick();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

void setTextLines(QLabel* label, const std::string& settingsText)
{
    QStringList lines;
    for (const std::string& line : tovrane::labelLines(settingsText))
        lines << QString::fromStdString(line);
    setLabelText(label, lines.join('\n'));
}
