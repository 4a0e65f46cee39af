#pragma once

#include <functional>
#include <memory>

#include <QMutex>
#include <QString>
#include <QtGlobal>

#include "engine/Tuning.h"

struct DigestKey;

namespace DigestFile {
struct Space;
}

namespace SQLite {
class Database;
class Statement;
}

// The digests of whole files that earlier searches computed, kept in an
// SQLite file of the working folder by the files' keys (DigestKey), so that a
// repeat search need not read unchanged files again. It is there for speed
// only: deleting the file is always safe, and a cache that cannot be used, or
// fails while in use, leaves the search to run as if there were none. No
// exception leaves its public functions.
//
// One connection, guarded by one mutex, serves every thread. Changes are
// buffered and written in large transactions, so a stop or a crash leaves a
// valid file that lacks at most the changes since the last write. Between
// writes the lookups read one snapshot of the file. When the disk runs low
// the cache gives way for the rest of the search: it stops writing and
// closes, and SQLite removes its log.
class DigestCache
{
public:
    // How opening went.
    enum class Opening {
        Opened,                   // an existing cache
        Created,                  // no file was there; a new one is
        StartedAfterCorrupt,      // the file was no SQLite database or a damaged one: set aside, a new one started
        StartedAfterOtherSchema,  // a cache of ours with other tables or another version: removed, a new one started
        NotOwnFile,               // not the user's own regular file, or a journal file beside it is not, or
                                  // another program's database: left alone, no cache
        Unavailable               // could not be opened: locked, not readable, a full disk
    };

    struct Digests
    {
        bool found = false;
        unsigned char md5[16] = {};
        bool hasSha256 = false;
        unsigned char sha256[32] = {};
    };

    // Entries not used for this many days go at finish.
    static constexpr qint64 KeptDays = Tuning::CacheKeptDays;
    // Changes buffered before they are written in one transaction.
    static constexpr int ChangesPerWrite = Tuning::CacheChangesPerWrite;
    // Nothing is written while the file system holding the cache has less
    // free than the larger of these.
    static constexpr quint64 ReservedBytes = Tuning::CacheReservedBytes;
    static constexpr int ReservedPercent = Tuning::CacheReservedPercent;

    // The space of the file system holding the cache; false when it cannot be read.
    using FreeSpaceProbe = std::function<bool(DigestFile::Space* pSpace)>;

    explicit DigestCache(const QString& strFile = QStringLiteral("kelvane-digests.db"));
    // Writes what is buffered; the log is checkpointed only by finish.
    ~DigestCache();
    DigestCache(const DigestCache&) = delete;
    DigestCache& operator=(const DigestCache&) = delete;

    // False: the search runs as if there were no cache.
    bool isUsable() const;
    Opening opening() const;

    // The digests stored for exactly this key. A found entry counts as used
    // today; that is written with the next batch, once a day at most.
    Digests lookup(const DigestKey& key);
    // Keeps the digests of the file under its key, replacing what the file
    // had before. A SHA-256 known for the same content stays when a later
    // store brings the MD5 alone.
    void store(const DigestKey& key, const unsigned char md5[16], const unsigned char* pSha256);
    // Writes the buffered changes in one transaction.
    void flush();
    // Flushes, removes the entries not used for KeptDays days and folds the
    // log into the file. Called at the end of every search, stopped or not.
    void finish();

    // Today as days since 1970-01-01 (UTC); tests move it.
    void setToday(qint64 iDay);
    static qint64 currentDay();
    // Asked before every write, under the cache's lock; the file system is
    // asked unless tests set another.
    void setFreeSpaceProbe(FreeSpaceProbe probe);

private:
    struct Buffer;
    // Other: our application's file with other tables or another version; Foreign: another program's.
    enum class Schema { Ours, Empty, Other, Foreign };

    void open();
    Opening connect(bool* pCorrupt, bool* pOtherSchema);
    Schema schema();
    void createSchema();
    void prepareStatements();
    void beginReading();
    void endReading();
    void writeBuffered();
    bool spaceRunsLow() const;
    void giveWay();
    void failed(int iCode, bool bWriting);
    void close();
    void discardFile(bool bSetAside);

    mutable QMutex m_mutex;
    const QString m_strFile;
    Opening m_opening = Opening::Unavailable;
    bool m_bUsable = false;
    // Cleared when a write fails: later changes are dropped rather than tried again.
    bool m_bWritable = false;
    bool m_bWriteAheadLog = false;
    qint64 m_iToday;
    FreeSpaceProbe m_fnFreeSpace;
    std::unique_ptr<Buffer> m_pBuffer;
    std::unique_ptr<SQLite::Database> m_pDatabase;
    // Prepared once; they must go before the database.
    std::unique_ptr<SQLite::Statement> m_pSelect;
    std::unique_ptr<SQLite::Statement> m_pUpsert;
    std::unique_ptr<SQLite::Statement> m_pTouch;
};
