#pragma once

#include <QByteArray>
#include <QString>

// The file an export goes to, one implementation per platform. Only a
// regular file, or a new one, is ever written: a pipe, a device or a folder
// in its place is not opened for writing, so the export can neither wait
// for a reader for ever nor vanish into a device.
namespace ExportFile {

enum class Outcome {
    Written,
    NotARegularFile, // nothing was opened for writing
    CannotOpen, // nothing was written
    Incomplete // some bytes may have reached the file, not all
};

// Replaces the content of the file with the bytes, or creates it with them.
Outcome write(const QString& strFile, const QByteArray& bytes);

}
