/*
 * Moves one file's values between a SQLite row, a compact in-memory row and a CFileInfo record.
 * Both read overloads map column names to fields and end in readFrom, which packs the texts into
 * one buffer with an array of start offsets; fromRecord builds the same layout from a record.
 * sameFields, bindValues and toRecord then work from that buffer alone. Pointers into it hold only
 * until the row is filled again or destroyed.
 */
#include "engine/db/FileRow.h"

#include <cstring>

#include <QHash>

#include <sqlite3.h>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "engine/CFileInfo.h"

namespace {
// The column names of the fields, in the order of the fields.
constexpr const char* kFieldNames[FileRow::SequenceField + 1] = {"FilePath", "FileName", "FileType",
                                                                  "CreationTime", "LastAccessTime", "LastWriteTime",
                                                                  "PartMD5", "FullMD5", "FileSize", "rowid"};
}

// The match is exact, including upper and lower case, and the index in the name table is the field
// number.
int FileRow::fieldOf(const char* pColumn)
{
    for (int field = 0; field <= SequenceField; ++field) {
        if (std::strcmp(kFieldNames[field], pColumn) == 0)
            return field;
    }
    return -1;
}

// Depends only on the statement's columns, so one result serves all its rows. Unknown columns are
// skipped, and if a name occurs twice the later column wins.
FileRow::Columns FileRow::columnsOf(sqlite3_stmt* pQuery)
{
    Columns columns;
    columns.fill(-1);
    for (int column = 0; column < sqlite3_column_count(pQuery); ++column) {
        const int field = fieldOf(sqlite3_column_name(pQuery, column));
        if (field >= 0)
            columns[static_cast<size_t>(field)] = column;
    }
    return columns;
}

namespace {
// A row of a prepared statement, as the search reads it.
struct RawSource
{
    sqlite3_stmt* query;
    const void* blob(int iColumn) const { return sqlite3_column_blob(query, iColumn); }
    int bytes(int iColumn) const { return sqlite3_column_bytes(query, iColumn); }
    qint64 number(int iColumn) const { return sqlite3_column_int64(query, iColumn); }
};

// A row of the wrapper's statement: the same calls, through its columns.
struct StatementSource
{
    const SQLite::Statement& query;
    const void* blob(int iColumn) const { return query.getColumn(iColumn).getBlob(); }
    int bytes(int iColumn) const { return query.getColumn(iColumn).getBytes(); }
    qint64 number(int iColumn) const { return query.getColumn(iColumn).getInt64(); }
};
}

void FileRow::read(sqlite3_stmt* pQuery, const Columns& columns)
{
    readFrom(RawSource {pQuery}, columns);
}

// Looks the columns up by name on every call, unlike the overload that is given them.
void FileRow::read(const SQLite::Statement& query)
{
    Columns columns;
    columns.fill(-1);
    for (int column = 0; column < query.getColumnCount(); ++column) {
        const int field = fieldOf(query.getColumnName(column));
        if (field >= 0)
            columns[static_cast<size_t>(field)] = column;
    }
    readFrom(StatementSource {query}, columns);
}

// Works in two passes, first measuring the texts, then copying them into a buffer reserved once.
// The query must supply all the texts and the size; only the rowid may be missing, as its column
// alone is tested for -1.
template<typename Source>
void FileRow::readFrom(const Source& source, const Columns& columns)
{
    // The stored bytes as they are: asking for them as a C text would make
    // SQLite copy each one to end it with a zero byte. The scan stores C
    // texts, so none holds a zero byte of its own.
    std::array<const char*, TextCount> bytes;
    std::array<int, TextCount> lengths;
    size_t total = 0;
    for (size_t i = 0; i < TextCount; ++i) {
        bytes[i] = static_cast<const char*>(source.blob(columns[i]));
        // SQLite gives a null pointer for NULL and for an empty value; both become an empty text.
        lengths[i] = bytes[i] ? source.bytes(columns[i]) : 0;
        total += static_cast<size_t>(lengths[i]) + 1;
    }
    m_texts.clear();
    m_texts.reserve(total);
    for (size_t i = 0; i < TextCount; ++i) {
        // The texts "a/", "b" and "" start at 0, 3 and 5, with the end at 6. A length is the next
        // start minus this one minus 1 for the zero byte: 2, 1 and 0.
        m_starts[i] = static_cast<quint32>(m_texts.size());
        const size_t length = static_cast<size_t>(lengths[i]);
        // A text ends at its first zero byte, as the records read it.
        const void* zero = length ? std::memchr(bytes[i], 0, length) : nullptr;
        m_texts.append(bytes[i] ? bytes[i] : "", zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes[i]) : length);
        m_texts.push_back('\0');
    }
    // One start past the last text, so that its length is found like the others.
    m_starts[TextCount] = static_cast<quint32>(m_texts.size());
    m_iSize = source.number(columns[SizeField]);
    m_iSequence = columns[SequenceField] >= 0 ? source.number(columns[SequenceField]) : 0;
}

