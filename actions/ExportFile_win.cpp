#include "actions/ExportFile.h"

#include <QFile>
#include <QFileInfo>

namespace ExportFile {

Outcome write(const QString& strFile, const QByteArray& bytes)
{
    const QFileInfo target(strFile);
    if (target.exists() && !target.isFile())
        return Outcome::NotARegularFile;
    QFile file(strFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return Outcome::CannotOpen;
    // A device name (NUL, CON, COM1) or a named pipe opens like a file; it is
    // told apart by the handle, before anything is written.
    if (file.isSequential())
        return Outcome::NotARegularFile;
    // Buffered bytes reach the disk only on flush: a full device shows up there.
    const bool complete = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    return complete ? Outcome::Written : Outcome::Incomplete;
}

}
