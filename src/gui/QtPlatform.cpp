#include "QtPlatform.h"

#include "Widgets.h"

#include <QAbstractItemView>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QUrl>

namespace {

// Qt's dialog selects in its list whatever the typed text names, each
// folder on the way included, and deselects what it selected before, which
// it finds through selectedRows(). In Qt 6.4 selectedRows() misses a
// selected row just after a toggle of the same row number under another
// folder (QItemSelectionModel::isRowSelected compares the rows, not their
// parents), so a folder on the way, up to the one the dialog shows, can stay
// selected unseen. Once the typed file is selected as well, the dialog takes
// that folder for its answer: "Open" greys out and Return only opens the
// folder again. Row numbers depend on how far the dialog has listed each
// folder, hence only sometimes. So while the user edits the name, the
// selection is made the one entry that the text names, or nothing, which
// leaves the answer to the text (and to the default suffix as Qt applies it).
void selectOnlyTypedName(QFileDialog& dialog)
{
    auto* field = dialog.findChild<QLineEdit*>("fileNameEdit");
    auto* list = dialog.findChild<QAbstractItemView*>("listView");
    auto* model = list ? qobject_cast<QFileSystemModel*>(list->model()) : nullptr;
    if (!field || !model)
        return; // a desktop's own dialog
    QItemSelectionModel* selection = list->selectionModel();
    // Connected after the dialog's own handlers, so this runs last.
    QObject::connect(field, &QLineEdit::textChanged, &dialog, [&dialog, field, model, selection](const QString& text) {
        if (!field->hasFocus())
            return;
        QModelIndex named;
        if (!text.isEmpty())
            named = model->index(QDir::cleanPath(dialog.directory().absoluteFilePath(text)));
        if (named.isValid())
            selection->select(named, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        else
            selection->clearSelection();
    });
}

} // namespace

void QtErrorBox::show(const std::string& caption, const std::string& text)
{
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption), fromSettings(text), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

tovrane::Size QtScreenInfo::primarySize() const
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = screen ? screen->geometry().size() : QSize();
    return {size.width(), size.height()};
}

void QtUrlOpener::open(const std::string& address)
{
    QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (url.isValid())
        QDesktopServices::openUrl(url);
}

std::optional<std::string> QtFilePrompt::askOpen(const FilePromptOptions& options)
{
    // Qt's dialog reads its history and last folder from the user's Qt
    // settings and writes them back whenever it closes. The tool keeps no
    // preferences: user settings point where no file can be made.
    static const bool noUserSettings = [] {
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, "/dev/null");
        return true;
    }();
    (void)noUserSettings;
    QFileDialog dialog(nullptr, QString::fromStdString(options.title));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A name that does not exist yet is accepted, as the user may type one.
    dialog.setFileMode(QFileDialog::AnyFile);
    // The filter reads as its name; the pattern still applies.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilter(QString::fromStdString(options.filterName + " (" + options.filterPattern + ")"));
    dialog.setDefaultSuffix(QString::fromStdString(options.defaultSuffix));
    if (!options.initialPath.empty())
        dialog.selectFile(QString::fromStdString(options.initialPath));
    selectOnlyTypedName(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst().toStdString();
}
