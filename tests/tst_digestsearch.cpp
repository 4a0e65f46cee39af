#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QHash>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QThread>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <ctime>

#include <io.h>
#endif

#include <sqlite3.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "engine/content/BlockReader.h"
#include "engine/CFileInfo.h"
#include "engine/cache/DigestCache.h"
#include "engine/cache/DigestKey.h"
#include "engine/scan/DirLister.h"
#include "engine/FindWorker.h"
#include "engine/sys/SettleWindow.h"
#include "shell/CCfg.h"
#include "TestSupport.h"

using TestSupport::makeFile;
using TestSupport::pattern;
using TestSupport::readAll;
using TestSupport::kSettleSeconds;
using TestSupport::settleFilesWrittenSoFar;

namespace {
const QString kCacheFile = QStringLiteral("kelvane-digests.db");
const QString kSavedDb = QStringLiteral("kelvane.db");
// Larger than what the scan reads whole, which never goes through the cache.
constexpr int kSize = 20000;
// No search here may take longer; one that does has hung.
constexpr int kBoundSeconds = 300;
// The column that legitimately differs between two searches of the same files.
const QString kAccessColumn = QStringLiteral("LastAccessTime");

QString join(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

QByteArray nativeName(const QString& path)
{
    return QFile::encodeName(path);
}

// The public MD5 collision pair, by its letter.
QByteArray collision(char which)
{
    return which == 'a' ? TestSupport::md5CollisionA() : TestSupport::md5CollisionB();
}

// What a search reported and saved, in the order it came, without the access times.
struct Outcome
{
    QStringList steps;
    QStringList report;
    QStringList saved;
    FindProgress progress;
    bool finished = false;
};

QStringList savedRows(const QString& path)
{
    QStringList rows;
    if (!QFileInfo::exists(path))
        return rows;
    SQLite::Database db(nativeName(path).constData(), SQLite::OPEN_READONLY);
    SQLite::Statement tables(db, "SELECT name, sql FROM sqlite_master ORDER BY name");
    while (tables.executeStep()) {
        const std::string table = tables.getColumn(0).getString();
        rows << QStringLiteral("table ") + QString::fromStdString(tables.getColumn(1).getString());
        SQLite::Statement query(db, "SELECT * FROM [" + table + "] ORDER BY rowid");
        while (query.executeStep()) {
            QStringList values;
            for (int i = 0; i < query.getColumnCount(); ++i) {
                if (QLatin1String(query.getColumnName(i)) != kAccessColumn)
                    values << QString::fromStdString(query.getColumn(i).getString());
            }
            rows << values.join(QLatin1Char('|'));
        }
    }
    return rows;
}

QString recordText(const CFileInfo& info)
{
    QStringList values;
    for (const char* column : {"FilePath", "FileName", "FileSize", "FileType", "CreationTime", "LastWriteTime",
                               "PartMD5", "FullMD5"})
        values << info.value(QLatin1String(column));
    return values.join(QLatin1Char('|'));
}

// One search of the folders as the window runs it: saved settings, a
// worker, ./kelvane.db saved at the end. whileRunning gets the worker on
// this thread while the search runs on another, and tells whether it ended.
// onStep, when given, gets each step's text on the searching thread, which
// waits for it: a file changed there changes between two phases.
Outcome search(const QStringList& folders,
               const std::function<void(FindWorker&, const std::function<bool()>& ended)>& whileRunning = {},
               const std::function<void(const QString&)>& onStep = {})
{
    Outcome outcome;
    CCfg cfg;
    cfg.lstFindPath = folders;
    if (!cfg.save(QString()))
        qFatal("The settings could not be saved");
    // A stopped search saves nothing: no copy of an earlier one may stand in.
    QFile::remove(kSavedDb);
    FindWorker worker;
    QObject::connect(&worker, &FindWorker::stepInfo, [&outcome, &onStep](const QString& text) {
        outcome.steps << text;
        if (onStep)
            onStep(text);
    });
    QObject::connect(&worker, &FindWorker::resultGroup,
                     [&outcome](const QString& caption) { outcome.report << QStringLiteral("group ") + caption; });
    QObject::connect(&worker, &FindWorker::resultItem,
                     [&outcome](CFileInfo* info) { outcome.report << QStringLiteral("item ") + recordText(*info); });
    QObject::connect(&worker, &FindWorker::resultFini, [&outcome] { outcome.finished = true; });
    std::packaged_task<void()> task([&worker] { worker.doWork(); });
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    if (whileRunning)
        whileRunning(worker, [&done] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    if (done.wait_for(std::chrono::seconds(kBoundSeconds)) != std::future_status::ready)
        qFatal("The search did not end within %d s", kBoundSeconds);
    thread.join();
    done.get();
    outcome.progress = worker.progress();
    outcome.saved = savedRows(kSavedDb);
    return outcome;
}

// A search with the cache refused: a folder where its file would be.
Outcome searchWithoutCache(const QStringList& folders)
{
    const QString kept = kCacheFile + QStringLiteral(".kept");
    const bool had = QFileInfo::exists(kCacheFile);
    if (had && !QFile::rename(kCacheFile, kept))
        qFatal("The cache could not be set aside");
    if (!QDir().mkdir(kCacheFile))
        qFatal("The folder in the cache's place could not be made");
    if (DigestCache(kCacheFile).isUsable())
        qFatal("A folder in its place did not make the cache unusable");
    Outcome outcome = search(folders);
    QDir().rmdir(kCacheFile);
    if (had && !QFile::rename(kept, kCacheFile))
        qFatal("The cache could not be put back");
    return outcome;
}

void removeCache()
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(kCacheFile + QLatin1String(suffix));
}

int cacheRows()
{
    if (!QFileInfo::exists(kCacheFile))
        return 0;
    SQLite::Database db(nativeName(kCacheFile).constData(), SQLite::OPEN_READONLY);
    return db.execAndGet("SELECT count(*) FROM digest").getInt();
}

QString integrity(const QString& path)
{
    SQLite::Database db(nativeName(path).constData(), SQLite::OPEN_READONLY);
    return QString::fromStdString(db.execAndGet("PRAGMA integrity_check").getString());
}

bool keyOf(const QString& path, DigestKey* pKey)
{
#ifdef Q_OS_WIN
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
        && DigestKey::ofOpenFile(static_cast<DigestKey::Handle>(_get_osfhandle(file.handle())), pKey);
#else
    const int fd = ::open(nativeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool keyed = fd >= 0 && DigestKey::ofOpenFile(fd, pKey);
    if (fd >= 0)
        ::close(fd);
    return keyed;
#endif
}

// What the cache holds for the file as it is now: "none", or whether the
// digests are those of its bytes.
QString entryOf(DigestCache& cache, const QString& path)
{
    DigestKey key;
    if (!keyOf(path, &key))
        return QStringLiteral("no key");
    const DigestCache::Digests found = cache.lookup(key);
    if (!found.found)
        return QStringLiteral("none");
    const QByteArray bytes = readAll(path);
    const QByteArray md5(reinterpret_cast<const char*>(found.md5), sizeof found.md5);
    const QByteArray sha256(reinterpret_cast<const char*>(found.sha256), sizeof found.sha256);
    if (md5 != QCryptographicHash::hash(bytes, QCryptographicHash::Md5))
        return QStringLiteral("wrong MD5");
    if (!found.hasSha256)
        return QStringLiteral("MD5 only");
    return sha256 == QCryptographicHash::hash(bytes, QCryptographicHash::Sha256) ? QStringLiteral("right")
                                                                                 : QStringLiteral("wrong SHA-256");
}

// The paths of the files a search reported, relative to root.
QStringList reportedFiles(const Outcome& outcome, const QString& root)
{
    QStringList files;
    for (const QString& line : outcome.report) {
        if (!line.startsWith(QStringLiteral("item ")))
            continue;
        const QStringList values = line.mid(5).split(QLatin1Char('|'));
        files << QDir(root).relativeFilePath(join(values.at(0), values.at(1)));
    }
    files.sort();
    return files;
}

#ifdef Q_OS_LINUX
// The files of the folders read from, and those opened, while it lives;
// reading a file's status is neither, and a folder's listing is left out.
// Linux's only: Windows tells nobody of a read.
class ReadWatch
{
public:
    explicit ReadWatch(const QStringList& folders)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const QString& folder : folders) {
            const int watch = m_fd >= 0 ? ::inotify_add_watch(m_fd, nativeName(folder).constData(), IN_ACCESS | IN_OPEN) : -1;
            if (watch >= 0)
                m_folders.insert(watch, folder);
        }
    }
    ~ReadWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ReadWatch(const ReadWatch&) = delete;
    ReadWatch& operator=(const ReadWatch&) = delete;

    bool isValid(int iFolders) const { return m_folders.size() == iFolders; }

    QStringList filesRead(const QString& root) { return sorted(root, m_read); }
    QStringList filesOpened(const QString& root) { return sorted(root, m_opened); }

private:
    QStringList sorted(const QString& root, const QSet<QString>& files)
    {
        drain(root);
        QStringList list(files.begin(), files.end());
        list.sort();
        return list;
    }

    void drain(const QString& root)
    {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Listing a folder reads it too.
                if (event->len > 0 && !(event->mask & IN_ISDIR)) {
                    const QString file = QDir(root).relativeFilePath(
                        join(m_folders.value(event->wd), QFile::decodeName(event->name)));
                    if (event->mask & IN_ACCESS)
                        m_read.insert(file);
                    if (event->mask & IN_OPEN)
                        m_opened.insert(file);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    int m_fd;
    QHash<int, QString> m_folders;
    QSet<QString> m_read;
    QSet<QString> m_opened;
};

// Waits until the file system's clock has moved past the file's change
// time, so that the next change of the file gets a time of its own.
void waitForNextTimestamp(const QString& folder, const QString& path)
{
    DigestKey before;
    if (!keyOf(path, &before))
        return;
    const QString probe = join(folder, QStringLiteral(".probe"));
    for (int i = 0; i < 100000; ++i) {
        makeFile(probe, "x");
        struct stat status {};
        ::stat(nativeName(probe).constData(), &status);
        if (status.st_ctim.tv_sec != before.ctimeSec || status.st_ctim.tv_nsec != before.ctimeNsec)
            break;
        ::usleep(100);
    }
    QFile::remove(probe);
}

struct timespec ctimeOf(const QString& path)
{
    struct stat status {};
    ::stat(nativeName(path).constData(), &status);
    return status.st_ctim;
}
#else
// The change time as the cache's key reads it.
struct timespec ctimeOf(const QString& path)
{
    QFile file(path);
    DigestKey key;
    if (file.open(QIODevice::ReadOnly))
        DigestKey::readOpenFile(static_cast<DigestKey::Handle>(_get_osfhandle(file.handle())), &key);
    return {static_cast<time_t>(key.ctimeSec), static_cast<long>(key.ctimeNsec)};
}
#endif

#ifdef Q_OS_LINUX


bool setMTime(const QString& path, const struct timespec& mtime)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
    return ::utimensat(AT_FDCWD, nativeName(path).constData(), times, 0) == 0;
}

struct timespec mtimeOf(const QString& path)
{
    struct stat status {};
    ::stat(nativeName(path).constData(), &status);
    return status.st_mtim;
}

// Writes over the file's bytes without truncating it, then puts its modification time back.
bool rewriteInPlace(const QString& path, const QByteArray& bytes)
{
    const struct timespec mtime = mtimeOf(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return setMTime(path, mtime);
}

// Puts a new file with the old modification time in the file's place.
bool replaceByRename(const QString& path, const QByteArray& bytes)
{
    const QString other = path + QStringLiteral(".new");
    return makeFile(other, bytes) && setMTime(other, mtimeOf(path))
        && ::rename(nativeName(other).constData(), nativeName(path).constData()) == 0;
}

#endif

bool onStableFileSystem(const QString& path)
{
#ifdef Q_OS_WIN
    return DigestKey::stableFileSystem(QString::fromLatin1(QStorageInfo(path).fileSystemType()));
#else
    struct statfs fileSystem {};
    return ::statfs(nativeName(path).constData(), &fileSystem) == 0
        && DigestKey::stableFileSystem(static_cast<quint64>(fileSystem.f_type) & 0xFFFFFFFFu);
#endif
}
}

class TestDigestSearch : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_pTree;

    QString root() const { return m_pTree->path(); }
    QString path(const QString& name) const { return join(root(), name); }

    void write(const QString& name, const QByteArray& bytes) { QVERIFY(makeFile(path(name), bytes)); }

#ifdef Q_OS_LINUX
    // Changes the file in one of the ways that must give it another key,
    // once the clock has moved past its change time; a link or a copy is
    // made beside it, as "<file> again".
    bool changeFile(const QString& change, const QString& file)
    {
        waitForNextTimestamp(root(), file);
        const QString beside = file + QStringLiteral(" again");
        if (change == QLatin1String("rewrite"))
            return rewriteInPlace(file, pattern(kSize, 3));
        if (change == QLatin1String("rename"))
            return replaceByRename(file, pattern(kSize, 3));
        if (change == QLatin1String("touch")) {
            struct timespec mtime = mtimeOf(file);
            mtime.tv_sec += 5;
            return setMTime(file, mtime);
        }
        if (change == QLatin1String("link"))
            return ::link(nativeName(file).constData(), nativeName(beside).constData()) == 0;
        return QFile::copy(file, beside);
    }
#endif

    // Sets of twins of several sizes, one above the size digested while
    // read; near-twins that differ in the last byte only; files alone in
    // their size; and small twins, which the cache never sees.
    void makeTree()
    {
        write(QStringLiteral("a/one"), pattern(kSize, 1));
        write(QStringLiteral("b/one"), pattern(kSize, 1));
        write(QStringLiteral("c/one"), pattern(kSize, 1));
        write(QStringLiteral("a/two"), pattern(3 * kSize, 2));
        write(QStringLiteral("b/two"), pattern(3 * kSize, 2));
        write(QStringLiteral("a/large"), pattern(1300000, 3));
        write(QStringLiteral("c/large"), pattern(1300000, 3));
        QByteArray twin = pattern(2 * kSize, 4);
        write(QStringLiteral("a/near"), twin);
        twin[twin.size() - 1] = static_cast<char>(twin.at(twin.size() - 1) ^ 1);
        write(QStringLiteral("b/near"), twin);
        write(QStringLiteral("c/alone"), pattern(kSize + 1, 5));
        write(QStringLiteral("c/also alone"), pattern(kSize + 2, 6));
        write(QStringLiteral("a/small"), pattern(300, 7));
        write(QStringLiteral("c/small"), pattern(300, 7));
    }

    QStringList folders() const
    {
        QStringList all{root()};
        QDirIterator it(root(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            all << it.next();
        return all;
    }

    static void compareOutcomes(const Outcome& cached, const Outcome& uncached)
    {
        QVERIFY(cached.finished);
        QVERIFY(uncached.finished);
        QCOMPARE(cached.steps, uncached.steps);
        QCOMPARE(cached.report, uncached.report);
        QCOMPARE(cached.saved, uncached.saved);
    }

private slots:
    void init()
    {
        SettleWindow::setWindowForTests(kSettleSeconds);
        m_pTree = std::make_unique<QTemporaryDir>();
        QVERIFY(m_pTree->isValid());
        removeCache();
        if (!onStableFileSystem(root()) || !onStableFileSystem(QDir::currentPath()))
            QSKIP("The temporary folder is on a file system the cache does not trust");
    }

    void cleanup()
    {
        m_pTree.reset();
        removeCache();
        SettleWindow::resetForTests();
    }

    void cachedRepeatReadsNoTwinAgain()
    {
        makeTree();
        settleFilesWrittenSoFar(root());
        const Outcome uncached = searchWithoutCache({root()});
        QCOMPARE(cacheRows(), 0);

        const Outcome first = search({root()});
        compareOutcomes(first, uncached);
        // Every file above the size read whole, near-twins read to their last
        // byte too, and none of the files alone with their size.
        {
            DigestCache cache(kCacheFile);
            for (const char* name : {"a/one", "b/one", "c/one", "a/two", "b/two", "a/large", "c/large"})
                QCOMPARE(entryOf(cache, path(QLatin1String(name))), QStringLiteral("right"));
            for (const char* name : {"a/near", "b/near"})
                QCOMPARE(entryOf(cache, path(QLatin1String(name))), QStringLiteral("MD5 only"));
            for (const char* name : {"c/alone", "c/also alone"})
                QCOMPARE(entryOf(cache, path(QLatin1String(name))), QStringLiteral("none"));
        }
        const int rows = cacheRows();

#ifdef Q_OS_LINUX
        ReadWatch watch(folders());
        QVERIFY(watch.isValid(4));
#endif
        const Outcome second = search({root()});
        compareOutcomes(second, uncached);
        QCOMPARE(cacheRows(), rows);
#ifdef Q_OS_LINUX
        // Only the small twins the scan reads whole are read; the files the
        // cache answers for are not even opened.
        const QStringList readOnly{QStringLiteral("a/small"), QStringLiteral("c/small")};
        QCOMPARE(watch.filesRead(root()), readOnly);
        QCOMPARE(watch.filesOpened(root()), readOnly);
#endif

        // A file answered from the cache counts as compared, with all its bytes.
        for (const Outcome* outcome : {&first, &second}) {
            QCOMPARE(outcome->progress.filesFound, uncached.progress.filesFound);
            QCOMPARE(outcome->progress.filesToCompare, uncached.progress.filesToCompare);
            QCOMPARE(outcome->progress.filesCompared, uncached.progress.filesToCompare);
            QCOMPARE(outcome->progress.bytesToCompare, uncached.progress.bytesToCompare);
            QCOMPARE(outcome->progress.bytesCompared, uncached.progress.bytesToCompare);
        }
    }

    // Files that part only in their last block were read whole: a repeat
    // tells them apart by their digests alone, whether their bytes waited
    // for the batch (which leaves the MD5 alone) or went on as running
    // digests after an earlier split (both digests). A file the cache does
    // not know may still be the twin of one it knows the MD5 alone of.
    void nearTwinsAreToldApartWithoutARead_data()
    {
        QTest::addColumn<int>("otherPairAt");
        QTest::addColumn<QString>("entry");
        QTest::newRow("one pair, bytes kept for the batch") << -1 << QStringLiteral("MD5 only");
        QTest::newRow("two pairs parting midway, running digests") << 30000 << QStringLiteral("right");
    }

    void nearTwinsAreToldApartWithoutARead()
    {
        QFETCH(int, otherPairAt);
        QFETCH(QString, entry);
        auto lastFlipped = [](QByteArray bytes, int flip) {
            bytes[bytes.size() - 1] = static_cast<char>(bytes.at(bytes.size() - 1) ^ flip);
            return bytes;
        };
        // Long enough that the pairs part from each other rounds before the end.
        const QByteArray bytes = pattern(15 * kSize, 11);
        write(QStringLiteral("a/near"), bytes);
        write(QStringLiteral("b/near"), lastFlipped(bytes, 1));
        QStringList names{QStringLiteral("a/near"), QStringLiteral("b/near")};
        if (otherPairAt >= 0) {
            QByteArray other = bytes;
            other[otherPairAt] = static_cast<char>(other.at(otherPairAt) ^ 1);
            write(QStringLiteral("c/near"), lastFlipped(other, 2));
            write(QStringLiteral("d/near"), lastFlipped(other, 4));
            names << QStringLiteral("c/near") << QStringLiteral("d/near");
        }
        settleFilesWrittenSoFar(root());
        const Outcome uncached = searchWithoutCache({root()});
        compareOutcomes(search({root()}), uncached);
        {
            DigestCache cache(kCacheFile);
            for (const QString& name : qAsConst(names))
                QCOMPARE(entryOf(cache, path(name)), entry);
        }
        {
#ifdef Q_OS_LINUX
            ReadWatch watch(folders());
            QVERIFY(watch.isValid(static_cast<int>(folders().size())));
#endif
            compareOutcomes(search({root()}), uncached);
#ifdef Q_OS_LINUX
            QCOMPARE(watch.filesOpened(root()), QStringList());
#endif
        }

        write(QStringLiteral("a/copy"), readAll(path(QStringLiteral("a/near"))));
        settleFilesWrittenSoFar(root());
        const Outcome joined = search({root()});
        compareOutcomes(joined, searchWithoutCache({root()}));
        const QStringList reported = reportedFiles(joined, root());
        QVERIFY2(reported.contains(QStringLiteral("a/copy")) && reported.contains(QStringLiteral("a/near")),
                 qPrintable(reported.join(QLatin1Char(','))));
    }

    void knownClassSendsOneFileToMeetUnknownOnes()
    {
        makeTree();
        settleFilesWrittenSoFar(root());
        search({root()});
        // An unknown file of the twins' size: one of them must be read to tell it apart.
        write(QStringLiteral("b/stranger"), pattern(kSize, 8));
#ifdef Q_OS_LINUX
        ReadWatch watch(folders());
        QVERIFY(watch.isValid(4));
#endif
        const Outcome cached = search({root()});
#ifdef Q_OS_LINUX
        const QStringList read = watch.filesRead(root());
        QVERIFY2(read.contains(QStringLiteral("b/stranger")), qPrintable(read.join(QLatin1Char(','))));
        const int twinsRead = read.count(QStringLiteral("a/one")) + read.count(QStringLiteral("b/one"))
            + read.count(QStringLiteral("c/one"));
        QCOMPARE(twinsRead, 1);
#endif
        compareOutcomes(cached, searchWithoutCache({root()}));
    }

    // A key taken from a file's name, or from its folder's listing, is the
    // key of the file opened by that name, and an opened file shows when it
    // is no longer the file, or the state, such a key was taken from.
    void keyTakenBeforeOpeningHoldsOnlyForTheSameFile_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("holds");
        QTest::newRow("unchanged") << QStringLiteral("none") << true;
        QTest::newRow("rewritten in place, time put back") << QStringLiteral("rewrite") << false;
        QTest::newRow("replaced by rename") << QStringLiteral("rename") << false;
        QTest::newRow("touched") << QStringLiteral("touch") << false;
    }

    void keyTakenBeforeOpeningHoldsOnlyForTheSameFile()
    {
#ifndef Q_OS_LINUX
        QSKIP("changes files with their times put back to the nanosecond; Windows' listing gives no key");
#else
        QFETCH(QString, change);
        QFETCH(bool, holds);
        const QString file = path(QStringLiteral("a/one"));
        write(QStringLiteral("a/one"), pattern(kSize, 1));
        settleFilesWrittenSoFar(root());
        DigestKey byName;
        DigestKey byHandle;
        QVERIFY(DigestKey::ofPath(QFile::encodeName(file), &byName));
        QVERIFY(keyOf(file, &byHandle));
        QVERIFY(byName.sameState(byHandle));
        // And so is the key from what the listing of its folder saw.
        const QVector<DirEntry> listed = listFolder(QFile::encodeName(path(QStringLiteral("a"))));
        QCOMPARE(listed.size(), 1);
        DigestKey byScan;
        QVERIFY(DigestKey::ofScan(QFile::encodeName(file), listed.front().stamp, listed.front().changeTimes, &byScan));
        QVERIFY(byScan.sameState(byHandle));

        if (change != QLatin1String("none"))
            QVERIFY(changeFile(change, file));
        BlockReader reader(QFile::encodeName(file));
        QVERIFY(reader.isOpen());
        QCOMPARE(reader.hasState(byName), holds);
        QCOMPARE(reader.hasState(byScan), holds);
#endif
    }

    void changedFileIsComparedByItsBytes_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("reported");
        const QStringList twinsMoved{QStringLiteral("a/one"), QStringLiteral("a/two"), QStringLiteral("b/one"),
                                     QStringLiteral("b/two"), QStringLiteral("c/one"), QStringLiteral("c/other"),
                                     QStringLiteral("c/two")};
        const QStringList unchanged{QStringLiteral("a/one"), QStringLiteral("a/two"), QStringLiteral("b/one"),
                                    QStringLiteral("b/two"), QStringLiteral("c/one"), QStringLiteral("c/two")};
        QStringList linked = unchanged;
        linked << QStringLiteral("c/two again");
        linked.sort();
        const QStringList copied = linked;
        // c/two takes the bytes of c/other, so it leaves its twin for that one.
        QTest::newRow("rewritten in place, time put back") << QStringLiteral("rewrite") << twinsMoved;
        QTest::newRow("replaced by a rename, time put back") << QStringLiteral("rename") << twinsMoved;
        QTest::newRow("touched") << QStringLiteral("touch") << unchanged;
        QTest::newRow("hard-linked") << QStringLiteral("link") << linked;
        // Not a change of a known file, but an unknown twin of one: the class must take it in.
        QTest::newRow("copied beside") << QStringLiteral("copy") << copied;
    }

    void changedFileIsComparedByItsBytes()
    {
#ifndef Q_OS_LINUX
        QSKIP("changes files with their times put back to the nanosecond");
#else
        QFETCH(QString, change);
        QFETCH(QStringList, reported);
        write(QStringLiteral("a/one"), pattern(kSize, 1));
        write(QStringLiteral("b/one"), pattern(kSize, 1));
        write(QStringLiteral("c/one"), pattern(kSize, 1));
        write(QStringLiteral("a/two"), pattern(kSize, 2));
        write(QStringLiteral("b/two"), pattern(kSize, 2));
        write(QStringLiteral("c/two"), pattern(kSize, 2));
        // Alone at first: the cache never knows it, so the twins' classes are read to meet it.
        write(QStringLiteral("c/other"), pattern(kSize, 3));
        settleFilesWrittenSoFar(root());
        search({root()});
        QCOMPARE(cacheRows(), 6);

        QVERIFY(changeFile(change, path(QStringLiteral("c/two"))));
        settleFilesWrittenSoFar(root());

        const Outcome cached = search({root()});
        QCOMPARE(reportedFiles(cached, root()), reported);
        compareOutcomes(cached, searchWithoutCache({root()}));
        // Every reported file now has the digests of its present bytes under its present key.
        DigestCache cache(kCacheFile);
        QVERIFY(cache.isUsable());
        for (const QString& name : reported)
            QCOMPARE(entryOf(cache, path(name)), QStringLiteral("right"));
#endif
    }

    // The cache is asked by the key the scan saw, but a file may change
    // before the comparison reaches it. One the cache does not know is then
    // read as it is; a twin sent to stand for its class against unknown
    // files is replaced by the next of its class, and read as unknown.
    void fileChangedAfterTheScan_data()
    {
        QTest::addColumn<QStringList>("changed");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("reported");
        const QStringList ones{QStringLiteral("a/one"), QStringLiteral("b/one"), QStringLiteral("c/one")};
        const QStringList all{QStringLiteral("a/one"), QStringLiteral("b/one"), QStringLiteral("c/one"),
                              QStringLiteral("d/new"), QStringLiteral("e/new")};
        QStringList joined = all;
        joined << QStringLiteral("c/other");
        joined.sort();
        QTest::newRow("known twin, touched") << QStringList{QStringLiteral("a/one")} << QStringLiteral("touch") << all;
        QTest::newRow("every known twin, touched") << ones << QStringLiteral("touch") << all;
        // It takes the bytes of c/other, the file no other file matched.
        QTest::newRow("known twin, rewritten in place, time put back")
            << QStringList{QStringLiteral("a/one")} << QStringLiteral("rewrite") << joined;
        QTest::newRow("unknown twin, touched") << QStringList{QStringLiteral("d/new")} << QStringLiteral("touch")
                                               << all;
    }

    void fileChangedAfterTheScan()
    {
#ifndef Q_OS_LINUX
        QSKIP("changes files with their times put back to the nanosecond");
#else
        QFETCH(QStringList, changed);
        QFETCH(QString, change);
        QFETCH(QStringList, reported);
        write(QStringLiteral("a/one"), pattern(kSize, 1));
        write(QStringLiteral("b/one"), pattern(kSize, 1));
        write(QStringLiteral("c/one"), pattern(kSize, 1));
        write(QStringLiteral("c/other"), pattern(kSize, 3));
        settleFilesWrittenSoFar(root());
        search({root()});
        QCOMPARE(cacheRows(), 3);
        // Twins the cache does not know yet.
        write(QStringLiteral("d/new"), pattern(kSize, 5));
        write(QStringLiteral("e/new"), pattern(kSize, 5));
        settleFilesWrittenSoFar(root());

        bool changedAll = false;
        const Outcome cached = search({root()}, {}, [&](const QString& step) {
            if (step != QStringLiteral("开始比较文件元信息..."))
                return;
            changedAll = true;
            for (const QString& name : changed)
                changedAll = changeFile(change, path(name)) && changedAll;
        });
        QVERIFY(changedAll);
        QVERIFY(cached.finished);
        QCOMPARE(reportedFiles(cached, root()), reported);
        if (change == QLatin1String("rewrite"))
            compareOutcomes(cached, searchWithoutCache({root()}));
        // Whatever the cache now holds describes each file as it is.
        DigestCache cache(kCacheFile);
        QVERIFY(cache.isUsable());
        QDirIterator files(root(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            QVERIFY2(!entryOf(cache, file).startsWith(QStringLiteral("wrong")), qPrintable(file));
        }
#endif
    }

    // A file may change again unseen, keeping its key: through a memory map
    // whose pages the kernel has not written back, or within the tick of its
    // clock that stamped its last change. It is read, and gets no entry,
    // until its change lies the writeback window back.
    void filesChangedWithinTheWindowAreNotCached()
    {
        write(QStringLiteral("a/one"), pattern(kSize, 1));
        write(QStringLiteral("b/one"), pattern(kSize, 1));
        const Outcome uncached = searchWithoutCache({root()});
        const struct timespec first = ctimeOf(path(QStringLiteral("a/one")));
        const struct timespec last = ctimeOf(path(QStringLiteral("b/one")));
        const bool apart = first.tv_sec != last.tv_sec || first.tv_nsec != last.tv_nsec;

        compareOutcomes(search({root()}), uncached);
        QCOMPARE(cacheRows(), 0);
        // A nanosecond short of the window after the later change.
        SettleWindow::stopClockForTests(last.tv_sec + kSettleSeconds, last.tv_nsec - 1);
        compareOutcomes(search({root()}), uncached);
        SettleWindow::stopClockForTests(last.tv_sec + kSettleSeconds, last.tv_nsec);
        {
            DigestCache cache(kCacheFile);
            QCOMPARE(entryOf(cache, path(QStringLiteral("b/one"))), QStringLiteral("none"));
            QCOMPARE(entryOf(cache, path(QStringLiteral("a/one"))),
                     apart ? QStringLiteral("right") : QStringLiteral("none"));
        }
        compareOutcomes(search({root()}), uncached);
        QCOMPARE(cacheRows(), 2);

        // Where written pages may stay dirty for good, nothing is cached.
        removeCache();
        SettleWindow::setWindowForTests(-1);
        compareOutcomes(search({root()}), uncached);
        QCOMPARE(cacheRows(), 0);
    }

    // A cache in a shared working folder may be another user's: its made-up
    // entries give two different files one MD5 and SHA-256. Only a cache the
    // user alone can write decides anything, and even then only which files
    // are grouped: a removal compares the bytes.
    void plantedCacheDecidesNothing_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("taken");
        QTest::newRow("another user's, mode 0644") << QStringLiteral("other owner") << false;
        QTest::newRow("ours, mode 0666") << QStringLiteral("writable by all") << false;
        QTest::newRow("ours, with another user's log beside it") << QStringLiteral("other owner's log") << false;
        // The same entries in the user's own cache are taken: the test's entries do mislead.
        QTest::newRow("ours, mode 0600") << QStringLiteral("own") << true;
    }

    void plantedCacheDecidesNothing()
    {
        QFETCH(QString, planted);
        QFETCH(bool, taken);
#ifndef Q_OS_LINUX
        if (planted != QLatin1String("own"))
            QSKIP("plants files of other users");
#endif
        const QByteArray one = pattern(kSize, 1);
        write(QStringLiteral("a/x"), one);
        write(QStringLiteral("b/x"), pattern(kSize, 2));
        settleFilesWrittenSoFar(root());
        const Outcome uncached = searchWithoutCache({root()});
        QVERIFY(uncached.report.filter(QRegularExpression(QStringLiteral("^group "))).isEmpty());
        {
            const QByteArray md5 = QCryptographicHash::hash(one, QCryptographicHash::Md5);
            const QByteArray sha256 = QCryptographicHash::hash(one, QCryptographicHash::Sha256);
            DigestCache cache(kCacheFile);
            for (const char* name : {"a/x", "b/x"}) {
                DigestKey key;
                QVERIFY(keyOf(path(QLatin1String(name)), &key));
                cache.store(key, reinterpret_cast<const unsigned char*>(md5.constData()),
                            reinterpret_cast<const unsigned char*>(sha256.constData()));
            }
            cache.finish();
        }
#ifdef Q_OS_LINUX
        const QByteArray cacheName = nativeName(kCacheFile);
        if (planted == QLatin1String("other owner")) {
            QCOMPARE(::chown(cacheName.constData(), 65534, 65534), 0);
            QCOMPARE(::chmod(cacheName.constData(), 0644), 0);
        } else if (planted == QLatin1String("writable by all")) {
            QCOMPARE(::chmod(cacheName.constData(), 0666), 0);
        } else if (planted == QLatin1String("other owner's log")) {
            // A change left in the log, as by a writer that stopped before folding it in.
            SQLite::Database raw(cacheName.constData(), SQLite::OPEN_READWRITE);
            sqlite3_db_config(raw.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            raw.exec("UPDATE digest SET used = used + 1");
            QCOMPARE(::chown((cacheName + "-wal").constData(), 65534, 65534), 0);
        }
#endif
        const Outcome cached = search({root()});
        if (taken)
            QCOMPARE(cached.report.filter(QRegularExpression(QStringLiteral("^group "))).size(), 1);
        else
            compareOutcomes(cached, uncached);
    }

    void collidingMd5sStayApart_data()
    {
        QTest::addColumn<int>("copiesOfB");
        QTest::addColumn<int>("groups");
        QTest::newRow("one copy of the other half") << 1 << 1;
        QTest::newRow("two copies of the other half") << 2 << 2;
    }

    void collidingMd5sStayApart()
    {
        QFETCH(int, copiesOfB);
        QFETCH(int, groups);
        const QByteArray tail = pattern(kSize, 9);
        const QByteArray a = collision('a') + tail;
        const QByteArray b = collision('b') + tail;
        QCOMPARE(collision('a').size(), 128);
        QVERIFY(a != b);
        QCOMPARE(QCryptographicHash::hash(a, QCryptographicHash::Md5),
                 QCryptographicHash::hash(b, QCryptographicHash::Md5));
        write(QStringLiteral("a1"), a);
        write(QStringLiteral("a2"), a);
        for (int i = 1; i <= copiesOfB; ++i)
            write(QStringLiteral("b%1").arg(i), b);
        settleFilesWrittenSoFar(root());

        const Outcome uncached = searchWithoutCache({root()});
        QCOMPARE(uncached.report.filter(QRegularExpression(QStringLiteral("^group "))).size(), groups);
        const Outcome first = search({root()});
        compareOutcomes(first, uncached);
        QCOMPARE(cacheRows(), 2 + (copiesOfB > 1 ? copiesOfB : 0));
#ifdef Q_OS_LINUX
        ReadWatch watch(folders());
#endif
        const Outcome second = search({root()});
        compareOutcomes(second, uncached);
#ifdef Q_OS_LINUX
        // With every twin known, equal MD5s alone must not have joined the halves without a read.
        if (copiesOfB == 1)
            QVERIFY(watch.filesRead(root()).contains(QStringLiteral("b1")));
        else
            QCOMPARE(watch.filesRead(root()), QStringList());
#endif
    }

    void stoppedSearchLeavesAValidCache_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("at once") << QStringLiteral("start");
        QTest::newRow("as the comparison starts") << QStringLiteral("comparing");
        QTest::newRow("halfway through the comparison") << QStringLiteral("half");
    }

    void stoppedSearchLeavesAValidCache()
    {
        QFETCH(QString, when);
        for (int i = 0; i < 600; ++i) {
            const QByteArray bytes = pattern(kSize + i % 300, i % 300);
            write(QStringLiteral("%1/%2").arg(i % 7).arg(i), bytes);
        }
        settleFilesWrittenSoFar(root());
        const Outcome stopped = search({root()}, [&when](FindWorker& worker, const std::function<bool()>& ended) {
            while (!ended()) {
                const FindProgress progress = worker.progress();
                if (when == QLatin1String("start") || progress.filesCompared * 2 > progress.filesToCompare
                    || (when == QLatin1String("comparing") && progress.comparing))
                    break;
                std::this_thread::yield();
            }
            worker.requestStop();
        });
        QVERIFY(stopped.finished);
        if (QFileInfo::exists(kCacheFile))
            QCOMPARE(integrity(kCacheFile), QStringLiteral("ok"));
        const int kept = cacheRows();
        QVERIFY(kept <= 600);

        const Outcome full = search({root()});
        QCOMPARE(integrity(kCacheFile), QStringLiteral("ok"));
        QCOMPARE(cacheRows(), 600);
        compareOutcomes(full, searchWithoutCache({root()}));
    }
};

KELVANE_TEST_MAIN(QCoreApplication, TestDigestSearch)

#include "tst_digestsearch.moc"
