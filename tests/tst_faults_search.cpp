#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include <QCryptographicHash>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "engine/CFileCache.h"
#include "engine/CFileHash.h"
#include "engine/CFileInfo.h"
#include "engine/scan/FileIdentity.h"
#include "engine/FindWorker.h"
#include "shell/CCfg.h"
#include "shell/SearchFilter.h"
#include "TestSupport.h"

using TestSupport::makeFile;
using TestSupport::md5;
using TestSupport::pattern;
using TestSupport::readAll;
using TestSupport::summary;

namespace {
// A relative name, so it is resolved against the current working folder at each use. That is why
// the child runs change the mode of "." to decide whether this file can be written.
const QString kDbFile = QStringLiteral("kelvane.db");
// Compared for equality with the text of the stepInfo signal, which marks the moment between scan
// and content pass. If the emitted text no longer equals it, the changeMade flags stay false and
// the tests that verify them fail instead of passing without a change.
const QString kContentStep = QStringLiteral("开始比较文件内容...");
// No search and no child run here may take longer; one that does has hung.
constexpr int kBoundSeconds = 300;

// Set for a child run: the fixture folder, and the file the child marks when it got through.
const char* const kChildFixture = "KELVANE_FAULT_FIXTURE";
const char* const kChildMark = "KELVANE_FAULT_MARK";
#ifdef Q_OS_LINUX
constexpr uid_t kNobody = 65534;
#endif

// Plain text joining with no cleaning: a ".." step, doubled separators and odd characters survive
// as given, which several tests rely on. A dir that already ends in a slash gives a doubled one.
QString join(const QString& dir, const QString& name)
{
    return dir + QLatin1Char('/') + name;
}

// Names are sorted inside each group before the groups are sorted, because groups are ordered by
// their first names. For {c, a} and {b, d} this gives {a, c}, {b, d}; sorting the outer list first
// would leave {b, d} ahead of {a, c}. The argument is a copy, so the caller's list keeps its
// order.
QList<QStringList> sorted(QList<QStringList> groups)
{
    for (QStringList& group : groups)
        group.sort();
    std::sort(groups.begin(), groups.end());
    return groups;
}

// The groups as paths relative to root, sorted, so that the comparison does not depend on digests.
QList<QStringList> groupNames(const CFileGroup& result, const QString& root)
{
    // relativeFilePath works on path text and follows no links. A record reported under another
    // spelling of root therefore shows up as a "../" path and fails the comparison instead of
    // being matched by accident.
    QList<QStringList> groups;
    for (const CFileGroup::Group* group : result.groups()) {
        QStringList names;
        for (const CFileInfo* info : *group)
            names << QDir(root).relativeFilePath(join(info->FilePath, info->FileName));
        groups << names;
    }
    return sorted(groups);
}

// Reads back what the scan recorded, including files without a twin, while groupNames shows just
// the duplicates. Repeated rows are kept, so a file recorded twice makes the list longer and fails
// the comparison.
QStringList findFileNames(SQLite::Database& db, const QString& root)
{
    QStringList names;
    SQLite::Statement query(db, FileTables::SelectFindFile);
    while (query.executeStep()) {
        // A new record for each row, so no field of the row before can linger in it.
        CFileInfo info;
        info.readRow(query);
        names << QDir(root).relativeFilePath(join(info.FilePath, info.FileName));
    }
    names.sort();
    return names;
}

// The search runs on its own thread, so that a search that never ends fails
// here, by name, instead of hanging the whole run.
void runSearch(CFileCache& cache, const CCfg& cfg)
{
    // The task borrows cache and cfg by reference, so both must outlive the thread. That holds
    // because this function returns normally only after the join.
    std::packaged_task<void()> task([&cache, &cfg] { cache.runFind(cfg); });
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    // A hung thread cannot be cancelled and still uses the caller's objects, so returning from
    // here is no option; qFatal ends the whole process.
    if (done.wait_for(std::chrono::seconds(kBoundSeconds)) != std::future_status::ready)
        qFatal("The search did not end within %d s", kBoundSeconds);
    thread.join();
    // An exception thrown by runFind is held in the future and is thrown again here, on the test's
    // own thread.
    done.get();
}

// Sets the folder list and nothing else; other settings stay as a new CCfg has them.
CCfg searchOf(const QStringList& folders)
{
    CCfg cfg;
    cfg.lstFindPath = folders;
    return cfg;
}

// What a worker reported: its step texts, the groups as the records came, and copies of the records.
struct WorkerRun
{
    QStringList steps;
    // Filled with copies in runWorker, so the records can still be read after the worker, which is
    // local to that function, has been destroyed.
    QList<QList<CFileInfo>> groups;
    // Stays false if resultFini was never emitted, which tells a run that broke off from one that
    // reported its end.
    bool finished = false;
};

// Takes no folders: the worker searches what the saved settings list, so saveSettings has to come
// first. The lambdas are connected without a context object, so they run at once in the emitting
// thread, and the result is complete when doWork returns.
WorkerRun runWorker()
{
    WorkerRun run;
    FindWorker worker;
    QObject::connect(&worker, &FindWorker::stepInfo, [&run](const QString& text) { run.steps << text; });
    // Opens an empty list that the following records fill. The sequence group, item, item, group,
    // item ends as two lists of sizes 2 and 1.
    QObject::connect(&worker, &FindWorker::resultGroup, [&run](const QString&) { run.groups << QList<CFileInfo>(); });
    // A record that arrives before any group is dropped, since last() may not be called on an
    // empty list. Tests notice such a loss through the group names they expect.
    QObject::connect(&worker, &FindWorker::resultItem, [&run](CFileInfo* info) {
        if (!run.groups.isEmpty())
            run.groups.last() << *info;
    });
    QObject::connect(&worker, &FindWorker::resultFini, [&run] { run.finished = true; });
    worker.doWork();
    return run;
}

QList<QStringList> groupNames(const WorkerRun& run, const QString& root)
{
    QList<QStringList> groups;
    for (const QList<CFileInfo>& group : run.groups) {
        QStringList names;
        for (const CFileInfo& info : group)
            names << QDir(root).relativeFilePath(join(info.FilePath, info.FileName));
        groups << names;
    }
    return sorted(groups);
}

bool saveSettings(const QStringList& folders)
{
    return searchOf(folders).save(QString());
}

#ifdef Q_OS_LINUX
bool sameBytes(const QString& left, const QString& right)
{
    QFile a(left);
    QFile b(right);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size())
        return false;
    constexpr qint64 chunk = 1 << 20;
    while (!a.atEnd()) {
        if (a.read(chunk) != b.read(chunk))
            return false;
    }
    return true;
}
#endif

#ifdef Q_OS_LINUX
int modeOf(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}
#endif

bool makeSparse(const QString& path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(size);
}

#ifdef Q_OS_LINUX
bool makeSocket(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (static_cast<size_t>(name.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}
#endif

#ifndef Q_OS_LINUX
// Kinds of change that need what only Linux makes: fifos, links to devices.
bool changeNeedsLinux(const QString& kind)
{
    return kind.startsWith(QLatin1String("replaced by a fifo")) || kind.startsWith(QLatin1String("replaced by a link"));
}
#endif

// Puts something else where a file was, or changes the file in place.
bool changeFile(const QString& kind, const QString& path)
{
    const qint64 size = QFileInfo(path).size();
    if (kind == QStringLiteral("deleted"))
        return QFile::remove(path);
#ifdef Q_OS_LINUX
    const QByteArray name = QFile::encodeName(path);
    if (kind == QStringLiteral("truncated to half"))
        return ::truncate(name.constData(), size / 2) == 0;
#else
    if (kind == QStringLiteral("truncated to half"))
        return QFile::resize(path, size / 2);
#endif
    if (kind == QStringLiteral("grown by a byte")) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write("+", 1) == 1;
    }
    if (kind == QStringLiteral("rewritten, same size"))
        return makeFile(path, pattern(static_cast<int>(size), 99));
    if (kind == QStringLiteral("last byte rewritten")) {
        QFile file(path);
        return file.open(QIODevice::ReadWrite) && file.seek(size - 1) && file.write("\x01", 1) == 1;
    }
    if (!QFile::remove(path))
        return false;
    if (kind == QStringLiteral("replaced by a folder"))
        return QDir().mkdir(path) && makeFile(join(path, QStringLiteral("inside.dat")), "x");
#ifdef Q_OS_LINUX
    if (kind == QStringLiteral("replaced by a fifo"))
        return ::mkfifo(name.constData(), 0644) == 0;
    if (kind == QStringLiteral("replaced by a link to /dev/zero"))
        return QFile::link(QStringLiteral("/dev/zero"), path);
#endif
    return false;
}

#ifdef Q_OS_LINUX
// Whether this process has the file open, as the content comparison does while it reads.
bool isOpenHere(const QString& canonicalPath)
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(fds.filePath(fd)) == canonicalPath)
            return true;
    }
    return false;
}
#endif

// The public 128-byte pair of Wang et al. (2004): different bytes, one MD5.
const QByteArray kCollisionA = TestSupport::md5CollisionA();
const QByteArray kCollisionB = TestSupport::md5CollisionB();
const QString kCollisionMd5 = TestSupport::md5OfCollision();

#ifdef Q_OS_LINUX
// Binds `from` onto `to`; false when mounting is refused here (no root, no capability).
bool bindMount(const QString& from, const QString& to)
{
    return ::mount(QFile::encodeName(from).constData(), QFile::encodeName(to).constData(), nullptr, MS_BIND,
                   nullptr) == 0;
}
#endif