// The pointers below must stand in the order of the Text enum, since their index becomes the field
// number.
void FileRow::fromRecord(const CFileInfo& record)
{
    const QString* texts[TextCount] = {&record.FilePath, &record.FileName, &record.FileType,
                                       &record.CreationTime, &record.LastAccessTime, &record.LastWriteTime,
                                       &record.PartMD5, &record.FullMD5};
    m_texts.clear();
    for (size_t i = 0; i < TextCount; ++i) {
        m_starts[i] = static_cast<quint32>(m_texts.size());
        const QByteArray utf8 = texts[i]->toUtf8();
        // A text ends at its first zero byte, as the records read it.
        m_texts.append(utf8.constData());
        m_texts.push_back('\0');
    }
    m_starts[TextCount] = static_cast<quint32>(m_texts.size());
    m_iSize = record.FileSize;
    // A record carries no rowid, so one left from an earlier read is reset.
    m_iSequence = 0;
}

// The fields may be Text values or SizeField, not SequenceField, which has no entry in the start
// offsets. An empty list makes any two rows equal.
bool FileRow::sameFields(const FileRow& other, const std::vector<int>& fields) const
{
    for (int field : fields) {
        if (field == SizeField) {
            if (m_iSize != other.m_iSize)
                return false;
            continue;
        }
        const auto which = static_cast<Text>(field);
        const int bytes = length(which);
        // Lengths are compared first, so memcmp stays within both texts.
        if (bytes != other.length(which) || std::memcmp(text(which), other.text(which), static_cast<size_t>(bytes)) != 0)
            return false;
    }
    return true;
}

// Positions count from 1 and differ from the field order: the size comes third, between name and
// type. With Shared binding, pFullMd5 too must stay alive until the statement has been stepped.
void FileRow::bindValues(SQLite::Statement& insert, const char* pFullMd5, Binding binding) const
{
    const auto bindText = [&insert, binding](int iIndex, const char* pText) {
        if (binding == Binding::Shared)
            insert.bindNoCopy(iIndex, pText);
        else
            insert.bind(iIndex, pText);
    };
    bindText(1, text(Path));
    bindText(2, text(Name));
    insert.bind(3, static_cast<int64_t>(m_iSize));
    bindText(4, text(Type));
    bindText(5, text(CreationTime));
    bindText(6, text(LastAccessTime));
    bindText(7, text(LastWriteTime));
    bindText(8, text(PartMd5));
    bindText(9, pFullMd5 ? pFullMd5 : text(FullMd5));
}

void FileRow::toRecord(CFileInfo& record, QHash<QByteArray, QString>* pShared) const
{
    auto copied = [this](Text which) { return QString::fromUtf8(text(which), length(which)); };
    // Folders, types and times repeat across many rows: one shared copy of each saves much memory.
    auto sharedText = [this, pShared](Text which) {
        // This key only points into the row's buffer, so looking a text up copies none of its
        // bytes.
        const QByteArray key = QByteArray::fromRawData(text(which), length(which));
        if (!pShared)
            return QString::fromUtf8(key);
        auto found = pShared->constFind(key);
        if (found != pShared->constEnd())
            return found.value();
        const QString value = QString::fromUtf8(key);
        // The stored key needs its own copy of the bytes, because the table can outlive this row's
        // buffer. The QString value shares its data with the one returned.
        pShared->insert(QByteArray(key.constData(), key.size()), value);
        return value;
    };
    // Name and digests bypass the table, so it grows only by folders, types and times.
    record.FilePath = sharedText(Path);
    record.FileName = copied(Name);
    record.FileSize = m_iSize;
    record.FileType = sharedText(Type);
    record.CreationTime = sharedText(CreationTime);
    record.LastAccessTime = sharedText(LastAccessTime);
    record.LastWriteTime = sharedText(LastWriteTime);
    record.PartMD5 = copied(PartMd5);
    record.FullMD5 = copied(FullMd5);
}
