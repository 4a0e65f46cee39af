#include "engine/db/FileRow.h"

#include <cstring>

#include <QHash>

#include <sqlite3.h>

#include <SQLiteCpp/Statement.h>

#include "engine/CFileInfo.h"

namespace {
// The column names of the fields, in the order of the fields.
constexpr const char* kFieldNames[FileRow::SequenceField + 1] = {"FilePath", "FileName", "FileType",
                                                                  "CreationTime", "LastAccessTime", "LastWriteTime",
                                                                  "PartMD5", "FullMD5", "FileSize", "rowid"};
}

int FileRow::fieldOf(const char* pColumn)
{
    for (int field = 0; field <= SequenceField; ++field) {
        if (std::strcmp(kFieldNames[field], pColumn) == 0)
            return field;
    }
    return -1;
}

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

void FileRow::read(sqlite3_stmt* pQuery, const Columns& columns)
{
    // The stored bytes as they are: asking for them as a C text would make
    // SQLite copy each one to end it with a zero byte. The scan stores C
    // texts, so none holds a zero byte of its own.
    std::array<const char*, TextCount> bytes;
    std::array<int, TextCount> lengths;
    size_t total = 0;
    for (size_t i = 0; i < TextCount; ++i) {
        bytes[i] = static_cast<const char*>(sqlite3_column_blob(pQuery, columns[i]));
        lengths[i] = bytes[i] ? sqlite3_column_bytes(pQuery, columns[i]) : 0;
        total += static_cast<size_t>(lengths[i]) + 1;
    }
    m_texts.clear();
    m_texts.reserve(total);
    for (size_t i = 0; i < TextCount; ++i) {
        m_starts[i] = static_cast<quint32>(m_texts.size());
        const size_t length = static_cast<size_t>(lengths[i]);
        // A text ends at its first zero byte, as the records read it.
        const void* zero = length ? std::memchr(bytes[i], 0, length) : nullptr;
        m_texts.append(bytes[i] ? bytes[i] : "", zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes[i]) : length);
        m_texts.push_back('\0');
    }
    m_starts[TextCount] = static_cast<quint32>(m_texts.size());
    m_iSize = sqlite3_column_int64(pQuery, columns[SizeField]);
    m_iSequence = columns[SequenceField] >= 0 ? sqlite3_column_int64(pQuery, columns[SequenceField]) : 0;
}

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
        if (bytes != other.length(which) || std::memcmp(text(which), other.text(which), static_cast<size_t>(bytes)) != 0)
            return false;
    }
    return true;
}

void FileRow::bindValues(SQLite::Statement& insert, const char* pFullMd5) const
{
    insert.bindNoCopy(1, text(Path));
    insert.bindNoCopy(2, text(Name));
    insert.bind(3, static_cast<int64_t>(m_iSize));
    insert.bindNoCopy(4, text(Type));
    insert.bindNoCopy(5, text(CreationTime));
    insert.bindNoCopy(6, text(LastAccessTime));
    insert.bindNoCopy(7, text(LastWriteTime));
    insert.bindNoCopy(8, text(PartMd5));
    insert.bindNoCopy(9, pFullMd5);
}

void FileRow::toRecord(CFileInfo& record, QHash<QByteArray, QString>* pShared) const
{
    auto copied = [this](Text which) { return QString::fromUtf8(text(which), length(which)); };
    // Folders, types and times repeat across many rows: one shared copy of each saves much memory.
    auto sharedText = [this, pShared](Text which) {
        const QByteArray key = QByteArray::fromRawData(text(which), length(which));
        if (!pShared)
            return QString::fromUtf8(key);
        auto found = pShared->constFind(key);
        if (found != pShared->constEnd())
            return found.value();
        const QString value = QString::fromUtf8(key);
        pShared->insert(QByteArray(key.constData(), key.size()), value);
        return value;
    };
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
