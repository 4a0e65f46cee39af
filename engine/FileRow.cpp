/*
 * Carries a row from a query to an INSERT without converting its texts: read() packs them into one
 * buffer, each with its terminating zero, and bindValues() binds pointers into that buffer.
 */
#include "engine/FileRow.h"

#include <cstring>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

namespace {
// Positions of the texts among the nine columns of CFileInfo::columnIndexes.
constexpr int kTextColumns[FileRow::TextCount] = {0, 1, 3, 4, 5, 6, 7, 8};
constexpr int kSizeColumn = 2;
}

void FileRow::read(const SQLite::Statement& query, const QVector<int>& columns)
{
    m_texts.clear();
    for (int i = 0; i < TextCount; ++i) {
        // If the first texts are "/a" and "b", they start at 0 and 3 and the third at 5.
        m_starts[static_cast<size_t>(i)] = static_cast<quint32>(m_texts.size());
        const char* utf8 = query.getColumn(columns.at(kTextColumns[i])).getText("");
        m_texts.append(utf8, std::strlen(utf8) + 1);
    }
    m_starts[TextCount] = static_cast<quint32>(m_texts.size());
    m_iSize = query.getColumn(columns.at(kSizeColumn)).getInt64();
}

void FileRow::bindValues(SQLite::Statement& insert, const char* pFullMd5) const
{
    // SQLite keeps the bare pointers, so the row must stay alive and unchanged, and pFullMd5
    // valid, until the insert has run.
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
