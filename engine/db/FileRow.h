#pragma once

#include <array>
#include <string>
#include <vector>

#include <QByteArray>
#include <QHash>
#include <QString>

class CFileInfo;
struct sqlite3_stmt;

namespace SQLite {
class Statement;
}

// One row of the working table as SQLite hands it out: the texts stay in
// UTF-8, one after the other in one buffer. Reading a row costs one copy, and
// a file that turns out to have no twin is never converted to a record.
class FileRow
{
public:
    enum Text { Path, Name, Type, CreationTime, LastAccessTime, LastWriteTime, PartMd5, FullMd5, TextCount };
    // A column of the row: one of the texts, or the size.
    static constexpr int SizeField = TextCount;
    // The row's rowid, when the SELECT asks for it: which row of its table it is.
    static constexpr int SequenceField = TextCount + 1;

    // Where a SELECT of the working table puts each field; -1 where it has none.
    using Columns = std::array<int, TextCount + 2>;
    static Columns columnsOf(sqlite3_stmt* pQuery);
    // The field a column name stands for, or -1 when it is none of them.
    static int fieldOf(const char* pColumn);

    // Reads the current row of the query.
    void read(sqlite3_stmt* pQuery, const Columns& columns);
    // The same for a query of the wrapper, its columns found by name.
    void read(const SQLite::Statement& query);
    // Takes the record's values, as the working table stores them.
    void fromRecord(const CFileInfo& record);
    const char* text(Text which) const { return m_texts.data() + m_starts[which]; }
    int length(Text which) const { return static_cast<int>(m_starts[which + 1] - m_starts[which] - 1); }
    qint64 size() const { return m_iSize; }
    // The rowid, or 0 when the SELECT did not ask for it.
    qint64 sequence() const { return m_iSequence; }
    // Whether both rows hold the same values in the given fields.
    bool sameFields(const FileRow& other, const std::vector<int>& fields) const;
    // How a bound text is kept: shared with the row, which must then outlive
    // the statement's step, or copied by SQLite.
    enum class Binding { Shared, Copied };
    // Binds the row by position to an INSERT of either table, as stored
    // texts, with pFullMd5 in place of the row's own unless it is null.
    void bindValues(SQLite::Statement& insert, const char* pFullMd5, Binding binding = Binding::Shared) const;
    // Fills the record of the file, for a row that leaves the engine; texts
    // found in pShared are shared instead of copied.
    void toRecord(CFileInfo& record, QHash<QByteArray, QString>* pShared) const;

private:
    // Reads the row from whatever gives each column's bytes, length and number.
    template<typename Source>
    void readFrom(const Source& source, const Columns& columns);

    // The texts, each followed by a zero byte.
    std::string m_texts;
    std::array<quint32, TextCount + 1> m_starts {};
    qint64 m_iSize = 0;
    qint64 m_iSequence = 0;
};
