#include "QtPlatform.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QUrl>

void QtErrorBox::show(const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QSize QtScreenInfo::primarySize() const
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize();
}

void QtUrlOpener::open(const QString& address)
{
    QUrl url(address, QUrl::StrictMode);
    if (url.isValid())
        QDesktopServices::openUrl(url);
}

std::optional<QString> QtFilePrompt::askOpen(const FilePromptOptions& options)
{
    QFileDialog dialog(nullptr, options.title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A name that does not exist yet is accepted, as the user may type one.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(options.filterName + " (" + options.filterPattern + ")");
    dialog.setDefaultSuffix(options.defaultSuffix);
    if (!options.initialPath.isEmpty())
        dialog.selectFile(options.initialPath);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}
