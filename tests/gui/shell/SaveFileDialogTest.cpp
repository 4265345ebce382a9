// The save dialog as the operator meets it in Qt's own file dialog: a name typed without an
// extension is given the chosen format's, so "Replace?" is asked for the name that is written.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "ui/shell/SaveFileDialog.h"

namespace {

using Orvane::Vantor::Ui::SaveFileDialog;

QFileDialog* shownDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// What the dialog answers when the operator types `typed` and saves.
QUrl saved(const QString& folder, const QString& suffix, const QString& typed)
{
    SaveFileDialog save;
    save.setFolder(QUrl::fromLocalFile(folder));
    save.setDefaultSuffix(suffix);
    save.open();
    QFileDialog* dialog = shownDialog();
    if (!dialog) {
        ADD_FAILURE() << "no dialog shown";
        return QUrl();
    }
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!field) {
        ADD_FAILURE() << "no name field";
        return QUrl();
    }
    field->setText(typed);
    QSignalSpy accepted(&save, &SaveFileDialog::accepted);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(accepted.count(), 1) << typed.toStdString();
    return save.fileUrl();
}

TEST(SaveFileDialog, ATypedNameWithoutAnExtensionIsGivenTheFormats)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    EXPECT_EQ(saved(folder, ".tavrel", "mix"), QUrl::fromLocalFile(folder + "/mix.tavrel"));
    EXPECT_EQ(saved(folder, ".mxf", "reel 1"), QUrl::fromLocalFile(folder + "/reel 1.mxf"));
    // A name with an extension keeps it: the window checks it against the format.
    EXPECT_EQ(saved(folder, ".tavrel", "mix.rpl"), QUrl::fromLocalFile(folder + "/mix.rpl"));
}

}  // namespace
