#include "engine/cache/DigestCache.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <sqlite3.h>

#include <QDateTime>
#include <QFile>
#include <QMutexLocker>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "engine/cache/DigestFile.h"
#include "engine/cache/DigestKey.h"

namespace {
// Kept byte for byte: the schema check compares the text SQLite stores.
// Without rowid the key is the row's own place in the tree, so an entry is
// stored once, and each integer takes only the bytes its value needs.
const char CreateTable[] =
    "CREATE TABLE digest(volume INTEGER NOT NULL, device INTEGER NOT NULL, file INTEGER NOT NULL, "
    "file_high INTEGER NOT NULL, size INTEGER NOT NULL, mtime_s INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, "
    "ctime_s INTEGER NOT NULL, ctime_ns INTEGER NOT NULL, btime_s INTEGER NOT NULL, btime_ns INTEGER NOT NULL, "
    "md5 BLOB NOT NULL, sha256 BLOB, used INTEGER NOT NULL, "
    "PRIMARY KEY(volume, device, file, file_high)) WITHOUT ROWID";

const char SelectEntry[] =
    "SELECT md5, sha256, used FROM digest WHERE volume = ?1 AND device = ?2 AND file = ?3 AND file_high = ?4 "
    "AND size = ?5 AND mtime_s = ?6 AND mtime_ns = ?7 AND ctime_s = ?8 AND ctime_ns = ?9 "
    "AND btime_s = ?10 AND btime_ns = ?11";

// A file's new state replaces its old one; its SHA-256 stays only while the
// state and the MD5 are those it was computed for.
const char UpsertEntry[] =
    "INSERT INTO digest VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
    "ON CONFLICT(volume, device, file, file_high) DO UPDATE SET "
    "sha256 = coalesce(excluded.sha256, CASE WHEN size = excluded.size AND mtime_s = excluded.mtime_s "
    "AND mtime_ns = excluded.mtime_ns AND ctime_s = excluded.ctime_s AND ctime_ns = excluded.ctime_ns "
    "AND btime_s = excluded.btime_s AND btime_ns = excluded.btime_ns AND md5 = excluded.md5 THEN sha256 END), "
    "size = excluded.size, mtime_s = excluded.mtime_s, mtime_ns = excluded.mtime_ns, "
    "ctime_s = excluded.ctime_s, ctime_ns = excluded.ctime_ns, btime_s = excluded.btime_s, "
    "btime_ns = excluded.btime_ns, md5 = excluded.md5, used = excluded.used";

const char TouchEntry[] =
    "UPDATE digest SET used = ?5 WHERE volume = ?1 AND device = ?2 AND file = ?3 AND file_high = ?4 AND used < ?5";

const int SchemaVersion = 1;
// "KlDc": tells this program's cache from any other SQLite file of that name.
const int ApplicationId = 0x4B6C4463;
// Long enough for another instance's commit, short enough that a search never waits on a stuck one.
const int BusyTimeoutMs = 200;

// The file's identity, the key of the buffered stores.
struct FileRef
{
    quint64 volume, device, file, fileHigh;
    bool operator==(const FileRef& other) const
    {
        return volume == other.volume && device == other.device && file == other.file && fileHigh == other.fileHigh;
    }
};

struct FileRefHash
{
    size_t operator()(const FileRef& ref) const
    {
        quint64 h = ref.file * 0x9E3779B97F4A7C15ull;
        h ^= ref.device + 0x7F4A7C15ull + (h << 6) + (h >> 2);
        h ^= ref.volume + (h << 6) + (h >> 2);
        h ^= ref.fileHigh + (h << 6) + (h >> 2);
        return static_cast<size_t>(h);
    }
};

FileRef refOf(const DigestKey& key)
{
    return FileRef {key.fileSystem, key.device, key.index, key.indexHigh};
}

struct Entry
{
    DigestKey key;
    unsigned char md5[16];
    bool hasSha256 = false;
    unsigned char sha256[32];
};

// The file numbers are unsigned 64 bits; SQLite keeps the same bits as a signed integer.
int64_t asStored(quint64 value)
{
    int64_t stored;
    std::memcpy(&stored, &value, sizeof stored);
    return stored;
}

void bindFile(SQLite::Statement& statement, const DigestKey& key)
{
    statement.bind(1, asStored(key.fileSystem));
    statement.bind(2, asStored(key.device));
    statement.bind(3, asStored(key.index));
    statement.bind(4, asStored(key.indexHigh));
}

void bindState(SQLite::Statement& statement, const DigestKey& key)
{
    statement.bind(5, static_cast<int64_t>(key.size));
    statement.bind(6, static_cast<int64_t>(key.mtimeSec));
    statement.bind(7, static_cast<int64_t>(key.mtimeNsec));
    statement.bind(8, static_cast<int64_t>(key.ctimeSec));
    statement.bind(9, static_cast<int64_t>(key.ctimeNsec));
    statement.bind(10, static_cast<int64_t>(key.btimeSec));
    statement.bind(11, static_cast<int64_t>(key.btimeNsec));
}

quint32 bigEndian32(const QByteArray& bytes, int iOffset)
{
    quint32 value = 0;
    for (int i = iOffset; i < iOffset + 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

// Whether the header is SQLite's and says the database is another program's:
// another application id, or none but a schema or a version of its own.
// Judged before SQLite opens the file, which would roll back a journal left
// beside it or fold its log into it. What does not look like SQLite's header
// is left to SQLite.
bool headerOfOthers(const QByteArray& header)
{
    if (header.size() < DigestFile::HeaderBytes || !header.startsWith(QByteArray("SQLite format 3", 16)))
        return false;
    const auto byte = [&header](int i) { return static_cast<unsigned char>(header[i]); };
    const unsigned pageSize = byte(16) << 8 | byte(17);
    const bool valid = (pageSize == 1 || (pageSize >= 512 && (pageSize & (pageSize - 1)) == 0)) && byte(18) >= 1
        && byte(18) <= 2 && byte(19) >= 1 && byte(19) <= 2 && byte(21) == 64 && byte(22) == 32 && byte(23) == 32;
    if (!valid)
        return false;
    const quint32 application = bigEndian32(header, 68);
    if (application != 0)
        return application != static_cast<quint32>(ApplicationId);
    // The schema cookie and the user version: a file SQLite has only just created has neither.
    return bigEndian32(header, 40) != 0 || bigEndian32(header, 60) != 0;
}

bool isDamage(int iCode)
{
    const int primary = iCode & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}
}

struct DigestCache::Buffer
{
    std::unordered_map<FileRef, Entry, FileRefHash> stores;
    // Entries found with an older day of use.
    std::vector<FileRef> touched;

    size_t changes() const { return stores.size() + touched.size(); }
    void clear()
    {
        stores.clear();
        touched.clear();
    }
};

DigestCache::DigestCache(const QString& strFile)
    : m_strFile(strFile)
    , m_iToday(currentDay())
    , m_fnFreeSpace([strFile](DigestFile::Space* pSpace) { return DigestFile::freeSpace(strFile, pSpace); })
    , m_pBuffer(std::make_unique<Buffer>())
{
    QMutexLocker lock(&m_mutex);
    try {
        open();
    } catch (...) {
        close();
        m_opening = Opening::Unavailable;
    }
}

DigestCache::~DigestCache()
{
    QMutexLocker lock(&m_mutex);
    try {
        writeBuffered();
    } catch (...) {
    }
    close();
}

bool DigestCache::isUsable() const
{
    QMutexLocker lock(&m_mutex);
    return m_bUsable;
}

DigestCache::Opening DigestCache::opening() const
{
    QMutexLocker lock(&m_mutex);
    return m_opening;
}

void DigestCache::setToday(qint64 iDay)
{
    QMutexLocker lock(&m_mutex);
    m_iToday = iDay;
}

qint64 DigestCache::currentDay()
{
    return QDateTime::currentSecsSinceEpoch() / 86400;
}

void DigestCache::setFreeSpaceProbe(FreeSpaceProbe probe)
{
    QMutexLocker lock(&m_mutex);
    m_fnFreeSpace = std::move(probe);
}

void DigestCache::open()
{
    // A file set aside or removed is tried once more, as a new one.
    Opening restart = Opening::Created;
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool corrupt = false;
        bool otherSchema = false;
        m_opening = connect(&corrupt, &otherSchema);
        if (!corrupt && !otherSchema) {
            if (m_opening == Opening::Created)
                m_opening = restart;
            if (m_opening == Opening::NotOwnFile || m_opening == Opening::Unavailable)
                close();
            else
                m_bUsable = true;
            return;
        }
        close();
        discardFile(corrupt);
        restart = corrupt ? Opening::StartedAfterCorrupt : Opening::StartedAfterOtherSchema;
    }
    m_opening = Opening::Unavailable;
}

DigestCache::Opening DigestCache::connect(bool* pCorrupt, bool* pOtherSchema)
{
    DigestFile::Identity identity;
    bool networkShare = false;
    QByteArray header;
    switch (DigestFile::claim(m_strFile, &identity, &networkShare, &header)) {
    case DigestFile::Claim::NotOwnFile:
        return Opening::NotOwnFile;
    case DigestFile::Claim::Failed:
        return Opening::Unavailable;
    case DigestFile::Claim::Created:
    case DigestFile::Claim::Existing:
        break;
    }
    if (headerOfOthers(header))
        return Opening::NotOwnFile;
    try {
        // SQLite opens by name: not through a link, and only the file just checked.
        m_pDatabase = std::make_unique<SQLite::Database>(
            DigestFile::sqliteName(m_strFile).constData(),
            SQLite::OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, BusyTimeoutMs);
        sqlite3* handle = m_pDatabase->getHandle();
        // Until the schema shows the file is ours, closing must not fold another program's log into it.
        sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        if (!DigestFile::stillOwn(m_strFile, identity)) {
            close();
            return Opening::NotOwnFile;
        }
        const bool readOnly = sqlite3_db_readonly(handle, "main") == 1;
        const Schema found = schema();
        switch (found) {
        case Schema::Ours:
        case Schema::Empty:
            break;
        case Schema::Other:
            *pOtherSchema = true;
            return Opening::Unavailable;
        case Schema::Foreign:
            close();
            return Opening::NotOwnFile;
        }
        sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
        // The log lets a search read while another writes, but its shared
        // memory does not reach the other computers of a network share.
        const char* journal = readOnly ? "PRAGMA journal_mode"
                                       : (networkShare ? "PRAGMA journal_mode = DELETE" : "PRAGMA journal_mode = WAL");
        m_bWriteAheadLog = m_pDatabase->execAndGet(journal).getString() == "wal";
        // A crash may lose the last transactions but never damages the file.
        m_pDatabase->exec("PRAGMA synchronous = NORMAL");
        m_pDatabase->exec("PRAGMA cache_size = -" + std::to_string(Tuning::CachePageCacheKiB));

        Opening outcome = Opening::Opened;
        if (found == Schema::Empty) {
            if (readOnly)
                return Opening::Unavailable;
            createSchema();
            outcome = Opening::Created;
        }
        prepareStatements();
        m_bWritable = !readOnly;
        return outcome;
    } catch (const SQLite::Exception& e) {
        *pCorrupt = isDamage(e.getErrorCode());
        close();
        return Opening::Unavailable;
    }
}

DigestCache::Schema DigestCache::schema()
{
    int objects = 0;
    bool ours = false;
    SQLite::Statement listing(*m_pDatabase, "SELECT name, sql FROM sqlite_master");
    while (listing.executeStep()) {
        ++objects;
        ours = ours || (listing.getColumn(0).getString() == "digest" && listing.getColumn(1).getString() == CreateTable);
    }
    const int version = m_pDatabase->execAndGet("PRAGMA user_version").getInt();
    const int application = m_pDatabase->execAndGet("PRAGMA application_id").getInt();
    if (objects == 0 && version == 0 && application == 0)
        return Schema::Empty;
    if (application != ApplicationId)
        return Schema::Foreign;
    if (objects == 1 && ours && version == SchemaVersion)
        return Schema::Ours;
    return Schema::Other;
}

void DigestCache::createSchema()
{
    SQLite::Transaction transaction(*m_pDatabase, SQLite::TransactionBehavior::IMMEDIATE);
    // Another instance may have created it while this one waited for the lock.
    if (schema() == Schema::Empty) {
        m_pDatabase->exec(CreateTable);
        m_pDatabase->exec("PRAGMA application_id = " + std::to_string(ApplicationId));
        m_pDatabase->exec("PRAGMA user_version = " + std::to_string(SchemaVersion));
    }
    transaction.commit();
}

void DigestCache::prepareStatements()
{
    m_pSelect = std::make_unique<SQLite::Statement>(*m_pDatabase, SelectEntry);
    m_pUpsert = std::make_unique<SQLite::Statement>(*m_pDatabase, UpsertEntry);
    m_pTouch = std::make_unique<SQLite::Statement>(*m_pDatabase, TouchEntry);
}

DigestCache::Digests DigestCache::lookup(const DigestKey& key)
{
    Digests digests;
    QMutexLocker lock(&m_mutex);
    if (!m_bUsable)
        return digests;
    try {
        const auto pending = m_pBuffer->stores.find(refOf(key));
        if (pending != m_pBuffer->stores.end() && pending->second.key.sameState(key)) {
            const Entry& entry = pending->second;
            digests.found = true;
            std::memcpy(digests.md5, entry.md5, sizeof digests.md5);
            digests.hasSha256 = entry.hasSha256;
            if (entry.hasSha256)
                std::memcpy(digests.sha256, entry.sha256, sizeof digests.sha256);
            return digests;
        }

        beginReading();
        SQLite::Statement& select = *m_pSelect;
        bindFile(select, key);
        bindState(select, key);
        qint64 used = m_iToday;
        if (select.executeStep()) {
            const SQLite::Column md5 = select.getColumn(0);
            const SQLite::Column sha256 = select.getColumn(1);
            if (md5.getBytes() == static_cast<int>(sizeof digests.md5)) {
                digests.found = true;
                std::memcpy(digests.md5, md5.getBlob(), sizeof digests.md5);
                if (sha256.getBytes() == static_cast<int>(sizeof digests.sha256)) {
                    digests.hasSha256 = true;
                    std::memcpy(digests.sha256, sha256.getBlob(), sizeof digests.sha256);
                }
                used = select.getColumn(2).getInt64();
            }
        }
        select.reset();
        if (digests.found && used < m_iToday && m_bWritable) {
            m_pBuffer->touched.push_back(refOf(key));
            if (m_pBuffer->changes() >= static_cast<size_t>(ChangesPerWrite))
                writeBuffered();
        }
    } catch (const SQLite::Exception& e) {
        failed(e.getErrorCode(), false);
    } catch (...) {
        failed(SQLITE_ERROR, false);
    }
    return digests;
}

void DigestCache::store(const DigestKey& key, const unsigned char md5[16], const unsigned char* pSha256)
{
    QMutexLocker lock(&m_mutex);
    if (!m_bUsable || !m_bWritable)
        return;
    try {
        Entry entry;
        entry.key = key;
        std::memcpy(entry.md5, md5, sizeof entry.md5);
        entry.hasSha256 = pSha256 != nullptr;
        if (pSha256)
            std::memcpy(entry.sha256, pSha256, sizeof entry.sha256);
        auto inserted = m_pBuffer->stores.emplace(refOf(key), entry);
        if (!inserted.second) {
            Entry& earlier = inserted.first->second;
            // The same content seen again without its SHA-256 keeps the one known.
            if (!entry.hasSha256 && earlier.hasSha256 && earlier.key.sameState(key)
                && std::memcmp(earlier.md5, md5, sizeof entry.md5) == 0)
                return;
            earlier = entry;
        }
        if (m_pBuffer->changes() >= static_cast<size_t>(ChangesPerWrite))
            writeBuffered();
    } catch (const SQLite::Exception& e) {
        failed(e.getErrorCode(), true);
    } catch (...) {
        failed(SQLITE_ERROR, true);
    }
}

void DigestCache::flush()
{
    QMutexLocker lock(&m_mutex);
    try {
        writeBuffered();
    } catch (const SQLite::Exception& e) {
        failed(e.getErrorCode(), true);
    } catch (...) {
        failed(SQLITE_ERROR, true);
    }
}

void DigestCache::finish()
{
    QMutexLocker lock(&m_mutex);
    try {
        writeBuffered();
        if (!m_bUsable)
            return;
        endReading();
        if (!m_bWritable)
            return;
        if (spaceRunsLow()) {
            giveWay();
            return;
        }
        SQLite::Statement forget(*m_pDatabase, "DELETE FROM digest WHERE used <= ?");
        forget.bind(1, static_cast<int64_t>(m_iToday - KeptDays));
        forget.exec();
        // Truncated, so the log does not keep the size of the largest batch.
        if (m_bWriteAheadLog)
            m_pDatabase->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (const SQLite::Exception& e) {
        failed(e.getErrorCode(), true);
    } catch (...) {
        failed(SQLITE_ERROR, true);
    }
}

void DigestCache::writeBuffered()
{
    if (!m_bUsable || !m_bWritable) {
        m_pBuffer->clear();
        return;
    }
    if (m_pBuffer->changes() == 0)
        return;
    if (spaceRunsLow()) {
        giveWay();
        return;
    }
    endReading();
    // Whatever happens, these changes are written once or not at all.
    Buffer batch;
    std::swap(batch, *m_pBuffer);
    SQLite::Transaction transaction(*m_pDatabase, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement& upsert = *m_pUpsert;
    for (const auto& stored : batch.stores) {
        const Entry& entry = stored.second;
        upsert.reset();
        bindFile(upsert, entry.key);
        bindState(upsert, entry.key);
        upsert.bindNoCopy(12, entry.md5, static_cast<int>(sizeof entry.md5));
        if (entry.hasSha256)
            upsert.bindNoCopy(13, entry.sha256, static_cast<int>(sizeof entry.sha256));
        else
            upsert.bind(13);
        upsert.bind(14, static_cast<int64_t>(m_iToday));
        upsert.exec();
    }
    upsert.reset();
    SQLite::Statement& touch = *m_pTouch;
    for (const FileRef& ref : batch.touched) {
        touch.reset();
        touch.bind(1, asStored(ref.volume));
        touch.bind(2, asStored(ref.device));
        touch.bind(3, asStored(ref.file));
        touch.bind(4, asStored(ref.fileHigh));
        touch.bind(5, static_cast<int64_t>(m_iToday));
        touch.exec();
    }
    touch.reset();
    transaction.commit();
}

bool DigestCache::spaceRunsLow() const
{
    DigestFile::Space space;
    if (!m_fnFreeSpace || !m_fnFreeSpace(&space))
        return false;
    return space.available < std::max(ReservedBytes, space.total / 100 * ReservedPercent);
}

void DigestCache::giveWay()
{
    m_pBuffer->clear();
    try {
        endReading();
        // The log folded into the file and cut to nothing, in case the close cannot remove it.
        if (m_bWriteAheadLog)
            m_pDatabase->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (...) {
    }
    // The statements go first: the connection closes only without any, and
    // the last connection to close removes the log and its shared memory.
    close();
}

void DigestCache::beginReading()
{
    // Lookups share one read transaction until the next write: one that
    // began and ended with every lookup would take and release the file's
    // locks each time, which costs several times the lookup itself.
    if (sqlite3_get_autocommit(m_pDatabase->getHandle()))
        m_pDatabase->exec("BEGIN");
}

void DigestCache::endReading()
{
    if (!sqlite3_get_autocommit(m_pDatabase->getHandle())) {
        m_pSelect->reset();
        m_pDatabase->exec("COMMIT");
    }
}

void DigestCache::failed(int iCode, bool bWriting)
{
    m_pBuffer->clear();
    if (isDamage(iCode)) {
        // A damaged file is set aside; the next search starts a new one.
        m_bUsable = false;
        close();
        discardFile(true);
        return;
    }
    // A failed read leaves the rest of the search without the cache; a failed
    // write (a full disk, a lock held too long) leaves it reading only.
    if (bWriting)
        m_bWritable = false;
    else
        m_bUsable = false;
    try {
        if (m_pSelect)
            m_pSelect->reset();
    } catch (...) {
    }
}

void DigestCache::close()
{
    m_pSelect.reset();
    m_pUpsert.reset();
    m_pTouch.reset();
    m_pDatabase.reset();
    m_bUsable = false;
    m_bWritable = false;
}

void DigestCache::discardFile(bool bSetAside)
{
    if (bSetAside)
        DigestFile::replace(m_strFile, m_strFile + QStringLiteral(".corrupt"));
    else
        QFile::remove(m_strFile);
    // The journal files belonged to the old database and must not be replayed into a new one.
    QFile::remove(m_strFile + QStringLiteral("-wal"));
    QFile::remove(m_strFile + QStringLiteral("-shm"));
    QFile::remove(m_strFile + QStringLiteral("-journal"));
}