// The database file of an earlier search, which a stopped search must leave as it is.
QByteArray writePreviousDatabase()
{
    {
        // The inner scope closes the connection before the file is read back, so the returned
        // bytes are those of a finished database. Callers compare them with the file after the
        // stopped run.
        SQLite::Database previous(kDbFile.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        previous.exec("CREATE TABLE keep(x)");
        previous.exec("INSERT INTO keep VALUES('earlier search')");
    }
    return readAll(kDbFile);
}

// What a stopped search emits: no group, no record, the stop text, then the end.
struct StoppedRun
{
    // Build it before doWork: a spy counts only what is emitted after it was connected.
    explicit StoppedRun(FindWorker& worker)
        : groups(&worker, &FindWorker::resultGroup)
        , items(&worker, &FindWorker::resultItem)
        , steps(&worker, &FindWorker::stepInfo)
        , finished(&worker, &FindWorker::resultFini)
    {
    }

    // A failing check leaves just this function, not the test that called it. The test is still
    // marked as failed, but the caller's next statements run.
    void verifyNothingReported() const
    {
        QCOMPARE(groups.count(), 0);
        QCOMPARE(items.count(), 0);
        QCOMPARE(finished.count(), 1);
        // Needed before last(), which may not be called on an empty list.
        QVERIFY(!steps.isEmpty());
        // last() is the final emission and first() its one argument. Step texts emitted before the
        // stop are allowed; just the closing one is fixed.
        QCOMPARE(steps.last().first().toString(), QStringLiteral("查找已停止。"));
    }

    QSignalSpy groups;
    QSignalSpy items;
    QSignalSpy steps;
    QSignalSpy finished;
};

// ---- Child runs as user nobody --------------------------------------------------------------
// Root ignores permission bits, so "cannot list" and "cannot read" are tried in a
// child run of the same test function (and data row) that becomes nobody first.

bool inChild()
{
    return !qEnvironmentVariableIsEmpty(kChildFixture);
}

#ifdef Q_OS_LINUX
QString childFixture()
{
    return qEnvironmentVariable(kChildFixture);
}

// Runs the current test function and data row again in a child with the
// environment given, and expects it to pass within the bound.
void runChildRun(const QProcessEnvironment& env)
{
    QString test = QLatin1String(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        test += QLatin1Char(':') + QLatin1String(QTest::currentDataTag());
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {test});
    QVERIFY(child.waitForStarted(kBoundSeconds * 1000));
    if (!child.waitForFinished(kBoundSeconds * 1000)) {
        child.kill();
        child.waitForFinished(10000);
        QFAIL("The child run did not end");
    }
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

// Parent side: the fixture must already be traversable by nobody.
void runChildAsNobody(const QString& fixture)
{
    // The child's own working folder is made below this one: writable, so
    // that nobody can clean up after itself, and whatever it cannot remove
    // is removed here, as root.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QCOMPARE(::chmod(QFile::encodeName(tmp.path()).constData(), 0777), 0);
    const QString mark = join(tmp.path(), QStringLiteral("mark"));
    QVERIFY(makeFile(mark, QByteArray()));
    QCOMPARE(::chmod(QFile::encodeName(mark).constData(), 0666), 0);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kChildFixture), fixture);
    env.insert(QLatin1String(kChildMark), mark);
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    runChildRun(env);
    if (QTest::currentTestFailed())
        return;
    // A child that skipped or left early would also exit with 0.
    QCOMPARE(readAll(mark), QByteArray("nobody got through"));
}

// Child side: gives the working folder the mode the case needs, then becomes nobody for good.
bool becomeNobody(mode_t workDirMode)
{
    // Comes while the process still has its old user, since nobody does not own the folder and
    // could not change its mode.
    if (::chmod(".", workDirMode) != 0)
        return false;
    // Groups first, user last: once the user id has changed, the process may no longer alter its
    // groups. Without clearing the supplementary groups, a group of the former user could still
    // open the files. A process that lacks the privilege fails here and gets false.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        return false;
    // The final call has to fail: if the process could return to id 0, the permission bits would
    // not bind it and the case would prove nothing.
    return ::getuid() == kNobody && ::geteuid() == kNobody && ::getegid() == kNobody && ::setuid(0) != 0;
}

// Belongs at the very end of a child branch. A failed check returns from the test before this
// point, so the parent finds the mark still empty.
void markChildDone()
{
    QFile mark(qEnvironmentVariable(kChildMark));
    QVERIFY(mark.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(mark.write("nobody got through") > 0);
}

// ---- Child runs under a low limit ------------------------------------------------------------
// A lowered hard limit cannot be raised again: the search runs in a child run
// of the same test function and data row, which lowers the limit first and
// writes what the search reported to a file.
const char* const kLimitedTree = "KELVANE_LIMITED_TREE";
const char* const kLimitedOut = "KELVANE_LIMITED_OUT";

// The last status text, then one line a group: its files, sorted.
QByteArray reportOf(const WorkerRun& run, const QString& root)
{
    QByteArray report = (run.steps.isEmpty() ? QString() : run.steps.last()).toUtf8();
    for (const QStringList& group : groupNames(run, root))
        report += '\n' + group.join(QLatin1Char('|')).toUtf8();
    return report;
}

// Twins, triplets and near-twins that part in their last byte, of sizes in [iMin, iMax].
void makeLimitTree(const QString& root, int iContents, int iMin, int iMax)
{
    for (int i = 0; i < iContents; ++i) {
        const int size = iMin + static_cast<int>((static_cast<quint64>(i) * 7919) % static_cast<quint64>(iMax - iMin + 1));
        QByteArray bytes = pattern(size, i);
        const int copies = i % 5 == 0 ? 3 : 2;
        for (int copy = 0; copy < copies; ++copy) {
            if (i % 7 == 0 && copy == copies - 1)
                bytes[size - 1] = static_cast<char>(bytes.at(size - 1) ^ 1);
            const QString name = QStringLiteral("%1/d%2/f%3-%4").arg(root).arg((i + copy) % 40).arg(i).arg(copy);
            QVERIFY(makeFile(name, bytes));
        }
    }
}

// The digest cache beside them is a file of its own, which may always appear.
QStringList workDirEntries()
{
    const QStringList entries = QDir(QStringLiteral(".")).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    return entries.filter(QRegularExpression(QStringLiteral("^(?!kelvane-digests\\.db)")));
}
#endif
}

