#include "shell/FileChooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
// With no start folder a chooser opens where Qt last was, or else in the
// working folder, which after a start from the menu is private and hidden.
QString choose(QFileDialog& dialog)
{
    if (FileChooser::isPrivateDataFolder(dialog.directory().absolutePath())
        && QFileInfo(dialog.directory().absolutePath()) == QFileInfo(QDir::currentPath()))
        dialog.setDirectory(QDir::homePath());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}
}

bool FileChooser::isPrivateDataFolder(const QString& strFolder)
{
    // The launcher's folder: $XDG_DATA_HOME/kelvane, or ~/.local/share/kelvane.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString canonical = QFileInfo(strFolder).canonicalFilePath();
    return !data.isEmpty() && !canonical.isEmpty()
        && canonical == QFileInfo(data + QStringLiteral("/kelvane")).canonicalFilePath();
}

QString FileChooser::existingFolder(QWidget* parent, const QString& strCaption)
{
    QFileDialog dialog(parent, strCaption, QString());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    return choose(dialog);
}

QString FileChooser::saveFileName(QWidget* parent, const QString& strCaption)
{
    QFileDialog dialog(parent, strCaption, QString());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    return choose(dialog);
}
