/*
 * Wraps a QFileDialog in properties and signals that QML can use. The setters only store values;
 * open builds a fresh dialog from them, so a change made while a dialog is showing waits for the
 * next open. When the dialog finishes, visibleChanged is emitted first and then either accepted or
 * rejected.
 */
#include "ui/shell/SaveFileDialog.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QFileDialog>

namespace Orvane::Vantor::Ui {

SaveFileDialog::SaveFileDialog(QObject* parent) : QObject(parent) {}

SaveFileDialog::~SaveFileDialog()
{
    // The dialog is created without a parent, so nothing else deletes it. The QPointer is null if
    // it is already gone, and deleting null does nothing.
    delete dialog_.data();
}

void SaveFileDialog::setTitle(const QString& title)
{
    title_ = title;
    emit changed();
}

void SaveFileDialog::setNameFilters(const QStringList& filters)
{
    nameFilters_ = filters;
    emit changed();
}

void SaveFileDialog::setFolder(const QUrl& folder)
{
    folder_ = folder;
    emit changed();
}

void SaveFileDialog::setFileName(const QString& name)
{
    fileName_ = name;
    emit changed();
}

void SaveFileDialog::setDefaultSuffix(const QString& suffix)
{
    defaultSuffix_ = suffix;
    emit changed();
}

bool SaveFileDialog::isVisible() const
{
    return dialog_ && dialog_->isVisible();
}

QString SaveFileDialog::shownTitle() const
{
    return dialog_ ? dialog_->windowTitle() : QString();
}

QStringList SaveFileDialog::shownNameFilters() const
{
    return dialog_ ? dialog_->nameFilters() : QStringList();
}

QString SaveFileDialog::shownFileName() const
{
    if (!dialog_)
        return QString();
    // Qt's own dialog shows the name in its name field; a platform dialog only tells the selection.
    if (const auto* field = dialog_->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        return field->text();
    // The selection holds full paths, so only the last part is returned.
    const QStringList files = dialog_->selectedFiles();
    return files.isEmpty() ? QString() : QFileInfo(files.first()).fileName();
}

void SaveFileDialog::open()
{
    // File dialogs are widgets: without a widget application there is nothing to show.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || isVisible())
        return;
    delete dialog_.data();
    dialog_ = new QFileDialog();
    // The closed dialog is kept until the next open or the destructor, so its selection can still
    // be read once it has finished.
    dialog_->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog_->setAcceptMode(QFileDialog::AcceptSave);
    dialog_->setFileMode(QFileDialog::AnyFile);
    dialog_->setWindowModality(Qt::ApplicationModal);
    dialog_->setWindowTitle(title_);
    dialog_->setNameFilters(nameFilters_);
    dialog_->setDefaultSuffix(defaultSuffix_);
    if (folder_.isValid())
        dialog_->setDirectoryUrl(folder_);
    // Follows the directory, so that a bare name is proposed inside that folder.
    if (!fileName_.isEmpty())
        dialog_->selectFile(fileName_);
    connect(dialog_, &QDialog::finished, this, [this](int result) {
        if (result == QDialog::Accepted && dialog_ && !dialog_->selectedUrls().isEmpty()) {
            // Stored before accepted is emitted, because that signal is also the change notice of
            // fileUrl. A rejected dialog leaves the previous URL in place.
            fileUrl_ = dialog_->selectedUrls().first();
            emit visibleChanged();
            emit accepted();
        } else {
            emit visibleChanged();
            emit rejected();
        }
    });
    dialog_->open();
    emit visibleChanged();
}

void SaveFileDialog::reject()
{
    // Goes through the dialog's own reject, so the finished handler emits the signals as it does
    // when the user cancels.
    if (dialog_ && dialog_->isVisible())
        dialog_->reject();
}

}  // namespace Orvane::Vantor::Ui
