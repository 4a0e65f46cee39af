#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMetaType>
#include <QString>
#include <QVector>

#include "engine/scan/FileIdentity.h"

namespace SQLite {
class Database;
class Statement;
}

// Everything the search knows about one file; the members are named after
// the columns of the working tables.
class CFileInfo
{
public:
    CFileInfo() = default;
    CFileInfo(const CFileInfo&) = default;
    CFileInfo& operator=(const CFileInfo&) = default;
    virtual ~CFileInfo() = default;

    void readRow(const SQLite::Statement& query);
    QString value(const QString& strColumn) const;
    void insertFindFile(SQLite::Database& db) const;
    void insertResultFile(SQLite::Database& db) const;
    // Binds the nine values, by position, to an INSERT of either table.
    void bindValues(SQLite::Statement& insert) const;
    // The text form of a time in the record: local time to the second in the
    // system locale's digits, empty for a time QFileInfo reports as invalid
    // (unknown, or exactly 0 ms since the epoch).
    static QString timeText(qint64 iMSecsSinceEpoch);
    static QString timeText(const QDateTime& time);

    QString FilePath;
    QString FileName;
    qint64 FileSize = 0;
    QString FileType;
    QString CreationTime;
    QString LastAccessTime;
    QString LastWriteTime;
    QString PartMD5;
    QString FullMD5;
    // The raw state of the file the row leads to, links followed, as the scan
    // saw it; not a column. Invalid (size -1) when unknown.
    FileStamp Stamp;
    // The path as the system names it, kept only where its folder or name is
    // not valid UTF-8 and the texts above show a decoded form; not a column.
    QByteArray PathBytes;

    // The bytes every access to the file goes through: PathBytes where kept,
    // otherwise the UTF-8 of the path's text, which then is the name itself.
    QByteArray pathBytes() const;
    // The two parts of pathBytes(): the folder, and the name in it.
    QByteArray folderBytes() const;
    QByteArray nameBytes() const;
    // Whether the texts show the name in a decoded form rather than as it is.
    bool nameIsNotUtf8() const { return !PathBytes.isEmpty(); }
};

Q_DECLARE_METATYPE(CFileInfo*)

namespace FileTables {
extern const char* const CreateFindFile;
extern const char* const CreateResultFile;
extern const char* const InsertFindFile;
extern const char* const InsertResultFile;
extern const char* const SelectFindFile;
extern const char* const SelectResultFile;
}
