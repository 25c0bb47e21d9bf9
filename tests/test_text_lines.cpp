// The Qt window's text label shows a text in the lines that the text check
// counts, and in the face the check's widths come from, so that every line
// it shows fits the label as it does in the Windows window.

#include "ClassicFace.h"
#include "FakeDesktop.h"
#include "TextFit.h"
#include "TextSamples.h"
#include "Widgets.h"
#include "main.h"

#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>

class TextLinesTest : public QObject {
    Q_OBJECT
private slots:
    void labelDrawsWithTheClassicFace()
    {
        QLabel label;
        label.setFont(classicFont());
        const QFontInfo face(label.font());
        QCOMPARE(face.family(), QString(tovrane::ClassicFaceFamily));
        QCOMPARE(face.pixelSize(), tovrane::ClassicFacePixels);
        // The lines 13 pixels apart, as the label's 33 pixels hold two of them.
        QCOMPARE(QFontMetrics(label.font()).lineSpacing(), 13);
    }

    // Every sample through the window's own setText: the label shows as
    // many lines as the check counts, and each of them, drawn in the
    // label's font, fits its width unless it is one word too wide for any.
    void labelShowsTheLinesTheCheckCounts()
    {
        testsupport::FakeDesktop fakes;
        TForm1 form(QDir::temp().filePath("none.exe").toStdString(), fakes.platform());
        const QFontMetrics metrics(form.tex->font());
        int compared = 0;
        for (const std::string& text : testsupport::labelTexts()) {
            // As the window's setText shows a text.
            setTextLines(form.tex, text);
            const QStringList shown = form.tex->text().split('\n');
            const QString what = QString::fromStdString(text);
            QVERIFY2(form.tex->sizeHint().height() / metrics.lineSpacing() == tovrane::textLinesNeeded(text),
                     qPrintable(what));
            for (const QString& line : shown)
                QVERIFY2(metrics.horizontalAdvance(line) <= tovrane::TextLabelWidth || !line.trimmed().contains(' '),
                         qPrintable(line));
            ++compared;
        }
        QVERIFY(compared > 300);
    }
};

QTEST_MAIN(TextLinesTest)
#include "test_text_lines.moc"
