/*
 * Moves a file's record to and from rows of the two working tables, and derives texts and bytes
 * from it. Both inserts share one helper that prepares the chosen statement, lets the record bind
 * itself through a FileRow and executes it, so the table must exist beforehand. Times are turned
 * into text here and stay text in the record. The folder and name bytes are both cut from
 * pathBytes(), so that they agree with it.
 */
#include "engine/CFileInfo.h"

#include <ctime>

#include <QHash>
#include <QLocale>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "engine/db/FileRow.h"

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
// The order of the columns gives the nine placeholders their meaning, since values are bound by
// position: the size is third and the full MD5 ninth. A column moved here must move in the binding
// too.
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

// The record reads and binds its row through the search's own row, so both
// take one path to and from the working tables.
void CFileInfo::readRow(const SQLite::Statement& query)
{
    FileRow row;
    row.read(query);
    row.toRecord(*this, nullptr);
}

QString CFileInfo::value(const QString& strColumn) const
{
    // Names are matched exactly, letter case included: "FileSize" gives the decimal text, while
    // "filesize" falls through to the null string at the end.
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
    FileRow row;
    row.fromRecord(*this);
    // The row is gone when this returns, but the caller executes the statement later, so the
    // values have to be bound as copies.
    row.bindValues(insert, nullptr, FileRow::Binding::Copied);
}

QString CFileInfo::timeText(qint64 iMSecsSinceEpoch)
{
    // QFileInfo gives no time for 0, so neither does the record.
    if (iMSecsSinceEpoch == 0)
        return QString();
    static const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    // QDateTime costs much per call; where the locale writes ASCII digits the
    // same text is built from the C library's local time directly.
    static const bool asciiDigits = (tzset(), QLocale::system().zeroDigit() == QLatin1Char('0'));
    // The tzset() above runs once, with the first call that gets there, because localtime_r is not
    // required to read the time zone settings itself.
    if (!asciiDigits)
        return QDateTime::fromMSecsSinceEpoch(iMSecsSinceEpoch).toString(format);
    // Rounds down to the whole second before 1970 as well, where plain division would round
    // towards zero: -1500 ms gives -((1500 + 999) / 1000) = -2.
    const time_t t = static_cast<time_t>(iMSecsSinceEpoch >= 0 ? iMSecsSinceEpoch / 1000
                                                               : -((-iMSecsSinceEpoch + 999) / 1000));
    tm local {};
#ifdef Q_OS_WIN
    const bool converted = localtime_s(&local, &t) == 0;
#else
    const bool converted = localtime_r(&t, &local) != nullptr;
#endif
    // tm_year counts from 1900, so 124 is 2024. The buffer below has room for four year digits;
    // other years, and times the C library cannot convert, go through QDateTime.
    const int year = local.tm_year + 1900;
    if (!converted || year < 0 || year > 9999)
        return QDateTime::fromMSecsSinceEpoch(iMSecsSinceEpoch).toString(format);
    char text[19];
    text[0] = static_cast<char>('0' + year / 1000);
    text[1] = static_cast<char>('0' + year / 100 % 10);
    text[2] = static_cast<char>('0' + year / 10 % 10);
    text[3] = static_cast<char>('0' + year % 10);
    const int fields[] = {local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
    const char separators[] = {'-', '-', ' ', ':', ':'};
    // Each round writes a separator and two digits: i = 0 puts the month at 4 to 6, i = 4 the
    // seconds at 16 to 18. That fills all 19 characters and leaves no terminating zero, so the
    // length is passed below.
    for (int i = 0; i < 5; ++i) {
        text[4 + i * 3] = separators[i];
        text[5 + i * 3] = static_cast<char>('0' + fields[i] / 10);
        text[6 + i * 3] = static_cast<char>('0' + fields[i] % 10);
    }
    return QString::fromLatin1(text, 19);
}

QString CFileInfo::timeText(const QDateTime& time)
{
    return time.isValid() ? timeText(time.toMSecsSinceEpoch()) : QString();
}

void CFileInfo::insertFindFile(SQLite::Database& db) const
{
    insertInto(db, FileTables::InsertFindFile, *this);
}

void CFileInfo::insertResultFile(SQLite::Database& db) const
{
    insertInto(db, FileTables::InsertResultFile, *this);
}

QByteArray CFileInfo::pathBytes() const
{
    if (!PathBytes.isEmpty())
        return PathBytes;
    // With FilePath "/" and FileName "a" this gives "//a"; folderBytes() still cuts it to "/",
    // because the last slash is at 1.
    return (FilePath + QLatin1Char('/') + FileName).toUtf8();
}

QByteArray CFileInfo::folderBytes() const
{
    const QByteArray path = pathBytes();
    const int slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    // A slash at 0 stands for the root folder, which left(0) would lose: "/a" lies in "/".
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

QByteArray CFileInfo::nameBytes() const
{
    const QByteArray path = pathBytes();
    return path.mid(path.lastIndexOf('/') + 1);
}
