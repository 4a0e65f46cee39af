#include "engine/sys/WinPath.h"

#include <QDir>
#include <QStringList>

namespace {
const QLatin1String kPrefix("\\\\?\\");
const QLatin1String kUncPrefix("\\\\?\\UNC\\");

bool isDriveLetter(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

bool startsWithDrive(const QString& strPath)
{
    return strPath.size() >= 2 && isDriveLetter(strPath.at(0)) && strPath.at(1) == QLatin1Char(':');
}

// A path split into its root ("C:" or "\\server\share") and the names below it.
struct Parts
{
    QString root;
    bool unc = false;
    QStringList names;
};

// Appends names, each "." dropped and each ".." taking back the name before
// it, never above the root: the system itself would do no other.
void appendNames(Parts& parts, const QString& strRest)
{
    for (const QString& name : strRest.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            if (!parts.names.isEmpty())
                parts.names.removeLast();
            continue;
        }
        parts.names.append(name);
    }
}

// Splits an absolute path; false when it is not one.
bool splitAbsolute(const QString& strPath, Parts* pParts)
{
    if (strPath.startsWith(QLatin1String("\\\\"))) {
        // \\server\share\rest: the share is the root, which ".." never leaves.
        const QStringList names = strPath.mid(2).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
        if (names.size() < 2)
            return false;
        pParts->unc = true;
        pParts->root = names.at(0) + QLatin1Char('\\') + names.at(1);
        appendNames(*pParts, names.mid(2).join(QLatin1Char('\\')));
        return true;
    }
    if (startsWithDrive(strPath) && strPath.size() >= 3 && strPath.at(2) == QLatin1Char('\\')) {
        pParts->root = strPath.left(2).toUpper();
        appendNames(*pParts, strPath.mid(3));
        return true;
    }
    return false;
}
}

QString WinPath::extended(const QString& strPath, const QString& strFolder)
{
    if (strPath.isEmpty())
        return QString();
    QString path = strPath;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (path.startsWith(kPrefix) || path.startsWith(QLatin1String("\\\\.\\")))
        return path;

    Parts parts;
    if (!splitAbsolute(path, &parts)) {
        QString folder = strFolder;
        folder.replace(QLatin1Char('/'), QLatin1Char('\\'));
        Parts base;
        if (!splitAbsolute(folder, &base))
            return QString();
        QString rest = path;
        if (startsWithDrive(path)) {
            // "D:name" is relative to the folder of that drive: the given one
            // when it is on D:, otherwise, for want of another, the drive's root.
            rest = path.mid(2);
            if (base.unc || base.root.compare(path.left(2), Qt::CaseInsensitive) != 0) {
                base = Parts();
                base.root = path.left(2).toUpper();
            }
        }
        // "\name" starts at the root of the given folder's drive or share.
        if (rest.startsWith(QLatin1Char('\\')))
            base.names.clear();
        appendNames(base, rest);
        parts = base;
    }

    QString result = parts.unc ? kUncPrefix + parts.root : kPrefix + parts.root;
    // A drive's root keeps its separator: "\\?\C:" would name the volume, not its root folder.
    if (parts.names.isEmpty())
        return result + QLatin1Char('\\');
    return result + QLatin1Char('\\') + parts.names.join(QLatin1Char('\\'));
}

QString WinPath::forSystem(const QString& strPath)
{
    return extended(strPath, QDir::currentPath());
}
