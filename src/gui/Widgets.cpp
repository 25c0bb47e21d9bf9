#include "Widgets.h"

#include "ErrorText.h"
#include "Text.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QMouseEvent>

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

void setCaption(QWidget* window, const QString& caption)
{
    // Qt drops a lone "[*]" (or shows "*" when the window is modified) and
    // turns "[*][*]" into "[*]": doubled, every "[*]" is shown as written.
    QString title = caption;
    title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    window->setWindowTitle(title);
}

QFont classicFont()
{
    QFont::insertSubstitutions("MS Sans Serif", {"Microsoft Sans Serif", "DejaVu Sans", "Liberation Sans"});
    QFont font("MS Sans Serif");
    font.setStyleHint(QFont::SansSerif);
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

void showException(ErrorBox& errors, const QString& caption, const std::exception* e)
{
    std::string message = e ? e->what() : "Unexpected error";
    errors.show(caption, fromSettings(tovrane::errorBoxText(message)));
}
