#include "engine/CFileInfo.h"

#include <QHash>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace FileTables {
// The texts are kept verbatim: the saved database stores the CREATE texts in its schema.
const char* const CreateFindFile =
    "CREATE TABLE [FindFile](     [FilePath] NVARCHAR(10240),     [FileName] NVARCHAR(10240),"
    "     [FileSize] INT64(16),     [FileType] NVARCHAR(1024),     [CreationTime] NVARCHAR(32),"
    "     [LastAccessTime] NVARCHAR(32),     [LastWriteTime] NVARCHAR(32),     [PartMD5] NVARCHAR(64),"
    "     [FullMD5] NVARCHAR(64)) ";
const char* const CreateResultFile =
    "CREATE TABLE [ResultFile](     [FilePath] NVARCHAR(10240),     [FileName] NVARCHAR(10240),"
    "     [FileSize] INT64(16),     [FileType] NVARCHAR(1024),     [CreationTime] NVARCHAR(32),"
    "     [LastAccessTime] NVARCHAR(32),     [LastWriteTime] NVARCHAR(32),     [PartMD5] NVARCHAR(64),"
    "     [FullMD5] NVARCHAR(64)) ";
const char* const InsertFindFile =
    "INSERT INTO [FindFile]     ([FilePath], [FileName], [FileSize], [FileType], [CreationTime],"
    " [LastAccessTime], [LastWriteTime], [PartMD5], [FullMD5])     VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?) ";
const char* const InsertResultFile =
    "INSERT INTO [ResultFile]     ([FilePath], [FileName], [FileSize], [FileType], [CreationTime],"
    " [LastAccessTime], [LastWriteTime], [PartMD5], [FullMD5])     VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?) ";
const char* const SelectFindFile =
    "SELECT [FilePath], [FileName], [FileSize], [FileType],     [CreationTime], [LastAccessTime],"
    " [LastWriteTime], [PartMD5], [FullMD5] FROM [FindFile] ";
const char* const SelectResultFile =
    "SELECT [FilePath], [FileName], [FileSize], [FileType],     [CreationTime], [LastAccessTime],"
    " [LastWriteTime], [PartMD5], [FullMD5] FROM [ResultFile] ";
}

namespace {
void insertInto(SQLite::Database& db, const char* sql, const CFileInfo& info)
{
    SQLite::Statement insert(db, sql);
    info.bindValues(insert);
    insert.exec();
}
}

void CFileInfo::readRow(const SQLite::Statement& query)
{
    readRow(query, columnIndexes(query));
}

QVector<int> CFileInfo::columnIndexes(const SQLite::Statement& query)
{
    QVector<int> columns;
    for (const char* name : {"FilePath", "FileName", "FileSize", "FileType", "CreationTime", "LastAccessTime",
                             "LastWriteTime", "PartMD5", "FullMD5"})
        columns.append(query.getColumnIndex(name));
    return columns;
}

void CFileInfo::readRow(const SQLite::Statement& query, const QVector<int>& columns, QHash<QByteArray, QString>* pShared)
{
    auto text = [&query, &columns](int i) { return QString::fromUtf8(query.getColumn(columns.at(i)).getText("")); };
    // Folders, types and times repeat across many rows: one shared copy of each saves much memory.
    auto sharedText = [&query, &columns, pShared](int i) {
        if (!pShared)
            return QString::fromUtf8(query.getColumn(columns.at(i)).getText(""));
        const char* utf8 = query.getColumn(columns.at(i)).getText("");
        const QByteArray key = QByteArray::fromRawData(utf8, static_cast<int>(qstrlen(utf8)));
        auto found = pShared->constFind(key);
        if (found != pShared->constEnd())
            return found.value();
        const QString value = QString::fromUtf8(key);
        pShared->insert(QByteArray(utf8), value);
        return value;
    };
    FilePath = sharedText(0);
    FileName = text(1);
    FileSize = query.getColumn(columns.at(2)).getInt64();
    FileType = sharedText(3);
    CreationTime = sharedText(4);
    LastAccessTime = sharedText(5);
    LastWriteTime = sharedText(6);
    PartMD5 = text(7);
    FullMD5 = text(8);
}

QString CFileInfo::value(const QString& strColumn) const
{
    if (strColumn == QLatin1String("FilePath"))
        return FilePath;
    if (strColumn == QLatin1String("FileName"))
        return FileName;
    if (strColumn == QLatin1String("FileSize"))
        return QString::number(FileSize);
    if (strColumn == QLatin1String("FileType"))
        return FileType;
    if (strColumn == QLatin1String("CreationTime"))
        return CreationTime;
    if (strColumn == QLatin1String("LastAccessTime"))
        return LastAccessTime;
    if (strColumn == QLatin1String("LastWriteTime"))
        return LastWriteTime;
    if (strColumn == QLatin1String("PartMD5"))
        return PartMD5;
    if (strColumn == QLatin1String("FullMD5"))
        return FullMD5;
    return QString();
}

void CFileInfo::bindValues(SQLite::Statement& insert) const
{
    // std::string binding makes SQLite copy the text (transient binding).
    insert.bind(1, FilePath.toStdString());
    insert.bind(2, FileName.toStdString());
    insert.bind(3, static_cast<int64_t>(FileSize));
    insert.bind(4, FileType.toStdString());
    insert.bind(5, CreationTime.toStdString());
    insert.bind(6, LastAccessTime.toStdString());
    insert.bind(7, LastWriteTime.toStdString());
    insert.bind(8, PartMD5.toStdString());
    insert.bind(9, FullMD5.toStdString());
}

QString CFileInfo::timeText(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

void CFileInfo::insertFindFile(SQLite::Database& db) const
{
    insertInto(db, FileTables::InsertFindFile, *this);
}

void CFileInfo::insertResultFile(SQLite::Database& db) const
{
    insertInto(db, FileTables::InsertResultFile, *this);
}
