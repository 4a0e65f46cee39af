#include "shell/FileChooser.h"

#include <QFileDialog>

QString FileChooser::existingFolder(QWidget* parent, const QString& strCaption)
{
    return QFileDialog::getExistingDirectory(parent, strCaption, QString(), QFileDialog::ShowDirsOnly);
}

QString FileChooser::saveFileName(QWidget* parent, const QString& strCaption)
{
    return QFileDialog::getSaveFileName(parent, strCaption, QString(), QString());
}

bool FileChooser::isPrivateDataFolder(const QString&)
{
    // The program is started where the user chooses; it has no private folder.
    return false;
}
