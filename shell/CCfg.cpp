#include "shell/CCfg.h"

#include <QFileInfo>
#include <QSettings>

const QString g_strCfgFile = QStringLiteral("./kelvane.cfg");

namespace {
constexpr int kMaxFolders = 65536;
// The longest path Windows allows, in UTF-16 code units.
constexpr int kMaxPathLength = 32767;


// QSettings keeps the first error it meets: a file it could not parse reads
// as FormatError even after it has been rewritten, and a failed write then
// goes unreported. A fresh look tells the two apart: a rewritten file parses,
// and a write still pending is tried again and fails.
bool writtenOut(const QSettings& settings)
{
    if (settings.status() != QSettings::FormatError)
        return settings.status() == QSettings::NoError;
    QSettings written(settings.fileName(), QSettings::IniFormat);
    written.allKeys();
    return written.status() == QSettings::NoError;
}

QString pathKey(int i)
{
    return QStringLiteral("Path%1").arg(i);
}

// A longer entry, or one holding a NUL, names no folder on any system; a
// hand-edited entry of millions of characters would also freeze the folder
// list that shows it.
bool canBeFolderPath(const QString& strPath)
{
    return strPath.size() <= kMaxPathLength && !strPath.contains(QChar(0));
}
}

QString CCfg::fileName(const QString& strFile)
{
    return strFile.isEmpty() ? g_strCfgFile : strFile;
}

bool CCfg::isUsable(const QString& strFile)
{
    const QFileInfo info(fileName(strFile));
    return !info.exists() || info.isFile();
}

void CCfg::load(const QString& strFile)
{
    if (!isUsable(strFile)) {
        const QStringList paths = lstFindPath;
        *this = CCfg();
        lstFindPath = paths;
        return;
    }
    QSettings settings(fileName(strFile), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Find"));
    bFileTypeIsSame = settings.value(QStringLiteral("FileTypeIsSame"), true).toBool();
    bFileNameIsSame = settings.value(QStringLiteral("FileNameIsSame"), false).toBool();
    bFileSizeIsSame = settings.value(QStringLiteral("FileSizeIsSame"), true).toBool();
    bCreationTimeIsSame = settings.value(QStringLiteral("CreationTimeIsSame"), false).toBool();
    bLastAccessTimeIsSame = settings.value(QStringLiteral("LastAccessTimeIsSame"), false).toBool();
    bLastWriteTimeIsSame = settings.value(QStringLiteral("LastWriteTimeIsSame"), false).toBool();
    bPartContentIsSame = settings.value(QStringLiteral("PartContentIsSame"), false).toBool();
    bFullContentIsSame = settings.value(QStringLiteral("FullContentIsSame"), true).toBool();
    settings.endGroup();

    settings.beginGroup(QStringLiteral("FindPath"));
    // A hand-edited huge Count must not make the list grow without bound.
    const int count = qMin(settings.value(QStringLiteral("Count"), 0).toInt(), kMaxFolders);
    for (int i = 0; i < count; ++i) {
        const QString path = settings.value(pathKey(i), QString()).toString();
        if (canBeFolderPath(path))
            lstFindPath.append(path);
    }
    settings.endGroup();
}

bool CCfg::save(const QString& strFile) const
{
    if (!isUsable(strFile))
        return false;
    QSettings settings(fileName(strFile), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Find"));
    settings.setValue(QStringLiteral("FileTypeIsSame"), bFileTypeIsSame);
    settings.setValue(QStringLiteral("FileNameIsSame"), bFileNameIsSame);
    settings.setValue(QStringLiteral("FileSizeIsSame"), bFileSizeIsSame);
    settings.setValue(QStringLiteral("CreationTimeIsSame"), bCreationTimeIsSame);
    settings.setValue(QStringLiteral("LastAccessTimeIsSame"), bLastAccessTimeIsSame);
    settings.setValue(QStringLiteral("LastWriteTimeIsSame"), bLastWriteTimeIsSame);
    settings.setValue(QStringLiteral("PartContentIsSame"), bPartContentIsSame);
    settings.setValue(QStringLiteral("FullContentIsSame"), bFullContentIsSame);
    settings.endGroup();

    settings.beginGroup(QStringLiteral("FindPath"));
    settings.setValue(QStringLiteral("Count"), lstFindPath.size());
    for (int i = 0; i < lstFindPath.size(); ++i)
        settings.setValue(pathKey(i), lstFindPath.at(i));
    settings.endGroup();

    settings.sync();
    return writtenOut(settings);
}