class TestFaultsSearch : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // A child begins in a working folder of its own, and its parent has already been through
        // this slot for the row.
        if (inChild())
            return;
        QFile::remove(g_strCfgFile);
        QFile::remove(kDbFile);
    }

    // ---- Folders and files the user may not read --------------------------------------------

    void unreadableEntriesAreLeftOutAndTheRestIsSearched_data()
    {
#ifndef Q_OS_LINUX
        QSKIP("reads as another user, with the modes of Linux");
#endif
        QTest::addColumn<int>("folderMode");
        QTest::newRow("folder that cannot be listed") << 0700;
        QTest::newRow("folder listed but not traversable") << 0744;
        QTest::newRow("folder traversable but not listed") << 0711;
    }

    void unreadableEntriesAreLeftOutAndTheRestIsSearched()
    {
#ifdef Q_OS_LINUX
        QFETCH(int, folderMode);
        const QByteArray a = pattern(5000, 1);
        const QByteArray b = pattern(3000, 2);
        const QByteArray c = pattern(2000, 3);

        if (!inChild()) {
            QTemporaryDir dir;
            const QString root = dir.path();
            QCOMPARE(::chmod(QFile::encodeName(root).constData(), 0755), 0);
            QVERIFY(makeFile(join(root, QStringLiteral("open/a1.dat")), a));
            QVERIFY(makeFile(join(root, QStringLiteral("open/a2.dat")), a));
            QVERIFY(makeFile(join(root, QStringLiteral("secret-a.dat")), a));
            QVERIFY(makeFile(join(root, QStringLiteral("b-open.dat")), b));
            QVERIFY(makeFile(join(root, QStringLiteral("b-secret.dat")), b));
            QVERIFY(makeFile(join(root, QStringLiteral("closed/a3.dat")), a));
            QVERIFY(makeFile(join(root, QStringLiteral("closed/c1.dat")), c));
            QVERIFY(makeFile(join(root, QStringLiteral("closed/c2.dat")), c));
            QVERIFY(makeFile(join(root, QStringLiteral("closed/deeper/c3.dat")), c));
            for (const char* secret : {"secret-a.dat", "b-secret.dat"})
                QCOMPARE(::chmod(QFile::encodeName(join(root, QLatin1String(secret))).constData(), 0600), 0);
            QCOMPARE(::chmod(QFile::encodeName(join(root, QStringLiteral("closed"))).constData(), static_cast<mode_t>(folderMode)), 0);

            runChildAsNobody(root);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(readAll(join(root, QStringLiteral("secret-a.dat"))), a);
            QCOMPARE(readAll(join(root, QStringLiteral("b-secret.dat"))), b);
            QCOMPARE(readAll(join(root, QStringLiteral("closed/c1.dat"))), c);
            QCOMPARE(modeOf(join(root, QStringLiteral("secret-a.dat"))), 0600);
            QCOMPARE(modeOf(join(root, QStringLiteral("closed"))), folderMode);
            return;
        }

        const QString root = childFixture();
        // The unreadable folder is also named on its own, ahead of its parent.
        QVERIFY(saveSettings({join(root, QStringLiteral("closed")), root}));
        QVERIFY(becomeNobody(0777));
        QVERIFY(!QFile(join(root, QStringLiteral("secret-a.dat"))).open(QIODevice::ReadOnly));

        const WorkerRun run = runWorker();
        QVERIFY(run.finished);
        QCOMPARE(run.steps.last(), summary(5, 1, 2));
        QCOMPARE(groupNames(run, root), (QList<QStringList> {{QStringLiteral("open/a1.dat"), QStringLiteral("open/a2.dat")}}));
        QCOMPARE(run.groups.first().first().FullMD5, md5(a));
        // Unreadable files are still recorded by the scan; only the unlistable folder's are not.
        SQLite::Database db(kDbFile.toStdString(), SQLite::OPEN_READONLY);
        QCOMPARE(findFileNames(db, root),
                 (QStringList {QStringLiteral("b-open.dat"), QStringLiteral("b-secret.dat"), QStringLiteral("open/a1.dat"), QStringLiteral("open/a2.dat"), QStringLiteral("secret-a.dat")}));
        markChildDone();
#endif
    }

    // ---- Files changed after the scan, before their content is compared ---------------------

    void changeBetweenScanAndComparison_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("twins");
        // The texts double as row names and as the kind given to changeFile, so they must match
        // its branches exactly. With three twins, two are left and must still form a group.
        for (const char* change : {"deleted", "truncated to half", "grown by a byte", "rewritten, same size",
                                   "replaced by a fifo", "replaced by a folder", "replaced by a link to /dev/zero"})
            QTest::newRow(change) << QString::fromLatin1(change) << 3;
        // With two twins, the change leaves a single file, so no group may be reported.
        QTest::newRow("deleted, one of a pair") << "deleted" << 2;
        QTest::newRow("grown by a byte, one of a pair") << "grown by a byte" << 2;
        QTest::newRow("replaced by a fifo, one of a pair") << "replaced by a fifo" << 2;
    }

    void changeBetweenScanAndComparison()
    {
        QFETCH(QString, change);
        QFETCH(int, twins);
#ifndef Q_OS_LINUX
        if (changeNeedsLinux(change))
            QSKIP("Windows has no fifos, nor links to devices");
#endif
        QTemporaryDir dir;
        const QString root = dir.path();
        // Several blocks long, so that the comparison needs more than one round.
        const QByteArray same = pattern(3 * 4096 + 100, 4);
        QStringList names;
        for (int i = 1; i <= twins; ++i) {
            names << QStringLiteral("t%1.dat").arg(i);
            QVERIFY(makeFile(join(root, names.last()), same));
        }
        const QString changed = names.at(1);

        CFileCache cache;
        cache.initDatabase();
        bool changeMade = false;
        QObject::connect(&cache, &CFileCache::stepInfo, &cache, [&](const QString& step) {
            if (step == kContentStep)
                changeMade = changeFile(change, join(root, changed));
        }, Qt::DirectConnection);
        runSearch(cache, searchOf({root}));
        QVERIFY(changeMade);

        QCOMPARE(cache.fileCount(), twins);
        QStringList left = names;
        left.removeOne(changed);
        QCOMPARE(groupNames(cache.resultGroups(), root),
                 left.size() >= 2 ? QList<QStringList> {left} : QList<QStringList> {});
        for (const QString& name : left)
            QCOMPARE(readAll(join(root, name)), same);
        if (left.size() >= 2)
            QCOMPARE(cache.resultGroups().groups().first()->first()->FullMD5, md5(same));
    }

    void endlessDevicesInPlaceOfTwinsAreNotRead()
    {
        // Two devices that read zeros for ever would match each other without end.
#ifndef Q_OS_LINUX
        QSKIP("Windows has no devices in its folders");
#endif
        QTemporaryDir dir;
        const QString root = dir.path();
        const QStringList names {QStringLiteral("t1.dat"), QStringLiteral("t2.dat"), QStringLiteral("t3.dat"), QStringLiteral("t4.dat")};
        for (const QString& name : names)
            QVERIFY(makeFile(join(root, name), QByteArray(5000, '\0')));

        CFileCache cache;
        cache.initDatabase();
        bool changeMade = false;
        QObject::connect(&cache, &CFileCache::stepInfo, &cache, [&](const QString& step) {
            if (step == kContentStep)
                changeMade = QFile::remove(join(root, QStringLiteral("t2.dat"))) && QFile::remove(join(root, QStringLiteral("t3.dat")))
                    && QFile::link(QStringLiteral("/dev/zero"), join(root, QStringLiteral("t2.dat")))
                    && QFile::link(QStringLiteral("/dev/full"), join(root, QStringLiteral("t3.dat")));
        }, Qt::DirectConnection);
        runSearch(cache, searchOf({root}));
        QVERIFY(changeMade);
        QCOMPARE(groupNames(cache.resultGroups(), root), (QList<QStringList> {{QStringLiteral("t1.dat"), QStringLiteral("t4.dat")}}));
    }

    // ---- Files changed while their content is being compared --------------------------------

    void changeDuringComparison_data()
    {
        QTest::addColumn<QString>("change");
        // These kinds act on the file that is being read or just take away its name; none puts
        // another entry in its place.
        for (const char* change : {"deleted", "truncated to half", "grown by a byte", "last byte rewritten"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }

    void changeDuringComparison()
    {
#ifndef Q_OS_LINUX
        QSKIP("tells the file open for the comparison by /proc/self/fd");
#else
        QFETCH(QString, change);
        QTemporaryDir dir;
        const QString root = dir.path();
        // Big enough that the comparison is still reading when the change comes;
        // sparse, so that they cost no disk and read as zeros.
        constexpr qint64 size = 256LL * 1024 * 1024;
        const QStringList names {QStringLiteral("a.img"), QStringLiteral("b.img"), QStringLiteral("c.img")};
        for (const QString& name : names)
            QVERIFY(makeSparse(join(root, name), size));
        const QString target = QFileInfo(join(root, QStringLiteral("c.img"))).canonicalFilePath();

        CFileCache cache;
        cache.initDatabase();
        std::atomic_bool comparing {false};
        std::atomic_bool searchDone {false};
        std::atomic_bool changeMade {false};
        std::atomic_bool changeFailed {false};
        QObject::connect(&cache, &CFileCache::stepInfo, &cache, [&](const QString& step) {
            if (step == kContentStep)
                comparing = true;
        }, Qt::DirectConnection);
        // Changes the file as soon as the comparison has it open.
        std::thread changer([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kBoundSeconds);
            while (!searchDone && std::chrono::steady_clock::now() < deadline) {
                if (comparing && isOpenHere(target)) {
                    if (changeFile(change, target))
                        changeMade = true;
                    else
                        changeFailed = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        runSearch(cache, searchOf({root}));
        searchDone = true;
        changer.join();
        QVERIFY(!changeFailed);
        if (!changeMade)
            qWarning("The comparison ended before the change came; only the outcome is checked");

        QCOMPARE(cache.fileCount(), 3);
        const QList<QStringList> groups = groupNames(cache.resultGroups(), root);
        // The untouched twins always group; the changed file may only be with
        // them if it still has their bytes (or, deleted while open, had them).
        QCOMPARE(groups.size(), 1);
        QVERIFY2(groups.first().mid(0, 2) == (QStringList {QStringLiteral("a.img"), QStringLiteral("b.img")}), qPrintable(groups.first().join(QStringLiteral(", "))));
        if (groups.first().contains(QStringLiteral("c.img")) && QFile::exists(target))
            QVERIFY2(sameBytes(join(root, QStringLiteral("a.img")), target), "a changed file was reported as a duplicate");
        QCOMPARE(QFileInfo(join(root, QStringLiteral("a.img"))).size(), size);
        QCOMPARE(QFileInfo(join(root, QStringLiteral("b.img"))).size(), size);
#endif
    }

    // ---- Entries that are not regular files or folders --------------------------------------

    void specialEntriesAreNeitherRecordedNorRead_data()
    {
#ifndef Q_OS_LINUX
        QSKIP("Windows has no fifos, sockets or devices in its folders, nor symbolic links that Wine makes");
#endif
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"link to the parent folder", "dangling link", "fifo", "unix socket", "link to a fifo",
                                 "link to a unix socket", "link to /dev/zero"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }

    void specialEntriesAreNeitherRecordedNorRead()
    {
#ifdef Q_OS_LINUX
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString root = dir.path();
        const QByteArray same = pattern(4500, 5);
        QVERIFY(makeFile(join(root, QStringLiteral("t1.dat")), same));
        QVERIFY(makeFile(join(root, QStringLiteral("sub/t2.dat")), same));
        // Empty twins of the same type: a special entry recorded with size 0
        // would join them and have its content read.
        QVERIFY(makeFile(join(root, QStringLiteral("e1.dat")), QByteArray()));
        QVERIFY(makeFile(join(root, QStringLiteral("sub/e2.dat")), QByteArray()));
        const QString special = join(root, QStringLiteral("sub/special.dat"));
        const QByteArray specialName = QFile::encodeName(special);
        if (kind == QStringLiteral("link to the parent folder")) {
            QCOMPARE(::symlink("..", specialName.constData()), 0);
        } else if (kind == QStringLiteral("dangling link")) {
            QVERIFY(QFile::link(join(root, QStringLiteral("missing.dat")), special));
        } else if (kind == QStringLiteral("fifo")) {
            QCOMPARE(::mkfifo(specialName.constData(), 0644), 0);
        } else if (kind == QStringLiteral("unix socket")) {
            QVERIFY(makeSocket(special));
        } else if (kind == QStringLiteral("link to a fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(join(root, QStringLiteral(".fifo"))).constData(), 0644), 0);
            QVERIFY(QFile::link(join(root, QStringLiteral(".fifo")), special));
        } else if (kind == QStringLiteral("link to a unix socket")) {
            QVERIFY(makeSocket(join(root, QStringLiteral(".socket"))));
            QVERIFY(QFile::link(join(root, QStringLiteral(".socket")), special));
        } else if (kind == QStringLiteral("link to /dev/zero")) {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), special));
        }

        CFileCache cache;
        cache.initDatabase();
        runSearch(cache, searchOf({root}));
        QCOMPARE(cache.fileCount(), 4);
        QCOMPARE(findFileNames(*cache.database(), root), (QStringList {QStringLiteral("e1.dat"), QStringLiteral("sub/e2.dat"), QStringLiteral("sub/t2.dat"), QStringLiteral("t1.dat")}));
        QCOMPARE(groupNames(cache.resultGroups(), root),
                 (QList<QStringList> {{QStringLiteral("e1.dat"), QStringLiteral("sub/e2.dat")}, {QStringLiteral("sub/t2.dat"), QStringLiteral("t1.dat")}}));
        QCOMPARE(readAll(join(root, QStringLiteral("t1.dat"))), same);
#endif
    }

    // ---- Deep and wide trees ----------------------------------------------------------------

    void treeDeeperThan200Levels()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        // Deeper than 200 levels. Each level adds the two characters "/d", 440 in all, so the path
        // stays well within the system's length limit.
        constexpr int depth = 220;
        const QByteArray same = pattern(777, 6);
        QString folder = root;
        QStringList expected {QStringLiteral("top.dat")};
        QVERIFY(makeFile(join(root, QStringLiteral("top.dat")), same));
        for (int level = 1; level <= depth; ++level) {
            folder += QStringLiteral("/d");
            // One distinct file on every level, so that a lost level shows in the count.
            QVERIFY(makeFile(join(folder, QStringLiteral("f.txt")), QByteArray("level ") + QByteArray::number(level)));
            expected << QDir(root).relativeFilePath(join(folder, QStringLiteral("f.txt")));
        }
        // Shares its content with top.dat, so the single expected group spans the whole depth of
        // the tree.
        QVERIFY(makeFile(join(folder, QStringLiteral("bottom.dat")), same));
        const QString bottom = QDir(root).relativeFilePath(join(folder, QStringLiteral("bottom.dat")));
        expected << bottom;
        expected.sort();

        CFileCache cache;
        cache.initDatabase();
        runSearch(cache, searchOf({root}));
        // 220 files named f.txt, one per level, plus top.dat and bottom.dat make 222.
        QCOMPARE(cache.fileCount(), depth + 2);
        QCOMPARE(findFileNames(*cache.database(), root), expected);
        QCOMPARE(groupNames(cache.resultGroups(), root), (QList<QStringList> {{bottom, QStringLiteral("top.dat")}}));
    }

    void folderWithFiftyThousandEntries()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
#ifdef Q_OS_WIN
        // Wine reads the whole folder for every name it makes anew: 50,000 names would take ten minutes.
        constexpr int count = 5000;
#else
        constexpr int count = 50000;
#endif
        // All of one size and type, so the content pass meets them as one huge candidate group.
        const QList<QPair<int, int>> twins {{7, count - 1}, {100, count * 3 / 5}, {count / 2, count / 2 + 1}};
        QHash<int, int> copyOf;
        for (const auto& pair : twins)
            copyOf.insert(pair.second, pair.first);
        const QByteArray folder = QFile::encodeName(root);
        for (int i = 0; i < count; ++i) {
            const QByteArray name = folder + QByteArray("/f") + QByteArray::number(i).rightJustified(5, '0') + ".txt";
            const QByteArray bytes = QByteArray("file ") + QByteArray::number(copyOf.value(i, i)).rightJustified(5, '0') + '\n';
#ifdef Q_OS_LINUX
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            const bool written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
            ::close(fd);
            QVERIFY(written);
#else
            QVERIFY(makeFile(QFile::decodeName(name), bytes));
#endif
        }
        auto nameOf = [](int i) { return QStringLiteral("f%1.txt").arg(i, 5, 10, QLatin1Char('0')); };

        CFileCache cache;
        cache.initDatabase();
        runSearch(cache, searchOf({root}));
        QCOMPARE(cache.fileCount(), count);
        QList<QStringList> expected;
        for (const auto& pair : twins)
            expected << QStringList {nameOf(pair.first), nameOf(pair.second)};
        QCOMPARE(groupNames(cache.resultGroups(), root), sorted(expected));
    }

    // ---- Low limits: the right groups or a clear failure -------------------------------------

    void lowLimitGivesTheGroupsOrAClearFailure_data()
    {
        QTest::addColumn<int>("resource");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("contents");
        QTest::addColumn<int>("minSize");
        QTest::addColumn<int>("maxSize");
        // The one failure the limit may bring; empty where the groups must come.
        QTest::addColumn<QString>("failure");
#ifndef Q_OS_LINUX
        QSKIP("Windows has no limits a process can lower on its files, processes or address space");
#else
        QTest::newRow("64 open files") << int(RLIMIT_NOFILE) << qint64(64) << 1200 << 20000 << 100000 << QString();
        QTest::newRow("12 open files") << int(RLIMIT_NOFILE) << qint64(12) << 1200 << 20000 << 100000
                                       << QStringLiteral("查找失败：可同时打开的文件数不足");
        QTest::newRow("3 processes, as an ordinary user")
            << int(RLIMIT_NPROC) << qint64(3) << 1200 << 20000 << 100000 << QString();
        QTest::newRow("150 MB of address space") << int(RLIMIT_AS) << qint64(150) * 1024 * 1024 << 23000 << 1
                                                 << 2000 << QStringLiteral("查找失败：内存不足");
#endif
    }

    void lowLimitGivesTheGroupsOrAClearFailure()
    {
#ifdef Q_OS_LINUX
        QFETCH(int, resource);
        QFETCH(qint64, limit);
        QFETCH(int, contents);
        QFETCH(int, minSize);
        QFETCH(int, maxSize);
        QFETCH(QString, failure);
        const bool asNobody = resource == RLIMIT_NPROC;
        if (!qEnvironmentVariableIsEmpty(kLimitedTree)) {
            const QString tree = qEnvironmentVariable(kLimitedTree);
            QVERIFY(saveSettings({tree}));
            // Processes count per user: nobody runs none but this one.
            if (asNobody)
                QVERIFY(becomeNobody(0777));
            const struct rlimit lowered {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            QCOMPARE(::setrlimit(resource, &lowered), 0);
            const WorkerRun run = runWorker();
            QVERIFY(run.finished);
            QFile out(qEnvironmentVariable(kLimitedOut));
            QVERIFY(out.open(QIODevice::WriteOnly));
            QVERIFY(out.write(reportOf(run, tree)) >= 0);
            return;
        }
        if (asNobody && ::geteuid() != 0)
            QSKIP("Switching to another user, whose processes alone count, needs root");
#ifdef __SANITIZE_ADDRESS__
        // The sanitizers reserve terabytes of address space for their shadow
        // memory, and their checks open files of their own.
        if (resource == RLIMIT_AS || limit < 32)
            QSKIP("The sanitizers' own runtime needs more than this limit leaves");
#endif

        // Where nobody may read it, outside this run's private working folder.
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kelvane-limits-XXXXXX"));
        QVERIFY(dir.isValid());
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        makeLimitTree(dir.path(), contents, minSize, maxSize);
        QVERIFY(saveSettings({dir.path()}));
        const QByteArray expected = reportOf(runWorker(), dir.path());
        QVERIFY(expected.startsWith("完成查找"));

        QTemporaryDir work(QDir::tempPath() + QStringLiteral("/kelvane-limits-work-XXXXXX"));
        QCOMPARE(::chmod(QFile::encodeName(work.path()).constData(), 0777), 0);
        const QString out = work.filePath(QStringLiteral("report"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(kLimitedTree), dir.path());
        env.insert(QLatin1String(kLimitedOut), out);
        env.insert(QStringLiteral("TMPDIR"), work.path());
        runChildRun(env);
        if (QTest::currentTestFailed())
            return;
        const QByteArray got = readAll(out);
        if (!failure.isEmpty() && got == failure.toUtf8())
            return;
        QCOMPARE(QString::fromUtf8(got), QString::fromUtf8(expected));
#endif
    }

    // ---- A database file or working folder the user may not write --------------------------

    void readOnlyDatabaseIsLeftAlone_data()
    {
#ifndef Q_OS_LINUX
        QSKIP("reads as another user, with the modes of Linux");
#endif
        QTest::addColumn<bool>("folderReadOnly");
        QTest::newRow("database file read-only") << false;
        QTest::newRow("working folder read-only") << true;
    }

    void readOnlyDatabaseIsLeftAlone()
    {
#ifdef Q_OS_LINUX
        QFETCH(bool, folderReadOnly);
        const QByteArray same = pattern(600, 7);
        if (!inChild()) {
            QTemporaryDir dir;
            QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
            QVERIFY(makeFile(dir.filePath(QStringLiteral("x1.dat")), same));
            QVERIFY(makeFile(dir.filePath(QStringLiteral("x2.dat")), same));
            runChildAsNobody(dir.path());
            return;
        }

        const QString root = childFixture();
        QVERIFY(saveSettings({root}));
        QByteArray before;
        if (!folderReadOnly) {
            {
                // A real database of an earlier search, so that SQLite gets as far as writing.
                SQLite::Database previous(kDbFile.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
                previous.exec("CREATE TABLE keep(x)");
                previous.exec("INSERT INTO keep VALUES('earlier search')");
            }
            QCOMPARE(::chmod(QFile::encodeName(kDbFile).constData(), 0444), 0);
            before = readAll(kDbFile);
            QVERIFY(!before.isEmpty());
        }
        const QStringList entries = workDirEntries();
        QVERIFY(becomeNobody(folderReadOnly ? 0555 : 0777));

        const WorkerRun run = runWorker();
        QVERIFY(run.finished);
        QCOMPARE(run.steps.last(), summary(2, 1, 2));
        QCOMPARE(groupNames(run, root), (QList<QStringList> {{QStringLiteral("x1.dat"), QStringLiteral("x2.dat")}}));
        if (!folderReadOnly)
            QCOMPARE(readAll(kDbFile), before);
        // No database, journal or other file appeared.
        QCOMPARE(workDirEntries(), entries);
        markChildDone();
#endif
    }

    // ---- Names the shell or a parser would trip over ---------------------------------------

    void unusualNamesAreKeptExactly()
    {
        QStringList names {
            QStringLiteral("with  two spaces.txt"),
            QStringLiteral("trailing space .txt"),
            QStringLiteral("quote's \"double\".txt"),
            QStringLiteral("$HOME $(id) `id`.txt"),
            QStringLiteral("back\\slash\\.txt"),
            QStringLiteral("new\nline.txt"),
            QStringLiteral("tab\there.txt"),
            QStringLiteral("-leading-dash.txt"),
            QStringLiteral("--"),
            QStringLiteral("percent %1 %s.txt"),
            QStringLiteral("*?[glob].txt"),
            QStringLiteral("😀.txt"),
            QStringLiteral("𝄞 clef 中文.txt"),
        };
#ifdef Q_OS_WIN
        names.erase(std::remove_if(names.begin(), names.end(), TestSupport::forbiddenOnWindows), names.end());
#endif
        QTemporaryDir dir;
        const QString one = dir.filePath(QStringLiteral("one"));
        // The second copies live in an odd folder too, which also goes through the settings file.
#ifdef Q_OS_WIN
        const QString two = dir.filePath(QStringLiteral("-two $x 'q' %PATH% 😀 end"));
#else
        const QString two = dir.filePath(QStringLiteral("-two $x \"q\" \\ 😀\nend"));
#endif
        QHash<QString, QByteArray> contents;
        for (int i = 0; i < names.size(); ++i) {
            contents.insert(names.at(i), pattern(100 + i, 10 + i));
            QVERIFY(makeFile(join(one, names.at(i)), contents.value(names.at(i))));
            QVERIFY(makeFile(join(two, names.at(i)), contents.value(names.at(i))));
        }
        QVERIFY(saveSettings({one, two}));
        CCfg loaded;
        loaded.load(QString());
        QCOMPARE(loaded.lstFindPath, (QStringList {one, two}));

        const WorkerRun run = runWorker();
        QCOMPARE(run.steps.last(), summary(2 * names.size(), names.size(), 2 * names.size()));
        QStringList reported;
        for (const QList<CFileInfo>& group : run.groups) {
            QCOMPARE(group.size(), 2);
            const QString name = group.first().FileName;
            QVERIFY2(contents.contains(name), qPrintable(name));
            QCOMPARE(group.at(1).FileName, name);
            QCOMPARE(QSet<QString>({group.at(0).FilePath, group.at(1).FilePath}), QSet<QString>({one, two}));
            for (const CFileInfo& info : group) {
                QCOMPARE(info.FullMD5, md5(contents.value(name)));
                QCOMPARE(readAll(join(info.FilePath, info.FileName)), contents.value(name));
            }
            reported << name;
        }
        reported.sort();
        QStringList expected = names;
        expected.sort();
        QCOMPARE(reported, expected);

        // The saved scan table keeps every name and folder exactly as well.
        SQLite::Database db(kDbFile.toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement query(db, FileTables::SelectFindFile);
        QSet<QString> rows;
        while (query.executeStep()) {
            CFileInfo info;
            info.readRow(query);
            rows << join(info.FilePath, info.FileName);
        }
        QSet<QString> files;
        for (const QString& name : names)
            files << join(one, name) << join(two, name);
        QCOMPARE(rows, files);
    }

    void namesThatAreNotUtf8AreStillSearched()
    {
        // Names from older systems may hold Latin-1 bytes, which are no UTF-8.
#ifndef Q_OS_LINUX
        QSKIP("Windows names are UTF-16, which every name decodes from");
#else
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        const QList<QPair<QByteArray, QByteArray>> files {
            {"/caf\xe9 1.txt", "same"}, {"/caf\xe9 2.txt", "same"},
            {"/x\xe8.txt", "one"}, {"/x\xe9.txt", "two"}, {"/d\xff/inner.txt", "three"},
        };
        // QDir cannot remove what it cannot name, so the fixture goes by its bytes.
        auto removeFixture = qScopeGuard([&root, &files] {
            for (const auto& file : files)
                ::unlink((root + file.first).constData());
            ::rmdir((root + "/d\xff").constData());
        });
        QCOMPARE(::mkdir((root + "/d\xff").constData(), 0755), 0);
        for (const auto& file : files) {
            const int fd = ::open((root + file.first).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            const bool written = ::write(fd, file.second.constData(), static_cast<size_t>(file.second.size()))
                == file.second.size();
            ::close(fd);
            QVERIFY(written);
        }

        CFileCache cache;
        cache.initDatabase();
        runSearch(cache, searchOf({dir.path()}));
        QCOMPARE(cache.fileCount(), files.size());
        const QList<CFileGroup::Group*>& groups = cache.resultGroups().groups();
        QCOMPARE(groups.size(), 1);
        if (groups.size() == 1) {
            QCOMPARE(groups.first()->size(), 2);
            QCOMPARE(groups.first()->first()->FullMD5, md5("same"));
        }
        // Whatever was recorded, no file was changed.
        for (const auto& file : files) {
            QFile raw;
            const int fd = ::open((root + file.first).constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(fd >= 0 && raw.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
            QCOMPARE(raw.readAll(), file.second);
        }
#endif
    }

    // ---- One row per directory entry -------------------------------------------------------

    void eachDirectoryEntryIsRecordedOnce_data()
    {
        QTest::addColumn<QString>("kind");
        // Expected rows are listed in the order findFileNames gives them, by character code, so
        // "B" comes before "a". The groups likewise have to be written in sorted form.
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QList<QStringList>>("groups");
        const QStringList one {QStringLiteral("a/photo.jpg")};
        QTest::newRow("bind mount") << QStringLiteral("bind mount") << one << QList<QStringList> {};
        // The same photo is reachable as a/photo.jpg and b/photo.jpg. Just the first may be
        // recorded, otherwise the file would be reported as its own duplicate.
        QTest::newRow("folder link") << QStringLiteral("folder link") << one << QList<QStringList> {};
        QTest::newRow("link to the listed folder") << QStringLiteral("link to the listed folder") << one
                                                   << QList<QStringList> {};
        // The file is already recorded under its own name, so the link adds no row.
        QTest::newRow("link to a file inside") << QStringLiteral("link to a file inside") << one
                                               << QList<QStringList> {};
        // The file below the dot folder gets no row itself, so the link is what makes it part of
        // the result, as a twin of the photo.
        QTest::newRow("link to a file under a hidden name")
            << QStringLiteral("link to a file under a hidden name")
            << QStringList {QStringLiteral("a/photo.jpg"), QStringLiteral("link.jpg")}
            << QList<QStringList> {{QStringLiteral("a/photo.jpg"), QStringLiteral("link.jpg")}};
        QTest::newRow("link to a file outside")
            << QStringLiteral("link to a file outside")
            << QStringList {QStringLiteral("a/photo.jpg"), QStringLiteral("link.jpg")}
            << QList<QStringList> {{QStringLiteral("a/photo.jpg"), QStringLiteral("link.jpg")}};
        // A file reached through a link to it and through a link to its folder is one entry.
        QTest::newRow("links to an outside file and to its folder")
            << QStringLiteral("links to an outside file and to its folder")
            << QStringList {QStringLiteral("B/dirlink/r.txt"), QStringLiteral("a/photo.jpg")} << QList<QStringList> {};
        // Same expectation as the row before, with a link name that sorts ahead of the folder
        // instead of behind it.
        QTest::newRow("link to an outside file met before the link to its folder")
            << QStringLiteral("link to an outside file met before the link to its folder")
            << QStringList {QStringLiteral("B/dirlink/r.txt"), QStringLiteral("a/photo.jpg")} << QList<QStringList> {};
        // The row name and the kind differ here; the test branches on the kind.
        QTest::newRow("link to a hidden folder's file that a visible link to the folder leads to")
            << QStringLiteral("link into a hidden folder walked through a visible link")
            << QStringList {QStringLiteral("a/photo.jpg"), QStringLiteral("vis/r.txt")} << QList<QStringList> {};
        // Both names are full directory entries of one file, so both are recorded and grouped,
        // unlike a link.
        QTest::newRow("hard link") << QStringLiteral("hard link")
                                   << QStringList {QStringLiteral("a/photo.jpg"), QStringLiteral("hard.jpg")}
                                   << QList<QStringList> {{QStringLiteral("a/photo.jpg"), QStringLiteral("hard.jpg")}};
    }

    void eachDirectoryEntryIsRecordedOnce()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, rows);
        QFETCH(QList<QStringList>, groups);
#ifndef Q_OS_LINUX
        if (kind == QLatin1String("bind mount"))
            QSKIP("Windows has no bind mounts");
        if (kind != QLatin1String("hard link"))
            QSKIP(TestSupport::kNeedsSymlinks);
#endif
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString root = dir.path();
        const QString photo = join(root, QStringLiteral("a/photo.jpg"));
        const QByteArray bytes = pattern(3000, 21);
        QVERIFY(makeFile(photo, bytes));
#ifdef Q_OS_LINUX
        bool mounted = false;
        auto unmount = qScopeGuard([&] {
            if (mounted)
                ::umount2(QFile::encodeName(join(root, QStringLiteral("b"))).constData(), MNT_DETACH);
        });
#endif
        if (kind == QLatin1String("bind mount")) {
#ifdef Q_OS_LINUX
            QVERIFY(QDir().mkdir(join(root, QStringLiteral("b"))));
            mounted = bindMount(join(root, QStringLiteral("a")), join(root, QStringLiteral("b")));
            if (!mounted && (errno == EPERM || errno == EACCES))
                QSKIP("mount is refused here");
            QVERIFY(mounted);
            QVERIFY(QFile::exists(join(root, QStringLiteral("b/photo.jpg"))));
#endif
        } else if (kind == QLatin1String("folder link")) {
            QVERIFY(QFile::link(join(root, QStringLiteral("a")), join(root, QStringLiteral("b"))));
        } else if (kind == QLatin1String("link to the listed folder")) {
            QVERIFY(QFile::link(root, join(root, QStringLiteral("a/up"))));
        } else if (kind == QLatin1String("link to a file inside")) {
            QVERIFY(QFile::link(photo, join(root, QStringLiteral("link.jpg"))));
        } else if (kind == QLatin1String("link to a file under a hidden name")) {
            const QString hidden = join(root, QStringLiteral(".hidden/photo.jpg"));
            QVERIFY(makeFile(hidden, bytes));
            QVERIFY(QFile::link(hidden, join(root, QStringLiteral("link.jpg"))));
        } else if (kind == QLatin1String("link to a file outside")) {
            const QString far = join(outside.path(), QStringLiteral("photo.jpg"));
            QVERIFY(makeFile(far, bytes));
            QVERIFY(QFile::link(far, join(root, QStringLiteral("link.jpg"))));
        } else if (kind.startsWith(QLatin1String("links to an outside file"))
                   || kind.startsWith(QLatin1String("link to an outside file met before"))) {
            const QString far = join(outside.path(), QStringLiteral("real/r.txt"));
            QVERIFY(makeFile(far, pattern(2000, 5)));
            const bool first = kind.startsWith(QLatin1String("link to an outside file met before"));
            QVERIFY(QFile::link(far, join(root, first ? QStringLiteral("0link") : QStringLiteral("flink"))));
            QVERIFY(QDir().mkpath(join(root, QStringLiteral("B"))));
            QVERIFY(QFile::link(join(outside.path(), QStringLiteral("real")), join(root, QStringLiteral("B/dirlink"))));
        } else if (kind == QLatin1String("link into a hidden folder walked through a visible link")) {
            QVERIFY(makeFile(join(root, QStringLiteral(".real/r.txt")), pattern(2000, 5)));
            QVERIFY(QFile::link(join(root, QStringLiteral(".real/r.txt")), join(root, QStringLiteral("0link"))));
            QVERIFY(QFile::link(join(root, QStringLiteral(".real")), join(root, QStringLiteral("vis"))));
        } else if (kind == QLatin1String("hard link")) {
            QVERIFY(TestSupport::makeHardLink(photo, join(root, QStringLiteral("hard.jpg"))));
        }

        CFileCache cache;
        cache.initDatabase();
        runSearch(cache, searchOf({root}));
        QCOMPARE(findFileNames(*cache.database(), root), rows);
        QCOMPARE(groupNames(cache.resultGroups(), root), groups);
        QCOMPARE(readAll(photo), bytes);
    }

    void listedFolderWithParentStepIsSearchedWhereTheSystemGoes()
    {
        // R/link/../data is R/x/data to the kernel, since R/link leads to R/x/y.
#ifdef Q_OS_WIN
        QSKIP(TestSupport::kNeedsSymlinks);
#endif
        QTemporaryDir dir;
        const QString root = dir.path();
        const QByteArray bytes = pattern(2500, 22);
        QVERIFY(makeFile(join(root, QStringLiteral("x/data/f.dat")), bytes));
        QVERIFY(QDir().mkpath(join(root, QStringLiteral("x/y"))));
        // What cleaning the text would search instead.
        QVERIFY(makeFile(join(root, QStringLiteral("data/g.dat")), bytes));
        QVERIFY(QFile::link(join(root, QStringLiteral("x/y")), join(root, QStringLiteral("link"))));
        const QString real = QFileInfo(join(root, QStringLiteral("x/data"))).canonicalFilePath();

        CFileCache cache;
        cache.initDatabase();
        runSearch(cache, searchOf({join(root, QStringLiteral("link/../data")), real}));
        QCOMPARE(cache.fileCount(), 1);
        SQLite::Statement query(*cache.database(), FileTables::SelectFindFile);
        QVERIFY(query.executeStep());
        CFileInfo row;
        row.readRow(query);
        QCOMPARE(row.FilePath, real);
        QCOMPARE(row.FileName, QStringLiteral("f.dat"));
        QVERIFY(cache.resultGroups().groups().isEmpty());
        QCOMPARE(readAll(join(real, QStringLiteral("f.dat"))), bytes);
    }

    void listedFolderLosesTrailingAndDoubledSeparators_data()
    {
        // {root} is a placeholder, because the temporary folder does not exist yet when the rows
        // are made; the test fills it in.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("folder");
        QTest::newRow("trailing separator") << QStringLiteral("{root}/") << QStringLiteral("{root}");
        QTest::newRow("doubled separators") << QStringLiteral("{root}//x//y//") << QStringLiteral("{root}/x/y");
        QTest::newRow("the working folder") << QStringLiteral("./") << QStringLiteral("{root}");
        QTest::newRow("a relative path") << QStringLiteral("x//y//") << QStringLiteral("{root}/x/y");
    }

    void listedFolderLosesTrailingAndDoubledSeparators()
    {
        QFETCH(QString, typed);
        QFETCH(QString, folder);
        QTemporaryDir dir;
        // The working folder is reported by its resolved path, so the relative rows can be
        // compared only with a canonical root.
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        const QByteArray bytes = pattern(2500, 23);
        QVERIFY(makeFile(join(root, QStringLiteral("x/y/f.dat")), bytes));
        QVERIFY(makeFile(join(root, QStringLiteral("x/y/g.dat")), bytes));
        const QString previous = QDir::currentPath();
        // Declared after dir, so the old working folder is restored before the temporary one is
        // deleted.
        auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
        QVERIFY(QDir::setCurrent(root));
        typed.replace(QLatin1String("{root}"), root);
        folder.replace(QLatin1String("{root}"), root);
        // Both files lie in x/y. A row that lists the root has that part added, while
        // "{root}//x//y//" already expects it and stays as it is.
        const QString expected = folder.endsWith(QLatin1String("/x/y")) ? folder : folder + QStringLiteral("/x/y");

        CFileCache cache;
        cache.initDatabase();
        runSearch(cache, searchOf({typed}));
        // Makes sure there is a group before first() is called on the list.
        QCOMPARE(cache.resultGroups().groups().size(), 1);
        for (const CFileInfo* info : *cache.resultGroups().groups().first())
            QCOMPARE(info->FilePath, expected);
        SQLite::Statement query(*cache.database(), FileTables::SelectFindFile);
        while (query.executeStep()) {
            CFileInfo row;
            row.readRow(query);
            QCOMPARE(row.FilePath, expected);
        }
    }

    // ---- The filter leaves out what it names ---------------------------------------------

    void filterLeavesOutWhatItNames_data()
    {
        QTest::addColumn<qint64>("minSize");
        QTest::addColumn<QStringList>("exclude");
        QTest::addColumn<QStringList>("include");
        QTest::addColumn<QStringList>("rows");
        // The link leads to a file the walk records, so it is not a row of its own.
        const QStringList all {QStringLiteral("README"), QStringLiteral("big.jpg"), QStringLiteral("cache/c.jpg"),
                               QStringLiteral("keep/Cache.tmp"), QStringLiteral("keep/d.PNG"), QStringLiteral("small.jpg")};
        QTest::newRow("no filter") << qint64(0) << QStringList() << QStringList() << all;
        // Of the six files just small.jpg, with 100 bytes, lies below 2048.
        QTest::newRow("smaller than 2 KB") << qint64(2048) << QStringList() << QStringList()
                                           << QStringList {QStringLiteral("README"), QStringLiteral("big.jpg"),
                                                           QStringLiteral("cache/c.jpg"), QStringLiteral("keep/Cache.tmp"),
                                                           QStringLiteral("keep/d.PNG")};
        // The folder is not entered; the file of that name anywhere else is left out too.
        QTest::newRow("names, any case") << qint64(0) << QStringList {QStringLiteral("cache*")} << QStringList()
                                         << QStringList {QStringLiteral("README"), QStringLiteral("big.jpg"),
                                                         QStringLiteral("keep/d.PNG"), QStringLiteral("link.jpg"),
                                                         QStringLiteral("small.jpg")};
        // The entry is given in lower case and without a dot, yet d.PNG matches. README has no
        // suffix and drops out.
        QTest::newRow("only some types") << qint64(0) << QStringList() << QStringList {QStringLiteral("png")}
                                         << QStringList {QStringLiteral("keep/d.PNG")};
        // The link's own name passes while the file it leads to is left out: the link stands for it.
        QTest::newRow("a link to a file left out") << qint64(0) << QStringList {QStringLiteral("*.tmp")} << QStringList()
                                                   << QStringList {QStringLiteral("README"), QStringLiteral("big.jpg"),
                                                                   QStringLiteral("cache/c.jpg"), QStringLiteral("keep/d.PNG"),
                                                                   QStringLiteral("link.jpg"), QStringLiteral("small.jpg")};
    }

    void filterLeavesOutWhatItNames()
    {
        QFETCH(qint64, minSize);
        QFETCH(QStringList, exclude);
        QFETCH(QStringList, include);
        QFETCH(QStringList, rows);
#ifdef Q_OS_WIN
        if (rows.contains(QStringLiteral("link.jpg")))
            QSKIP(TestSupport::kNeedsSymlinks);
#endif
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(makeFile(join(root, QStringLiteral("README")), pattern(3000, 1)));
        QVERIFY(makeFile(join(root, QStringLiteral("big.jpg")), pattern(3000, 2)));
        QVERIFY(makeFile(join(root, QStringLiteral("small.jpg")), pattern(100, 3)));
        QVERIFY(makeFile(join(root, QStringLiteral("cache/c.jpg")), pattern(3000, 4)));
        QVERIFY(makeFile(join(root, QStringLiteral("keep/Cache.tmp")), pattern(3000, 5)));
        QVERIFY(makeFile(join(root, QStringLiteral("keep/d.PNG")), pattern(3000, 6)));
#ifdef Q_OS_LINUX
        // A link met before the file it leads to.
        QVERIFY(QFile::link(join(root, QStringLiteral("keep/Cache.tmp")), join(root, QStringLiteral("link.jpg"))));
#endif

        SearchFilter filter;
        filter.iMinSize = minSize;
        filter.lstExclude = exclude;
        filter.lstInclude = include;
        CFileCache cache;
        cache.setFilter(filter);
        cache.initDatabase();
        runSearch(cache, searchOf({root}));
        QCOMPARE(findFileNames(*cache.database(), root), rows);
        QCOMPARE(cache.fileCount(), rows.size());
    }

    // ---- Only byte-identical files share a group ------------------------------------------

    void equalDigestsOfDifferentBytesStayApart_data()
    {
        QTest::addColumn<int>("maxOpenFiles");
        QTest::addColumn<QList<QByteArray>>("contents");
        QTest::addColumn<QList<QList<int>>>("classes");
        // Positions 0 and 2 hold one content, 1 and 3 the other, so the expected classes are {0,
        // 2} and {1, 3}. Digests alone would give a single class of four.
        const QList<QByteArray> pairs {kCollisionA, kCollisionB, kCollisionA, kCollisionB};
        // Equal size and equal digest but no equal bytes: nothing may survive.
        const QList<QByteArray> oneEach {kCollisionA, kCollisionB};
        // The file without a twin comes first, so a comparison against just the first file would
        // miss the pair {1, 2}.
        const QList<QByteArray> oneTwin {kCollisionB, kCollisionA, kCollisionA};
        // The high limit leaves room for a whole group to be open together, the limit of 1 does
        // not. Both ways must give the same classes, which makes six rows.
        for (int maxOpen : {1 << 20, 1}) {
            const char* how = maxOpen == 1 ? "one at a time" : "side by side";
            QTest::newRow(qPrintable(QStringLiteral("two pairs, %1").arg(QLatin1String(how))))
                << maxOpen << pairs << QList<QList<int>> {{0, 2}, {1, 3}};
            QTest::newRow(qPrintable(QStringLiteral("one of each, %1").arg(QLatin1String(how))))
                << maxOpen << oneEach << QList<QList<int>> {};
            QTest::newRow(qPrintable(QStringLiteral("one twin pair, %1").arg(QLatin1String(how))))
                << maxOpen << oneTwin << QList<QList<int>> {{1, 2}};
        }
    }

    // Drives CFileHash directly, without a scan, and rebuilds the classes from its survivors.
    void equalDigestsOfDifferentBytesStayApart()
    {
        QFETCH(int, maxOpenFiles);
        QFETCH(QList<QByteArray>, contents);
        QFETCH(QList<QList<int>>, classes);
        QCOMPARE(md5(kCollisionA), kCollisionMd5);
        QCOMPARE(md5(kCollisionB), kCollisionMd5);
        QTemporaryDir dir;
        QList<CFileInfo*> group;
        // The list owns its records; the guard frees them even when a check ends the test early.
        auto release = qScopeGuard([&group] { qDeleteAll(group); });
        for (int i = 0; i < contents.size(); ++i) {
            auto* info = new CFileInfo;
            info->FilePath = dir.path();
            // The index is part of the name and is read back from its second character below,
            // which works for up to ten files.
            info->FileName = QStringLiteral("f%1.bin").arg(i);
            info->FileSize = contents.at(i).size();
            QVERIFY(makeFile(join(dir.path(), info->FileName), contents.at(i)));
            group.append(info);
        }
        CFileHash hash;
        hash.setMaxOpenFiles(maxOpenFiles);
        std::vector<CFileHash::Row> rows;
        // Rows are added in the order of the list, so a survivor's row number can be used as an
        // index into it.
        for (const CFileInfo* info : qAsConst(group))
            rows.push_back({info->pathBytes(), info->FileSize, {}, {}, false});
        hash.compute(std::move(rows));

        // Survivors with one class number have one content; different numbers, different contents.
        QMap<int, QList<int>> byClass;
        for (const CFileHash::Survivor& survivor : hash.survivors()) {
            QCOMPARE(QString::fromLatin1(survivor.fullMd5), kCollisionMd5);
            // Row 2 has the name f2.bin, and its second character gives 2. Order within a class is
            // not sorted afterwards, so it has to follow the rows.
            byClass[survivor.contentClass].append(group.at(survivor.row)->FileName.mid(1, 1).toInt());
        }
        QList<QList<int>> found = byClass.values();
        // Class numbers themselves are not prescribed, so the classes are put in order before the
        // comparison.
        std::sort(found.begin(), found.end());
        QCOMPARE(found, classes);
        for (int i = 0; i < contents.size(); ++i)
            QCOMPARE(readAll(join(dir.path(), group.at(i)->FileName)), contents.at(i));
    }

    void collidingContentsAreReportedAsSeparateGroups()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(makeFile(join(root, QStringLiteral("a1.bin")), kCollisionA));
        QVERIFY(makeFile(join(root, QStringLiteral("b1.bin")), kCollisionB));
        QVERIFY(makeFile(join(root, QStringLiteral("a2.bin")), kCollisionA));
        QVERIFY(makeFile(join(root, QStringLiteral("b2.bin")), kCollisionB));
        QVERIFY(saveSettings({root}));

        const WorkerRun run = runWorker();
        // Four files, two groups, four files in them: equal digests must not merge the pairs.
        QCOMPARE(run.steps.last(), summary(4, 2, 4));
        // In the merged run's place, in the order of each class's first row.
        QCOMPARE(run.groups.size(), 2);
        // Looks at the order of emission, which groupNames sorts away in the next check.
        QCOMPARE(run.groups.at(0).at(0).FileName, QStringLiteral("a1.bin"));
        QCOMPARE(groupNames(run, root), (QList<QStringList> {{QStringLiteral("a1.bin"), QStringLiteral("a2.bin")},
                                                             {QStringLiteral("b1.bin"), QStringLiteral("b2.bin")}}));
        for (const QList<CFileInfo>& group : run.groups) {
            QCOMPARE(group.first().FullMD5, kCollisionMd5);
            // Both members of a group are read again, since the digest alone is the same for all
            // four files.
            QCOMPARE(readAll(join(root, group.at(0).FileName)), readAll(join(root, group.at(1).FileName)));
        }
    }

    // ---- Files that do not end where their size says --------------------------------------

    void filesLongerThanTheirSizeAreDropped_data()
    {
#ifndef Q_OS_LINUX
        QSKIP("needs /proc");
#endif
        QTest::addColumn<QString>("target");
        // Both report size 0 and yield bytes; pagemap yields them for minutes.
        QTest::newRow("endless file of size 0") << QStringLiteral("/proc/self/pagemap");
        QTest::newRow("file of size 0 that yields bytes") << QStringLiteral("/proc/self/status");
    }

    // Two links to such a file and two empty files share suffix and reported size, so they start
    // as candidates for one group. The links must drop out because they deliver more than 0 bytes,
    // and the search must end in time.
    void filesLongerThanTheirSizeAreDropped()
    {
        QFETCH(QString, target);
        // Access depends on the system and the user, so the row is skipped rather than failed.
        if (!QFileInfo(target).isReadable())
            QSKIP("The file cannot be read here");
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(QFile::link(target, join(root, QStringLiteral("p1.dat"))));
        QVERIFY(QFile::link(target, join(root, QStringLiteral("p2.dat"))));
        QVERIFY(makeFile(join(root, QStringLiteral("e1.dat")), QByteArray()));
        QVERIFY(makeFile(join(root, QStringLiteral("e2.dat")), QByteArray()));

        CFileCache cache;
        cache.initDatabase();
        runSearch(cache, searchOf({root}));
        // The linked files are recorded by the scan; it is the comparison that drops them.
        QCOMPARE(cache.fileCount(), 4);
        QCOMPARE(groupNames(cache.resultGroups(), root),
                 (QList<QStringList> {{QStringLiteral("e1.dat"), QStringLiteral("e2.dat")}}));
        QCOMPARE(cache.resultGroups().groups().first()->first()->FullMD5, md5(QByteArray()));
    }

    // ---- What ./kelvane.db may already be ------------------------------------------------

    void databaseCopyReplacesOnlyItsOwnFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("earlier copy") << "earlier" << true;
        QTest::newRow("hard link to another program's database") << "hard link" << false;
        QTest::newRow("link to another program's database") << "link" << false;
        QTest::newRow("dangling link") << "dangling" << false;
        QTest::newRow("not a database") << "text" << false;
        QTest::newRow("a folder") << "folder" << false;
        QTest::newRow("locked by another connection") << "locked" << false;
    }

    void databaseCopyReplacesOnlyItsOwnFile()
    {
        QFETCH(QString, kind);
        QFETCH(bool, replaced);
#ifdef Q_OS_WIN
        if (kind == QStringLiteral("link") || kind == QStringLiteral("dangling"))
            QSKIP(TestSupport::kNeedsSymlinks);
#endif
        auto removeFolder = qScopeGuard([] { QDir().rmdir(kDbFile); });
        QTemporaryDir elsewhere;
        const QString other = join(elsewhere.path(), QStringLiteral("important.db"));
        if (kind == QStringLiteral("hard link") || kind == QStringLiteral("link")) {
            SQLite::Database db(other.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            db.exec("CREATE TABLE accounts(name, balance)");
            db.exec("INSERT INTO accounts VALUES('someone', 100)");
        }
        const QByteArray otherBefore = readAll(other);

        std::unique_ptr<SQLite::Database> holder;
        if (kind == QStringLiteral("earlier")) {
            SQLite::Database db(kDbFile.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            db.exec("CREATE TABLE keep(x)");
        } else if (kind == QStringLiteral("hard link")) {
#ifdef Q_OS_LINUX
            if (::link(QFile::encodeName(other).constData(), QFile::encodeName(kDbFile).constData()) != 0)
                QSKIP(qPrintable(QStringLiteral("no hard link here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))));
#else
            if (!TestSupport::makeHardLink(other, kDbFile))
                QSKIP("no hard link here");
#endif
        } else if (kind == QStringLiteral("link") || kind == QStringLiteral("dangling")) {
            QVERIFY(QFile::link(other, kDbFile));
        } else if (kind == QStringLiteral("text")) {
            QVERIFY(makeFile(kDbFile, "this is not a database, keep me\n"));
        } else if (kind == QStringLiteral("folder")) {
            QVERIFY(QDir().mkdir(kDbFile));
        } else {
            holder = std::make_unique<SQLite::Database>(kDbFile.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            holder->exec("CREATE TABLE keep(x)");
            holder->exec("INSERT INTO keep VALUES(1)");
            holder->exec("BEGIN EXCLUSIVE");
            holder->exec("INSERT INTO keep VALUES(2)");
        }
        const QByteArray before = readAll(kDbFile);

        QTemporaryDir dir;
        QVERIFY(makeFile(join(dir.path(), QStringLiteral("x1.dat")), "twin"));
        QVERIFY(makeFile(join(dir.path(), QStringLiteral("x2.dat")), "twin"));
        QVERIFY(saveSettings({dir.path()}));
        const WorkerRun run = runWorker();
        QVERIFY(run.finished);
        QCOMPARE(run.steps.last(), summary(2, 1, 2));

        if (replaced) {
            SQLite::Database saved(kDbFile.toStdString(), SQLite::OPEN_READONLY);
            QCOMPARE(findFileNames(saved, dir.path()), (QStringList {QStringLiteral("x1.dat"), QStringLiteral("x2.dat")}));
            QVERIFY(!saved.tableExists("keep"));
            return;
        }
        QCOMPARE(readAll(other), otherBefore);
        QCOMPARE(QFile::exists(other), kind == QStringLiteral("hard link") || kind == QStringLiteral("link"));
        if (kind == QStringLiteral("folder")) {
            QVERIFY(QFileInfo(kDbFile).isDir());
        } else if (kind == QStringLiteral("link") || kind == QStringLiteral("dangling")) {
            QVERIFY(QFileInfo(kDbFile).isSymLink());
            QCOMPARE(QFileInfo(kDbFile).symLinkTarget(), other);
        } else {
            QCOMPARE(readAll(kDbFile), before);
        }
        if (kind == QStringLiteral("hard link")) {
            // Still one file under two names.
            FileStamp saved;
            FileStamp elsewhereStamp;
            QVERIFY(FileIdentity::statRegular(kDbFile, &saved) && FileIdentity::statRegular(other, &elsewhereStamp));
            QCOMPARE(saved.index, elsewhereStamp.index);
        }
        if (holder) {
            holder->exec("COMMIT");
            QCOMPARE(holder->execAndGet("SELECT COUNT(*) FROM keep").getInt(), 2);
        }
    }

    // ---- Raw stamps beside the records ----------------------------------------------------

    void reportedRecordsCarryTheScannedStamps()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString root = dir.path();
        const QByteArray bytes = pattern(1000, 23);
        QVERIFY(makeFile(join(root, QStringLiteral("r1.dat")), bytes));
        QVERIFY(makeFile(join(root, QStringLiteral("r2.dat")), bytes));
        const QString far = join(outside.path(), QStringLiteral("far.dat"));
        QVERIFY(makeFile(far, bytes));
#ifdef Q_OS_WIN
        // Windows keeps times in steps of 100 ns, and Wine makes no links:
        // the third record is a file of its own there.
        constexpr qint32 fineNsec = 123456700;
        QVERIFY(makeFile(join(root, QStringLiteral("r3.dat")), bytes));
        QVERIFY(TestSupport::setWriteTime(join(root, QStringLiteral("r1.dat")), 0, 0));
        QVERIFY(TestSupport::setWriteTime(join(root, QStringLiteral("r2.dat")), 1600000000, fineNsec));
        QVERIFY(makeFile(join(root, QStringLiteral("r4.dat")), bytes));
        QVERIFY(TestSupport::setWriteTime(join(root, QStringLiteral("r4.dat")), 10413792000LL, 999999900));
        constexpr qint32 lateNsec = 999999900;
#else
        constexpr qint32 fineNsec = 123456789;
        constexpr qint32 lateNsec = 999999999;
        QVERIFY(QFile::link(far, join(root, QStringLiteral("r3.dat"))));
        // A time of exactly 0 and one with nanoseconds: both kept raw, the first without text.
        const timespec zero[2] = {{0, 0}, {0, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(join(root, QStringLiteral("r1.dat"))).constData(), zero, 0), 0);
        const timespec fine[2] = {{1600000000, 123456789}, {1600000000, 123456789}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(join(root, QStringLiteral("r2.dat"))).constData(), fine, 0), 0);
        // Past 2262, where one count of nanoseconds overflows.
        QVERIFY(makeFile(join(root, QStringLiteral("r4.dat")), bytes));
        const timespec late[2] = {{UTIME_OMIT, UTIME_OMIT}, {static_cast<time_t>(10413792000LL), 999999999}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(join(root, QStringLiteral("r4.dat"))).constData(), late, 0), 0);
#endif
        QVERIFY(saveSettings({root}));

        FindWorker worker;
        QList<CFileInfo*> records;
        QObject::connect(&worker, &FindWorker::resultItem, [&records](CFileInfo* info) { records << info; });
        worker.doWork();
        QCOMPARE(records.size(), 4);
        for (const CFileInfo* info : qAsConst(records)) {
            FileStamp now;
            QVERIFY(FileIdentity::statRegular(join(info->FilePath, info->FileName), &now));
            QVERIFY(info->Stamp.isValid());
            QVERIFY(info->Stamp.sameState(now));
            QCOMPARE(info->Stamp.device, now.device);
            QCOMPARE(info->Stamp.index, now.index);
            if (info->FileName == QLatin1String("r1.dat")) {
                QCOMPARE(info->Stamp.mtimeSec, Q_INT64_C(0));
                QCOMPARE(info->Stamp.mtimeNsec, 0);
                QCOMPARE(info->LastWriteTime, QString());
            } else if (info->FileName == QLatin1String("r4.dat") && now.mtimeSec == Q_INT64_C(10413792000)) {
                QCOMPARE(info->Stamp.mtimeNsec, lateNsec);
            } else if (info->FileName == QLatin1String("r2.dat")) {
                QCOMPARE(info->Stamp.mtimeSec, Q_INT64_C(1600000000));
                QCOMPARE(info->Stamp.mtimeNsec, fineNsec);
                QCOMPARE(info->LastWriteTime, QStringLiteral("2020-09-13 20:26:40"));
            }
        }
        QCOMPARE(readAll(far), bytes);
    }

    // ---- Stop and progress ----------------------------------------------------------------

    void searchStoppedWhileComparingReportsNothing()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        // Sparse twins big enough that the comparison is still reading when the stop comes.
        constexpr qint64 size = 4LL * 1024 * 1024 * 1024;
        for (const char* name : {"a.img", "b.img", "c.img"})
            QVERIFY(makeSparse(join(root, QLatin1String(name)), size));
        QVERIFY(saveSettings({root}));
        const QByteArray before = writePreviousDatabase();

        FindWorker worker;
        StoppedRun spies(worker);
        std::atomic_bool done {false};
        std::atomic_bool stoppedWhileComparing {false};
        std::thread stopper([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kBoundSeconds);
            while (!done && std::chrono::steady_clock::now() < deadline) {
                // Called while doWork is busy on another thread, which is how progress and
                // requestStop are used here.
                const FindProgress progress = worker.progress();
                if (progress.comparing && progress.bytesCompared > 0) {
                    // Taken from the same snapshot and noted before the stop is asked for. It
                    // shows that bytes were left to compare at that time.
                    stoppedWhileComparing = progress.bytesCompared < progress.bytesToCompare;
                    worker.requestStop();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        worker.doWork();
        // Ends the watcher if it never saw the comparison begin; without it the join would last
        // until the deadline.
        done = true;
        stopper.join();

        // A comparison that finished too early fails here, instead of passing as a stop that was
        // never tried.
        QVERIFY(stoppedWhileComparing);
        spies.verifyNothingReported();
        QCOMPARE(readAll(kDbFile), before);
        QCOMPARE(QFileInfo(join(root, QStringLiteral("a.img"))).size(), size);
    }

    void searchStoppedAtAnyStepReportsNothing_data()
    {
        QTest::addColumn<QString>("step");
        // Must equal the emitted step text. If it does not, no stop is requested and the reported
        // groups fail the check.
        QTest::newRow("scan") << QStringLiteral("开始查找文件...");
        QTest::newRow("grouping") << QStringLiteral("开始比较文件元信息...");
        QTest::newRow("comparison") << kContentStep;
    }

    // Fifty files share ten contents, five files to each, so an unstopped search would have groups
    // to report.
    void searchStoppedAtAnyStepReportsNothing()
    {
        QFETCH(QString, step);
        QTemporaryDir dir;
        for (int i = 0; i < 50; ++i)
            QVERIFY(makeFile(join(dir.path(), QStringLiteral("f%1.dat").arg(i)), pattern(100, i % 10)));
        QVERIFY(saveSettings({dir.path()}));
        const QByteArray before = writePreviousDatabase();

        FindWorker worker;
        StoppedRun spies(worker);
        // Called during the emission, so the stop request is in place before the announced step
        // goes on.
        QObject::connect(&worker, &FindWorker::stepInfo, &worker, [&worker, &step](const QString& text) {
            if (text == step)
                worker.requestStop();
        }, Qt::DirectConnection);
        worker.doWork();
        spies.verifyNothingReported();
        QCOMPARE(readAll(kDbFile), before);
        QCOMPARE(readAll(join(dir.path(), QStringLiteral("f0.dat"))), pattern(100, 0));
    }

    // Follows the counters from before the search to its end, with candidates that differ as well
    // as ones that match.
    void progressAddsUpAtTheEnd()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(makeFile(join(root, QStringLiteral("a1.dat")), pattern(70000, 24)));
        QVERIFY(makeFile(join(root, QStringLiteral("a2.dat")), pattern(70000, 24)));
        QVERIFY(makeFile(join(root, QStringLiteral("b1.dat")), pattern(70000, 25)));
        QVERIFY(makeFile(join(root, QStringLiteral("c1.dat")), pattern(500, 26)));
        QVERIFY(makeFile(join(root, QStringLiteral("c2.dat")), pattern(500, 27)));
        QVERIFY(makeFile(join(root, QStringLiteral("lone.txt")), pattern(10, 28)));

        CFileCache cache;
        cache.initDatabase();
        QCOMPARE(cache.progress().filesFound, Q_INT64_C(0));
        QVERIFY(!cache.progress().comparing);
        runSearch(cache, searchOf({root}));
        const FindProgress progress = cache.progress();
        QCOMPARE(progress.filesFound, Q_INT64_C(6));
        QVERIFY(progress.comparing);
        // lone.txt shares neither size nor suffix with another file, so it is found but not
        // compared.
        QCOMPARE(progress.filesToCompare, Q_INT64_C(5));
        QCOMPARE(progress.filesCompared, Q_INT64_C(5));
        // Three files of 70000 bytes and two of 500 make 211000.
        QCOMPARE(progress.bytesToCompare, Q_INT64_C(3 * 70000 + 2 * 500));
        // b1, c1 and c2 have no twin, yet their full sizes are counted as done, so the two totals
        // meet whatever the outcome.
        QCOMPARE(progress.bytesCompared, progress.bytesToCompare);
    }
};

// The class is declared in this source file, so the generated meta-object code is included below
// it; without that the slots could not be found or linked.
KELVANE_TEST_MAIN(QCoreApplication, TestFaultsSearch)
#include "tst_faults_search.moc"
