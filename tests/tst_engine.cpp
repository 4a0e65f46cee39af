/*
 * Exercises the duplicate-file search from end to end and in parts: walking folders, recording
 * rows in a SQLite table, reading small files ahead, and grouping rows by the chosen criteria.
 * Most search tests build a small tree in a temporary folder, call initDatabase and then runFind
 * on a CFileCache, and read back either the FindFile rows or the result groups. Others drive one
 * building block directly, such as the folder queue, the stamp table, the row writer, the thread
 * pool or the open-file budget. Tests that depend on process-wide state, such as the system locale
 * or a lowered hard limit, start this same executable again as a child and judge it by its exit
 * code.
 */
#include <algorithm>
#include <atomic>

#include <QProcess>
#include <QScopeGuard>
#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "engine/content/BlockReader.h"
#include "engine/CFileCache.h"
#include "engine/scan/DirLister.h"
#include "engine/scan/FileStampTable.h"
#include "engine/db/FindFileWriter.h"
#include "engine/scan/FolderQueue.h"
#include "engine/sys/OpenFileLimit.h"
#include "engine/sys/WorkerPool.h"
#include "engine/db/WorkingDb.h"
#include "engine/CFileInfo.h"
#include "TestSupport.h"

using TestSupport::makeFile;
#ifdef Q_OS_LINUX
using TestSupport::dropFromPageCache;
using TestSupport::inPageCache;
#endif
using TestSupport::pattern;

namespace {
// Sets all eight comparison flags from the column names, so a column left out is switched off
// rather than left at its default. Tests that want the default criteria build a CCfg themselves
// instead. Names are matched exactly, and an unknown one is ignored. With no folders given,
// runFind has nothing to walk and works on the rows already in the table.
CCfg criteria(const QStringList& columns, const QStringList& folders = {})
{
    CCfg cfg;
    cfg.bFileTypeIsSame = columns.contains(QLatin1String("FileType"));
    cfg.bFileNameIsSame = columns.contains(QLatin1String("FileName"));
    cfg.bFileSizeIsSame = columns.contains(QLatin1String("FileSize"));
    cfg.bCreationTimeIsSame = columns.contains(QLatin1String("CreationTime"));
    cfg.bLastAccessTimeIsSame = columns.contains(QLatin1String("LastAccessTime"));
    cfg.bLastWriteTimeIsSame = columns.contains(QLatin1String("LastWriteTime"));
    cfg.bPartContentIsSame = columns.contains(QLatin1String("PartMD5"));
    cfg.bFullContentIsSame = columns.contains(QLatin1String("FullMD5"));
    cfg.lstFindPath = folders;
    return cfg;
}

// Each group as "folder/name" entries relative to root, in reported order.
QList<QStringList> groupNames(const CFileCache& cache, const QString& root)
{
    // The order of groups and of members is kept as the cache reports it. Callers that don't care
    // about the order inside a group sort the inner lists themselves.
    QList<QStringList> result;
    for (const CFileGroup::Group* group : cache.resultGroups().groups()) {
        QStringList names;
        for (const CFileInfo* info : *group) {
            QString path = info->FilePath + QLatin1Char('/') + info->FileName;
            names << QDir(root).relativeFilePath(path);
        }
        result << names;
    }
    return result;
}

// Reads the recorded rows straight from the table, so a test can check what the scan stored apart
// from how it was grouped. The scan test relies on the order these rows come back in.
QList<CFileInfo> findFileRows(const CFileCache& cache)
{
    QList<CFileInfo> rows;
    SQLite::Statement query(*cache.database(), FileTables::SelectFindFile);
    while (query.executeStep()) {
        CFileInfo info;
        info.readRow(query);
        rows << info;
    }
    return rows;
}

// Builds a record for a file that need not exist on disk. The two digest fields are not set, which
// the "part digest never splits" case depends on.
CFileInfo row(const QString& name, qint64 size, const QString& type, const QString& created,
              const QString& accessed, const QString& written)
{
    CFileInfo info;
    info.FilePath = QStringLiteral("/r");
    info.FileName = name;
    info.FileSize = size;
    info.FileType = type;
    info.CreationTime = created;
    info.LastAccessTime = accessed;
    info.LastWriteTime = written;
    return info;
}

#ifdef Q_OS_LINUX
// Sets both limits at once. A process without privileges can lower its hard limit but not raise it
// again, so a caller that lowers it should be a process that is about to end. Returns false when
// the kernel refuses.
bool setOpenFileLimit(rlim_t soft, rlim_t hard)
{
    rlimit limit {soft, hard};
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}
#endif
}

// Qt Test runs each private slot as a test, and a slot named like a test with _data added supplies
// that test's rows. The pairs are matched by name, and the child runs pass a test's name on the
// command line, so renaming a slot means changing its partner and, where the name is spelled out,
// the child's arguments.
class TestEngine : public QObject
{
    Q_OBJECT

private slots:
    // Checks which files the walk records, in what order, and with which type text. Of the nine
    // files made, three are hidden or lie in a hidden folder, which leaves six.
    void scanIsDepthFirstInCaseInsensitiveOrder()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        for (const char* name : {"c.txt", "a.txt", "B/y.jpg", "B/x.JPG", "README", "archive.tar.gz",
                                 ".hidden.txt", ".hdir/z.txt", "B/.h/q.txt"})
            QVERIFY(makeFile(root + QLatin1Char('/') + QLatin1String(name), "x"));

        CFileCache cache;
        cache.initDatabase();
        cache.runFind(criteria({QStringLiteral("FileName")}, {root}));
        QCOMPARE(cache.fileCount(), 6);
        QStringList seen;
        QStringList types;
        for (const CFileInfo& info : findFileRows(cache)) {
            seen << QDir(root).relativeFilePath(info.FilePath + QLatin1Char('/') + info.FileName);
            types << info.FileType;
            // The rest of the code joins folder and name with a slash of its own, so a stored
            // folder that ended in one would give a doubled slash.
            QVERIFY(!info.FilePath.endsWith(QLatin1Char('/')));
            // With the name as the sole criterion no digest is needed, so both must still be empty
            // after the run.
            QVERIFY(info.FullMD5.isEmpty() && info.PartMD5.isEmpty());
            QVERIFY(!info.LastWriteTime.isEmpty());
        }
        // Folders are sorted among the files, not before or after them: B comes between
        // archive.tar.gz and c.txt, and its own files are listed at that place. Within B, x.JPG
        // precedes y.jpg because case does not count.
        QCOMPARE(seen, (QStringList {QStringLiteral("a.txt"), QStringLiteral("archive.tar.gz"), QStringLiteral("B/x.JPG"), QStringLiteral("B/y.jpg"), QStringLiteral("c.txt"), QStringLiteral("README")}));
        // The type is the text after the last dot with its case kept, so archive.tar.gz gives gz
        // and x.JPG gives JPG. README has no dot and gives an empty type.
        QCOMPARE(types, (QStringList {QStringLiteral("txt"), QStringLiteral("gz"), QStringLiteral("JPG"), QStringLiteral("jpg"), QStringLiteral("txt"), QStringLiteral("")}));
    }

    // Picks times where conversions tend to go wrong: negative seconds, a leap day in a century
    // year, the last second of a day, and the first second that no longer fits in a signed 32-bit
    // count when read as UTC (2^31 seconds after the epoch).
    void timeTextsMatchLocalTime_data()
    {
        QTest::addColumn<QDateTime>("written");
        QTest::newRow("before 1970") << QDateTime(QDate(1969, 7, 20), QTime(20, 17, 40));
        QTest::newRow("leap day") << QDateTime(QDate(2000, 2, 29), QTime(12, 0, 0));
        QTest::newRow("end of a day") << QDateTime(QDate(2024, 6, 30), QTime(23, 59, 59));
        QTest::newRow("past 32-bit seconds") << QDateTime(QDate(2038, 1, 19), QTime(3, 14, 8));
    }

    void timeTextsMatchLocalTime()
    {
        QFETCH(QDateTime, written);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.txt"));
        QVERIFY(makeFile(path, "x"));
        // The time is set before the scan, so the text expected below is known in advance and
        // doesn't come from the code under test.
        QVERIFY(TestSupport::setMTime(path, written));
        CFileCache cache;
        cache.initDatabase();
        cache.runFind(criteria({QStringLiteral("FileName")}, {dir.path()}));
        const QList<CFileInfo> rows = findFileRows(cache);
        QCOMPARE(rows.size(), 1);
        // The access and creation times can't be chosen here, so they are compared with what
        // QFileInfo reports for the same file after the run.
        const QFileInfo info(path);
        QCOMPARE(rows.first().LastWriteTime, written.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        QCOMPARE(rows.first().LastAccessTime, CFileInfo::timeText(info.lastRead()));
        QCOMPARE(rows.first().CreationTime, CFileInfo::timeText(info.birthTime()));
    }

    void timeTextIsTheLocalesTextOfWhatQFileInfoGives_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("ASCII digits") << QStringLiteral("C.UTF-8");
        QTest::newRow("native digits") << QStringLiteral("ar_EG.UTF-8");
    }

    // Compares timeText with QDateTime::toString under two system locales, one of which writes its
    // own digits. The parent process only starts the child and checks its result; the comparisons
    // are made in the child, where the environment was set before Qt first read the locale.
    void timeTextIsTheLocalesTextOfWhatQFileInfoGives()
    {
        QFETCH(QString, locale);
#ifdef Q_OS_WIN
        if (locale.startsWith(QLatin1String("ar")))
            QSKIP("Windows takes the locale from the user's settings, not from the environment");
#endif
        // The system locale is read once per process, so each locale gets a child run.
        const char* const childLocale = "KELVANE_TIME_TEXT_LOCALE";
        // The variable tells the two roles apart. In the child it already equals the row's locale,
        // so this branch is skipped; without it the child would start another child, and so on
        // without end.
        if (qEnvironmentVariable(childLocale) != locale) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QLatin1String(childLocale), locale);
            // LC_ALL takes precedence over the other locale variables, so settings inherited from
            // the parent's environment can't override the locale under test.
            env.insert(QStringLiteral("LC_ALL"), locale);
            QProcess child;
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            // The argument has the form function:tag, so the child runs this one data row and not
            // the whole suite.
            child.start(QCoreApplication::applicationFilePath(),
                        {QLatin1String(QTest::currentTestFunction()) + QLatin1Char(':') + QLatin1String(QTest::currentDataTag())});
            QVERIFY(child.waitForFinished(120000));
            // A Qt Test program returns the number of failed tests, so zero means that the child's
            // row did not fail.
            QCOMPARE(child.exitCode(), 0);
            return;
        }
        const bool native = locale.startsWith(QLatin1String("ar"));
        // Makes sure the locale really took effect. If it had not, the child would compare ASCII
        // digits with ASCII digits and pass without having tested anything.
        QCOMPARE(QLocale::system().zeroDigit() != QLatin1Char('0'), native);
        const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
        // One millisecond on either side of the epoch checks rounding around zero. The last two
        // values are the final second of the year 9999 in UTC and the one after it, where the year
        // grows to five digits.
        for (qint64 msecs : {Q_INT64_C(1), Q_INT64_C(-1), Q_INT64_C(-14182940000), Q_INT64_C(1600000000123),
                             Q_INT64_C(253402300799000), Q_INT64_C(253402300800000)}) {
            const QDateTime time = QDateTime::fromMSecsSinceEpoch(msecs);
            QCOMPARE(CFileInfo::timeText(msecs), time.toString(format));
            QCOMPARE(CFileInfo::timeText(time), time.toString(format));
        }
        // This moment lies in 2020, so its text has zeros in it; under the native-digit locale
        // none of them may be the ASCII one.
        QVERIFY(!CFileInfo::timeText(Q_INT64_C(1600000000123)).contains(QLatin1Char('0')) || !native);
        // QFileInfo has no time for exactly 0, so the record has no text either.
        QCOMPARE(CFileInfo::timeText(Q_INT64_C(0)), QString());
        // An invalid QDateTime stands for a time the file system does not give, and it too must
        // yield no text.
        QCOMPARE(CFileInfo::timeText(QDateTime()), QString());
    }

    // Both ways of use must give the same answer: folders announced with prefetch beforehand, and
    // folders that the queue first hears of in take.
    void folderQueueGivesEachFolderItsOwnListing_data()
    {
        QTest::addColumn<bool>("prefetch");
        QTest::newRow("listed ahead") << true;
        QTest::newRow("listed when taken") << false;
    }

    // Compares what the queue hands out with a direct listFolder call for the same folder. Files
    // carry their folder's number in their name, so a listing given to the wrong folder shows up
    // even when the number of entries agrees.
    void folderQueueGivesEachFolderItsOwnListing()
    {
        QFETCH(bool, prefetch);
        QTemporaryDir dir;
        QStringList folders;
        for (int i = 0; i < 20; ++i) {
            const QString folder = dir.filePath(QStringLiteral("d%1").arg(i));
            QVERIFY(QDir().mkpath(folder));
            // Folder i gets i % 4 + 1 files, so d0 has one, d3 has four and d4 has one again.
            // Neighbouring folders therefore differ in length as well as in names.
            for (int k = 0; k <= i % 4; ++k)
                QVERIFY(makeFile(folder + QStringLiteral("/f%1-%2").arg(i).arg(k), "x"));
            folders << folder;
        }
        // The flag is declared before the queue, so it is destroyed after it and the pointer stays
        // valid for the queue's whole life.
        const std::atomic_bool stop {false};
        FolderQueue queue(&stop, nullptr, 2);
        if (prefetch) {
            for (const QString& folder : qAsConst(folders))
                queue.prefetch(QFile::encodeName(folder));
        }
        // Taken in another order than asked for: each folder still gets its own entries.
        std::reverse(folders.begin(), folders.end());
        for (const QString& folder : qAsConst(folders)) {
            QStringList expected;
            for (const DirEntry& entry : listFolder(QFile::encodeName(folder)))
                expected << entry.name;
            QStringList taken;
            for (const DirEntry& entry : queue.take(QFile::encodeName(folder)))
                taken << entry.name;
            QCOMPARE(taken, expected);
        }
    }

    // Fills the table with 1000 rows, seals it, and reads everything back. Stamps and change times
    // are made by functions of the row number, so the expected value can be computed again instead
    // of being stored. All writes come before seal and all reads after it.
    void stampTableFindsEachFileByItsRow()
    {
        FileStampTable table;
        // Every field comes back as it went in, the folder's identity too,
        // whether the files of a folder come together or not.
        auto stampOf = [](int i) {
            FileStamp stamp;
            stamp.size = i;
            // Goes from -1000 to -1, so modification times before 1970 must keep their sign.
            stamp.mtimeSec = -1000 + i;
            // Starts at the largest possible nanosecond count, 999999999, so a field too narrow
            // for it would lose bits.
            stamp.mtimeNsec = 999999999 - i;
            stamp.link = i % 3 == 0;
            stamp.device = 64768 + i % 2;
            stamp.index = static_cast<quint64>(i) + 7;
            // Every fifth row, such as 4, 9 and 14, has zero for both parts of the folder's
            // identity. These rows interrupt the runs of rows that share a folder.
            stamp.folderDevice = i % 5 == 4 ? 0 : 64768;
            // Ten rows in a row fall to the same folder number, and the numbers come round again:
            // rows 0 to 9 give 2, 10 to 19 give 3, 20 to 29 give 4, and 30 to 39 give 2 once more.
            // A folder is thus met again after others have come between.
            stamp.folderIndex = i % 5 == 4 ? 0 : static_cast<quint64>(i / 10 % 3) + 2;
            // The multiplication spreads the bits over the whole 64-bit range, wrapping around on
            // overflow, which is defined for unsigned types. Setting the lowest bit keeps the
            // value from being zero, the value that stands for no digest in the test of heads
            // below.
            stamp.head = static_cast<quint64>(i) * 0x9e3779b97f4a7c15ULL | 1;
            return stamp;
        };
        // Change times, set for every third file only, in the scan's order.
        auto timesOf = [](int i) {
            ChangeTimes times;
            times.ctimeSec = 1700000000 + i;
            times.ctimeNsec = i * 1000 + 1;
            times.btimeSec = 1600000000 - i;
            times.btimeNsec = 999999999 - i;
            times.known = true;
            return times;
        };
        std::vector<quint64> keys;
        for (int i = 0; i < 1000; ++i) {
            // Rowids as the walk gives them, counting from 1.
            keys.push_back(table.insertRow(i + 1, stampOf(i)));
            if (i % 3 == 0)
                table.setChangeTimes(keys.back(), timesOf(i));
        }
        table.seal();
        for (int i = 0; i < 1000; ++i) {
            const ChangeTimes times = table.changeTimes(keys[static_cast<size_t>(i)]);
            // Rows 0, 3, 6 and so on had times set. The others must say that nothing is known
            // rather than return a neighbour's times.
            QCOMPARE(times.known, i % 3 == 0);
            if (!times.known)
                continue;
            const ChangeTimes expected = timesOf(i);
            QCOMPARE(times.ctimeSec, expected.ctimeSec);
            QCOMPARE(times.ctimeNsec, expected.ctimeNsec);
            QCOMPARE(times.btimeSec, expected.btimeSec);
            QCOMPARE(times.btimeNsec, expected.btimeNsec);
        }
        for (int i = 0; i < 1000; ++i) {
            // The key returned by insertRow can be worked out from the rowid alone, so a later
            // step that knows just the row can still find its stamp.
            QCOMPARE(keys[static_cast<size_t>(i)], FileStampTable::keyOfRow(i + 1));
            const FileStamp stamp = table.value(FileStampTable::keyOfRow(i + 1));
            const FileStamp expected = stampOf(i);
            QVERIFY(stamp.sameState(expected));
            // The link flag, the folder's identity and the head are compared one by one, so the
            // test does not depend on sameState covering them.
            QCOMPARE(stamp.link, expected.link);
            QCOMPARE(stamp.folderDevice, expected.folderDevice);
            QCOMPARE(stamp.folderIndex, expected.folderIndex);
            QCOMPARE(stamp.head, expected.head);
        }
        // A row the scan never recorded has no stamp, next to rows it did.
        QVERIFY(!table.value(FileStampTable::keyOfRow(0)).isValid());
        // Row 1001 is the first one past the end, while 0 and -1 lie before the first rowid. A
        // lookup has to check both ends of the range.
        QVERIFY(!table.value(FileStampTable::keyOfRow(1001)).isValid());
        QVERIFY(!table.value(FileStampTable::keyOfRow(-1)).isValid());
    }

    // Small files are read whole right after the scan, in batches of calls
    // where the kernel takes them and with calls of their own where it does
    // not. Those not in the page cache are asked for many at a time; either
    // way each file gives its own bytes and digest, and a file that is no
    // longer the one scanned gives none. A batch runs across folders, and a
    // folder that is gone takes none of the others' files with it.
    void headsReadFromTheDiskMatchHeadsFromMemory_data()
    {
        QTest::addColumn<bool>("batched");
        QTest::newRow("batches of calls") << true;
        QTest::newRow("calls of their own") << false;
    }

    // Reads the same requests twice, first with the files dropped from the page cache and then
    // with them back in it, and compares the two results. Three kinds of change and one removed
    // folder are put in between the recorded state and the reads; those files must give a head of
    // 0 and no bytes, and the others must be unaffected.
    void headsReadFromTheDiskMatchHeadsFromMemory()
    {
#ifndef Q_OS_LINUX
        QSKIP("small files are read ahead on Linux only");
#else
        QFETCH(bool, batched);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // 150 files in three folders: batches of 64 end inside a folder.
        // Between them a folder that is gone since the scan.
        QList<QByteArray> names;
        QList<QByteArray> contents;
        QVector<BlockReader::HeadFolder> folders(4);
        for (int i = 0; i < 150; ++i) {
            // The files fall 70, 5, 25 and 50 to the four folders. File 63 is therefore the last
            // of the first 64 and still lies in folder 0, and files 70 to 74 are the ones whose
            // folder is removed.
            BlockReader::HeadFolder& folder = folders[i < 70 ? 0 : i < 75 ? 1 : i < 100 ? 2 : 3];
            folder.path = QFile::encodeName(dir.path()) + "/d" + QByteArray::number(static_cast<int>(&folder - folders.data()));
            QVERIFY(QDir().mkpath(QFile::decodeName(folder.path)));
            names << QByteArray("f") + QByteArray::number(i);
            // The remainder is taken after the multiplication, so lengths run from 100 to at most
            // 3999: file 0 has 100 bytes, file 1 has 197, and file 41 has 177. Differing lengths
            // expose a mix-up between files that share a pattern.
            contents << pattern(100 + i * 97 % 3900, i % 7);
            const QByteArray path = folder.path + '/' + names.last();
            QVERIFY(makeFile(QFile::decodeName(path), contents.last()));
            // Device and index are taken now, as the scan would take them, so a file put in the
            // same place later can be told from this one.
            struct stat status {};
            QCOMPARE(::stat(path.constData(), &status), 0);
            dropFromPageCache(QFile::decodeName(path));
            BlockReader::HeadRequest request;
            request.size = contents.last().size();
            request.device = status.st_dev;
            request.index = status.st_ino;
            folder.files.append(request);
        }
        QVERIFY(QDir(QFile::decodeName(folders[1].path)).removeRecursively());
        // Another file than the one scanned; a file that grew since; a fifo in a file's place.
        std::vector<std::pair<int, int>> places;
        // Goes through the folders in the order in which the files were dealt out, so the running
        // i is the file's number again. The list then maps a number to its folder and position:
        // file 75 is (2, 0), and file 120 is (3, 20).
        for (int f = 0, i = 0; f < folders.size(); ++f) {
            for (int k = 0; k < folders[f].files.size(); ++k, ++i) {
                folders[f].files[k].name = names.at(i).constData();
                places.emplace_back(f, k);
            }
        }
        // A different index stands for another file under the same name; this is file 5. The
        // request two lines below is file 85, whose recorded size is one byte less than what is on
        // disk now.
        folders[0].files[5].index += 1000;
        folders[2].files[10].size -= 1;
        const QByteArray fifo = folders[3].path + '/' + names.at(120);
        QVERIFY(QFile::remove(QFile::decodeName(fifo)));
        // A plain blocking open of a fifo for reading waits until someone opens it for writing. A
        // reader that did that here would hang the test instead of failing it.
        QCOMPARE(mkfifo(fifo.constData(), 0600), 0);
        // Lists the file numbers touched above: 5 and 85 by their altered requests, 120 by the
        // fifo, and 70 to 74 by the removed folder.
        const auto changed = [](int i) { return i == 5 || i == 85 || i == 120 || (i >= 70 && i < 75); };

        // Some file systems keep their files in memory and cannot drop them. The disk path could
        // not be tested then, and the skip comes before the batching switch is changed.
        if (inPageCache(QFile::decodeName(folders[3].path + '/' + names.last())))
            QSKIP("The files stayed in the page cache");
        // Every file opened is closed; the thread's ring, made on first use, stays.
        BlockReader::setBatchedHeads(batched);
        QVector<BlockReader::HeadFolder> none;
        // An empty call does the one-time setup on this thread, so the descriptors it keeps are
        // already there when the first count is taken.
        BlockReader::readHeads(none, nullptr, true);
        // The count includes the descriptor used for listing the folder itself. That one is open
        // during both counts, so it cancels out in the comparison.
        const auto openFiles = [] { return QDir(QStringLiteral("/proc/self/fd")).count(); };
        const uint openBefore = openFiles();
        QVector<BlockReader::HeadFolder> fromDisk = folders;
        QVector<QByteArray> seen(names.size());
        // The callback gets the folder and position of a file and its bytes. The QByteArray made
        // here is a copy, so the later comparison does not need the buffer to outlive the call.
        BlockReader::readHeads(fromDisk, nullptr, true, [&](int f, int k, const char* bytes) {
            const int i = static_cast<int>(std::find(places.begin(), places.end(), std::make_pair(f, k)) - places.begin());
            seen[i] = QByteArray(bytes, int(fromDisk.at(f).files.at(k).size));
        });
        // Starts again from the untouched requests, so heads filled in by the first read cannot
        // pass for results of the second. The first read has brought the files back into the page
        // cache.
        QVector<BlockReader::HeadFolder> fromMemory = folders;
        BlockReader::readHeads(fromMemory, nullptr, true);
        // The switch is shared by the whole process, so it is turned on again before the checks,
        // which leave the function at once when they fail.
        BlockReader::setBatchedHeads(true);
        QCOMPARE(openFiles(), openBefore);
        for (int i = 0; i < names.size(); ++i) {
            const auto [f, k] = places[static_cast<size_t>(i)];
            QCOMPARE(fromDisk.at(f).files.at(k).head, fromMemory.at(f).files.at(k).head);
            // A head of 0 means that there is none. The comparison works both ways: a changed file
            // must not have a head, and an unchanged one must.
            QCOMPARE(fromDisk.at(f).files.at(k).head == 0, changed(i));
            QCOMPARE(seen.at(i), changed(i) ? QByteArray() : contents.at(i));
        }
#endif
    }

    // Holds listFolder to the order and selection of QDir. The expected list is read from the same
    // folder rather than written out, so the test also holds where the file system treats a.txt
    // and A.txt as one file.
    void listingMatchesQDir()
    {
        QTemporaryDir dir;
        for (const char* name : {"a.txt", "A.txt", "b.dat", "B", "ä.txt", "Ä.txt", "10.txt", "9.txt", "_x", "中文.txt",
                                 "Zz", "zZ", "zz", "ZZ", ".hidden"})
            QVERIFY(makeFile(dir.filePath(QString::fromUtf8(name)), "x"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("sub"))));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Sub2"))));
#ifdef Q_OS_LINUX
        // Windows has neither fifos nor symbolic links that Wine or a user makes.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("missing")), dir.filePath(QStringLiteral("dangling"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("sub")), dir.filePath(QStringLiteral("sub-link"))));
        QCOMPARE(mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);
#endif

        QDir qdir(dir.path());
        // Without the Hidden and System flags QDir leaves out .hidden, the fifo and the link whose
        // target is missing, so listFolder must leave them out as well.
        qdir.setFilter(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
        QStringList expected;
        for (const QFileInfo& info : qdir.entryInfoList())
            expected << info.fileName();
        QStringList listed;
        for (const DirEntry& entry : listFolder(QFile::encodeName(dir.path()))) {
            listed << entry.name;
            const QFileInfo info(dir.filePath(entry.name));
            // QFileInfo follows links for isDir, so sub-link has to be reported both as a folder
            // and as a link.
            QCOMPARE(entry.isDir, info.isDir());
            QCOMPARE(entry.isLink, info.isSymLink());
            if (!entry.isDir) {
                QCOMPARE(entry.size, info.size());
                QCOMPARE(entry.lastWriteTime, CFileInfo::timeText(info.lastModified()));
            }
        }
        QCOMPARE(listed, expected);
    }

    // Runs the default criteria over near misses: files of equal size that differ in the last or
    // the first byte, equal bytes under another type, and two different contents of 300 bytes
    // each. Three hidden copies must not be counted, which leaves 14 of the 17 files.
    void defaultCriteriaFindExactlyTheByteIdenticalFiles()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        const QByteArray a = pattern(5000, 1);
        QByteArray aLast = a;
        // Changes just the final byte. A comparison that stopped early, or looked at the beginning
        // alone, would take this file for a duplicate of the 5000-byte pair.
        aLast[4999] = static_cast<char>(aLast.at(4999) ^ 0x55);
        QByteArray aFirst = a;
        aFirst[0] = static_cast<char>(aFirst.at(0) ^ 0x55);
        const QByteArray b = pattern(300, 2);
        const QByteArray c = pattern(300, 3);
        struct Entry { const char* name; QByteArray bytes; };
        const QList<Entry> files {
            {"one/a1.dat", a}, {"two/a2.dat", a}, {"a-last.dat", aLast}, {"a-first.dat", aFirst},
            {"b1.txt", b}, {"sub/deeper/b2.txt", b}, {"b3.txt", b}, {"b-other-type.dat", b},
            {"c1.txt", c}, {"c2.txt", c},
            {"e1.log", ""}, {"e2.log", ""}, {"e3.log", ""},
            {"unique.bin", pattern(123, 9)},
            {".hidden-a.dat", a}, {".cache/a-hidden.dat", a}, {"one/.x/b-hidden.txt", b},
        };
        for (const Entry& e : files)
            QVERIFY(makeFile(root + QLatin1Char('/') + QLatin1String(e.name), e.bytes));

        CFileCache cache;
        cache.initDatabase();
        CCfg cfg;
        cfg.lstFindPath = QStringList {root};
        cache.runFind(cfg);
        QCOMPARE(cache.fileCount(), 14);

        // Sorted by size, then type, then digest: empty logs, the two 300-byte
        // txt contents in digest order, then the 5000-byte pair.
        QList<QStringList> expected {{QStringLiteral("e1.log"), QStringLiteral("e2.log"), QStringLiteral("e3.log")}};
        QList<QStringList> txtGroups {{QStringLiteral("b1.txt"), QStringLiteral("b3.txt"), QStringLiteral("sub/deeper/b2.txt")}, {QStringLiteral("c1.txt"), QStringLiteral("c2.txt")}};
        const QString md5b = TestSupport::md5(b);
        const QString md5c = TestSupport::md5(c);
        // Which of the two 300-byte contents comes first depends on their digests, so the expected
        // order is worked out here instead of being fixed.
        if (md5c < md5b)
            std::swap(txtGroups[0], txtGroups[1]);
        // Appending a list of groups adds its elements one by one, while the QStringList goes in
        // as a single group. The result has four groups: the logs, two txt groups and the pair.
        expected << txtGroups << QStringList {QStringLiteral("one/a1.dat"), QStringLiteral("two/a2.dat")};

        // Only the order between groups is under test here, so the names inside each group are
        // sorted before comparing.
        QList<QStringList> actual = groupNames(cache, root);
        for (QStringList& group : actual)
            group.sort();
        QCOMPARE(actual, expected);

        const CFileInfo* empty = cache.resultGroups().groups().first()->first();
        QCOMPARE(empty->FullMD5, QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
        QCOMPARE(cache.groupCaption(empty),
                 QStringLiteral("文件大小 : 0    文件类型 : log    文件MD5 : d41d8cd98f00b204e9800998ecf8427e    "));
    }

    // Each row gives the chosen columns, the expected groups and the caption of the first group.
    // Groups are expected in ascending order of the compared value, and a file without a partner
    // forms no group: by size, the 30-byte e.dat is missing. The names inside a group follow the
    // sort that the test applies.
    void criteriaGroupAsChosen_data()
    {
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QList<QStringList>>("groups");
        QTest::addColumn<QString>("caption");
        QTest::newRow("size") << QStringList {QStringLiteral("FileSize")}
                              << QList<QStringList> {{QStringLiteral("a.txt"), QStringLiteral("A.txt"), QStringLiteral("b.txt")}, {QStringLiteral("c.dat"), QStringLiteral("d.txt")}}
                              << QStringLiteral("文件大小 : 10    ");
        QTest::newRow("type") << QStringList {QStringLiteral("FileType")}
                              << QList<QStringList> {{QStringLiteral("c.dat"), QStringLiteral("e.dat")}, {QStringLiteral("a.txt"), QStringLiteral("A.txt"), QStringLiteral("b.txt"), QStringLiteral("d.txt")}}
                              << QStringLiteral("文件类型 : dat    ");
        QTest::newRow("name is case sensitive")
            << QStringList {QStringLiteral("FileName")} << QList<QStringList> {} << QString();
        QTest::newRow("size and type")
            << QStringList {QStringLiteral("FileType"), QStringLiteral("FileSize")}
            << QList<QStringList> {{QStringLiteral("a.txt"), QStringLiteral("A.txt"), QStringLiteral("b.txt")}} << QStringLiteral("文件大小 : 10    文件类型 : txt    ");
        QTest::newRow("creation time") << QStringList {QStringLiteral("CreationTime")}
                                       << QList<QStringList> {{QStringLiteral("a.txt"), QStringLiteral("c.dat")}, {QStringLiteral("A.txt"), QStringLiteral("b.txt"), QStringLiteral("d.txt"), QStringLiteral("e.dat")}}
                                       << QStringLiteral("创建时间 : 2020-01-01 00:00:00    ");
        QTest::newRow("access time") << QStringList {QStringLiteral("LastAccessTime")}
                                     << QList<QStringList> {{QStringLiteral("a.txt"), QStringLiteral("A.txt"), QStringLiteral("b.txt"), QStringLiteral("c.dat"), QStringLiteral("d.txt"), QStringLiteral("e.dat")}}
                                     << QStringLiteral("访问时间 : 2021-05-05 05:05:05    ");
        // Times are compared to the second: b.txt and d.txt, written at 10:00:01, form a group of
        // their own next to a.txt and A.txt at 10:00:00.
        QTest::newRow("modification time, same second")
            << QStringList {QStringLiteral("LastWriteTime")} << QList<QStringList> {{QStringLiteral("a.txt"), QStringLiteral("A.txt")}, {QStringLiteral("b.txt"), QStringLiteral("d.txt")}}
            << QStringLiteral("修改时间 : 2020-03-03 10:00:00    ");
        QTest::newRow("size, type and modification time")
            << QStringList {QStringLiteral("FileSize"), QStringLiteral("FileType"), QStringLiteral("LastWriteTime")}
            << QList<QStringList> {{QStringLiteral("a.txt"), QStringLiteral("A.txt")}}
            << QStringLiteral("文件大小 : 10    文件类型 : txt    修改时间 : 2020-03-03 10:00:00    ");
        // The rows have no part digest, so adding that criterion leaves the groups as the type
        // alone makes them. The caption still names the digest, with nothing after the colon but
        // the separating spaces.
        QTest::newRow("part digest never splits")
            << QStringList {QStringLiteral("FileType"), QStringLiteral("PartMD5")}
            << QList<QStringList> {{QStringLiteral("c.dat"), QStringLiteral("e.dat")}, {QStringLiteral("a.txt"), QStringLiteral("A.txt"), QStringLiteral("b.txt"), QStringLiteral("d.txt")}}
            << QStringLiteral("文件类型 : dat    文件MD5 :     ");
    }

    // Puts six made-up rows into the table and lets runFind group them. No folder is given, so the
    // result depends on these rows alone, and runFind must keep rows that were there before it
    // started.
    void criteriaGroupAsChosen()
    {
        QFETCH(QStringList, columns);
        QFETCH(QList<QStringList>, groups);
        QFETCH(QString, caption);
        CFileCache cache;
        cache.initDatabase();
        const QList<CFileInfo> rows {
            row(QStringLiteral("a.txt"), 10, QStringLiteral("txt"), QStringLiteral("2020-01-01 00:00:00"), QStringLiteral("2021-05-05 05:05:05"), QStringLiteral("2020-03-03 10:00:00")),
            row(QStringLiteral("A.txt"), 10, QStringLiteral("txt"), QStringLiteral("2020-01-02 00:00:00"), QStringLiteral("2021-05-05 05:05:05"), QStringLiteral("2020-03-03 10:00:00")),
            row(QStringLiteral("b.txt"), 10, QStringLiteral("txt"), QStringLiteral("2020-01-02 00:00:00"), QStringLiteral("2021-05-05 05:05:05"), QStringLiteral("2020-03-03 10:00:01")),
            row(QStringLiteral("c.dat"), 20, QStringLiteral("dat"), QStringLiteral("2020-01-01 00:00:00"), QStringLiteral("2021-05-05 05:05:05"), QStringLiteral("2020-03-03 10:00:02")),
            row(QStringLiteral("d.txt"), 20, QStringLiteral("txt"), QStringLiteral("2020-01-02 00:00:00"), QStringLiteral("2021-05-05 05:05:05"), QStringLiteral("2020-03-03 10:00:01")),
            row(QStringLiteral("e.dat"), 30, QStringLiteral("dat"), QStringLiteral("2020-01-02 00:00:00"), QStringLiteral("2021-05-05 05:05:05"), QStringLiteral("2020-03-03 10:00:03")),
        };
        for (const CFileInfo& info : rows)
            info.insertFindFile(*cache.database());
        cache.runFind(criteria(columns));

        QList<QStringList> actual;
        for (const CFileGroup::Group* group : cache.resultGroups().groups()) {
            QStringList names;
            for (const CFileInfo* info : *group)
                names << info->FileName;
            actual << names;
        }
        for (QStringList& group : actual)
            std::sort(group.begin(), group.end(), [](const QString& l, const QString& r) {
                // Sorts without regard to case and breaks ties with the greater code first. Since
                // 'a' is 97 and 'A' is 65, a.txt comes before A.txt, as the expected lists have
                // it.
                return l.compare(r, Qt::CaseInsensitive) < 0 || (l.compare(r, Qt::CaseInsensitive) == 0 && l > r);
            });
        QCOMPARE(actual, groups);
        if (!groups.isEmpty())
            QCOMPARE(cache.groupCaption(cache.resultGroups().groups().first()->first()), caption);
    }

    // The clause has a fixed column order whatever order the criteria are named in: the second row
    // names FileType first, yet FileSize leads. The double spaces are part of the expected text.
    void orderByClause_data()
    {
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QString>("clause");
        QTest::newRow("none") << QStringList() << QString();
        QTest::newRow("size and type") << QStringList {QStringLiteral("FileType"), QStringLiteral("FileSize")}
                                       << QStringLiteral("[FileSize] ASC,  [FileType] ASC");
        QTest::newRow("all") << QStringList {QStringLiteral("FileType"), QStringLiteral("FileName"), QStringLiteral("FileSize"), QStringLiteral("CreationTime"), QStringLiteral("LastAccessTime"),
                                             QStringLiteral("LastWriteTime"), QStringLiteral("PartMD5"), QStringLiteral("FullMD5")}
                             << QStringLiteral("[FileSize] ASC,  [FileType] ASC,  [FileName] ASC,  [FullMD5] ASC, "
                                               " [PartMD5] ASC,  [CreationTime] ASC,  [LastAccessTime] ASC, "
                                               " [LastWriteTime] ASC");
    }

    void orderByClause()
    {
        QFETCH(QStringList, columns);
        QFETCH(QString, clause);
        const CCfg cfg = criteria(columns);
        QCOMPARE(CFileCache::buildOrderBy(cfg.bFileTypeIsSame, cfg.bFileNameIsSame, cfg.bFileSizeIsSame,
                                          cfg.bCreationTimeIsSame, cfg.bLastAccessTimeIsSame,
                                          cfg.bLastWriteTimeIsSame, cfg.bPartContentIsSame, cfg.bFullContentIsSame),
                 clause);
        QCOMPARE(CFileCache::columnCaption(QStringLiteral("FilePath")), QStringLiteral("文件路径"));
        // Column names are looked up with their exact case, and an unknown one gives an empty
        // caption.
        QCOMPARE(CFileCache::columnCaption(QStringLiteral("filesize")), QString());
    }

    void noCriterionGivesNoGroup()
    {
        QTemporaryDir dir;
        QVERIFY(makeFile(dir.filePath(QStringLiteral("a")), "1"));
        QVERIFY(makeFile(dir.filePath(QStringLiteral("b")), "1"));
        CFileCache cache;
        cache.initDatabase();
        cache.runFind(criteria({}, {dir.path()}));
        QCOMPARE(cache.fileCount(), 2);
        // With nothing to compare by, the comparison reports -1 instead of treating all files as
        // equal. The scan still counts both files, and the groups stay empty even though the
        // contents match.
        QCOMPARE(cache.compareFileInfo(), -1);
        QVERIFY(cache.resultGroups().groups().isEmpty());
    }

    // Overlapping folders and links must never make a file its own duplicate.
    void eachPhysicalFileIsRecordedOnce_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::newRow("folder listed twice") << "twice";
        QTest::newRow("nested listed folder") << "nested";
        QTest::newRow("nested listed folder, inner first") << "nested-inner-first";
        // Links, to files and folders and back up the tree: eachDirectoryEntryIsRecordedOnce in tst_faults_search.
    }

    // Builds one unique file and one pair, then searches folders that overlap. Were sub recorded
    // twice, only.dat would form a second group with itself and the pair would have three members;
    // the count of 3, the single group and its size of 2 rule this out.
    void eachPhysicalFileIsRecordedOnce()
    {
        QFETCH(QString, layout);
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/tree");
        QVERIFY(makeFile(root + QStringLiteral("/sub/only.dat"), pattern(700, 1)));
        QVERIFY(makeFile(root + QStringLiteral("/sub/twin1.dat"), pattern(900, 2)));
        QVERIFY(makeFile(root + QStringLiteral("/other/twin2.dat"), pattern(900, 2)));
        QStringList folders {root};
        if (layout == QStringLiteral("twice"))
            folders << root;
        else if (layout == QStringLiteral("nested"))
            folders << root + QStringLiteral("/sub");
        else if (layout == QStringLiteral("nested-inner-first"))
            folders.prepend(root + QStringLiteral("/sub"));

        CFileCache cache;
        cache.initDatabase();
        CCfg cfg;
        cfg.lstFindPath = folders;
        cache.runFind(cfg);
        QCOMPARE(cache.fileCount(), 3);
        const QList<QStringList> groups = groupNames(cache, root);
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups.first().size(), 2);
        QVERIFY(groups.first().contains(QStringLiteral("other/twin2.dat")));
    }

    // Two names for one file share device and index, yet both must be reported. Telling repeated
    // visits apart by the file's identity alone would drop one of them.
    void hardLinksStayDuplicates()
    {
        QTemporaryDir dir;
        QVERIFY(makeFile(dir.filePath(QStringLiteral("a.dat")), pattern(100, 1)));
        QVERIFY(TestSupport::makeHardLink(dir.filePath(QStringLiteral("a.dat")), dir.filePath(QStringLiteral("b.dat"))));
        CFileCache cache;
        cache.initDatabase();
        CCfg cfg;
        cfg.lstFindPath = QStringList {dir.path()};
        cache.runFind(cfg);
        QCOMPARE(groupNames(cache, dir.path()), (QList<QStringList> {{QStringLiteral("a.dat"), QStringLiteral("b.dat")}}));
    }

    void sizesAndNamesSurviveExactly()
    {
        QTemporaryDir dir;
        // This is 5368709123 bytes, more than 32 bits can hold; cut to 32 bits it would read
        // 1073741827.
        const qint64 huge = 5LL * 1024 * 1024 * 1024 + 3;
        // The second name has a character outside the 16-bit range, which takes two units in a
        // QString and four bytes in UTF-8, so a conversion working unit by unit would damage it.
        for (const QString& name : {QStringLiteral("大文件 一.iso"), QStringLiteral("big𝄞two.iso")}) {
            QFile sparse(dir.filePath(name));
            QVERIFY(sparse.open(QIODevice::WriteOnly));
            // Growing an empty file sets its length without writing the data, so on file systems
            // with sparse files the two take up hardly any space.
            QVERIFY(sparse.resize(huge));
        }
        CFileCache cache;
        cache.initDatabase();
        cache.runFind(criteria({QStringLiteral("FileSize")}, {dir.path()}));
        QCOMPARE(cache.resultGroups().groups().size(), 1);
        QStringList names;
        for (const CFileInfo* info : *cache.resultGroups().groups().first()) {
            QCOMPARE(info->FileSize, huge);
            QCOMPARE(info->value(QStringLiteral("FileSize")), QStringLiteral("5368709123"));
            QCOMPARE(info->FilePath, dir.path());
            names << info->FileName;
        }
        names.sort();
        QCOMPARE(names, (QStringList {QStringLiteral("big𝄞two.iso"), QStringLiteral("大文件 一.iso")}));
    }

    // Searches two groups of 300 files each while the process may have no more than 128 files
    // open. The contents have to be compared in portions, and each group must still come out whole
    // with its digest.
    void groupLargerThanOpenFileLimitLosesNoFile()
    {
#ifndef Q_OS_LINUX
        QSKIP("needs a limit on open files that the process can lower");
#else
        // A lowered hard limit cannot be raised again, so the search runs in a
        // child run of this same test with the limit lowered first.
        if (qEnvironmentVariableIsEmpty("KELVANE_LOW_FILE_LIMIT")) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("KELVANE_LOW_FILE_LIMIT"), QStringLiteral("1"));
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("groupLargerThanOpenFileLimitLosesNoFile")});
            QVERIFY(child.waitForFinished(300000));
            // A crashed child has no meaningful exit code, so the way it ended is checked first.
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
            return;
        }

        QTemporaryDir dir;
        const int count = 300;
        for (int i = 0; i < count; ++i)
            QVERIFY(makeFile(dir.filePath(QStringLiteral("empty%1.txt").arg(i)), QByteArray()));
        for (int i = 0; i < count; ++i)
            QVERIFY(makeFile(dir.filePath(QStringLiteral("same%1.txt").arg(i)), "same"));
        // The hard limit goes down together with the soft one, because the content pass raises the
        // soft limit as far as the hard one allows. This happens after the 600 files are made and
        // before the search starts.
        QVERIFY(setOpenFileLimit(128, 128));
        CFileCache cache;
        cache.initDatabase();
        CCfg cfg;
        cfg.lstFindPath = QStringList {dir.path()};
        cache.runFind(cfg);
        const auto& groups = cache.resultGroups().groups();
        QCOMPARE(groups.size(), 2);
        // Groups come in order of size, so the empty files are first and the four-byte ones
        // second.
        QCOMPARE(groups.at(0)->size(), count);
        QCOMPARE(groups.at(1)->size(), count);
        QCOMPARE(groups.at(1)->first()->FullMD5,
                 TestSupport::md5("same"));
#endif
    }

    // Every pass keeps its threads with their own descriptors; the files of
    // the comparisons running at once share what is left.
    void openFileBudgetShrinksThreadsToFit_data()
    {
        QTest::addColumn<int>("free");
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("expectedThreads");
        QTest::addColumn<int>("filesPerComparison");
        QTest::addColumn<bool>("batchedHeads");
        // The threads take 2 * 4 * 3 = 24 descriptors, and the rest is split between two
        // comparisons: (1000000 - 24) / 2 = 499988.
        QTest::newRow("plenty") << 1000000 << 2 << 2 << 499988 << true;
        // Four threads would need 48 descriptors for themselves, more than the 40 there are. Two
        // need 24 and leave 16, which is 8 files for each comparison.
        QTest::newRow("room for two threads, not four") << 40 << 4 << 2 << 8 << false;
        // One thread holds 12 of the 20 descriptors, and its comparison gets the other 8.
        QTest::newRow("room for one thread") << 20 << 2 << 1 << 8 << false;
        // Two threads of each of four passes hold 3 descriptors each.
        QTest::newRow("room for batches") << 24 + 2 * 64 << 2 << 2 << 64 << true;
        // Two descriptors fewer leave 126 for two comparisons, 63 each, which is one below the 64
        // that batches take.
        QTest::newRow("one short of room for batches") << 24 + 2 * 64 - 2 << 2 << 2 << 63 << false;
        // Both numbers stop at one, so the search can still go on, slowly, when no descriptor
        // seems to be free.
        QTest::newRow("nothing left: one file at a time") << 0 << 2 << 1 << 1 << false;
    }

    void openFileBudgetShrinksThreadsToFit()
    {
        QFETCH(int, free);
        QFETCH(int, threads);
        QFETCH(int, expectedThreads);
        QFETCH(int, filesPerComparison);
        QFETCH(bool, batchedHeads);
        const OpenFileLimit::Budget budget = OpenFileLimit::budgetFor(free, threads);
        QCOMPARE(budget.threads, expectedThreads);
        QCOMPARE(budget.filesPerComparison, filesPerComparison);
        QCOMPARE(budget.batchedHeads, batchedHeads);
    }

    // QThreadPool never tells of a thread that could not start, and its
    // waitForDone then waits for ever; this pool says so, and its caller
    // runs the task. A task that throws ends the pool's work and its waiter.
    void workerPoolNoticesThreadsThatCannotStart()
    {
        {
            WorkerPool::failThreadStartsForTests(true);
            // The switch affects all pools, so it is turned back however the block is left,
            // including by a failed check.
            auto restore = qScopeGuard([] { WorkerPool::failThreadStartsForTests(false); });
            WorkerPool pool(2);
            QVERIFY(!pool.start([] {}));
            // Nothing was started, so this must return at once rather than wait for a task that
            // never ran.
            pool.waitForDone();
        }
        WorkerPool pool(2);
        std::atomic_int ran {0};
        for (int i = 0; i < 100; ++i)
            QVERIFY(pool.start([&ran] { ++ran; }));
        pool.waitForDone();
        QCOMPARE(ran.load(), 100);
        // The task is accepted, since the failure comes later on the pool's thread; the exception
        // then surfaces in waitForDone on the waiting thread.
        QVERIFY(pool.start([] { throw std::bad_alloc(); }));
        bool thrown = false;
        try {
            pool.waitForDone();
        } catch (const std::bad_alloc&) {
            thrown = true;
        }
        QVERIFY(thrown);
        // The pool is usable again once the failure was handed on.
        QVERIFY(pool.start([&ran] { ++ran; }));
        pool.waitForDone();
        QCOMPARE(ran.load(), 101);
    }

    void contentPassRaisesSoftLimitToHard()
    {
#ifndef Q_OS_LINUX
        QSKIP("Windows has no soft and hard limits on open files");
#else
        rlimit saved {};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &saved) == 0);
        // The soft limit is set to 256 below, so a hard limit of at least 512 makes sure that
        // raising it is a visible change.
        if (saved.rlim_max < 512)
            QSKIP("hard limit too low");
        QVERIFY(setOpenFileLimit(256, saved.rlim_max));
        CFileCache cache;
        cache.initDatabase();
        // No folders are given: the run has to raise the limit even when there is nothing to
        // search.
        cache.runFind(CCfg());
        rlimit now {};
        getrlimit(RLIMIT_NOFILE, &now);
        // Restored before the check, because a failing check leaves the function and the remaining
        // tests would then run with the altered limit.
        setOpenFileLimit(saved.rlim_cur, saved.rlim_max);
        QCOMPARE(now.rlim_cur, saved.rlim_max);
#endif
    }

    // The walk learns each row's rowid before the row is in the table: the
    // numbers must be the table's own, across batches and after earlier rows.
    void rowWriterGivesTheTablesRowids_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("count");
        QTest::newRow("one row") << 0 << 1;
        QTest::newRow("several batches") << 0 << 5000;
        QTest::newRow("after earlier rows") << 3 << 2100;
    }

    // Compares the rowid that add returns with the one the table really gave. After 3 earlier
    // rows, the first add must return 4, and the query then finds that row with the name f0 and
    // size 0.
    void rowWriterGivesTheTablesRowids()
    {
        QFETCH(int, before);
        QFETCH(int, count);
        std::atomic_bool stop {false};
        WorkingDb db(&stop);
        db.open();
        DirEntry entry;
        for (int i = 0; i < before; ++i) {
            entry.nameUtf8 = QByteArray("earlier") + QByteArray::number(i);
            db.insertFindFile("/e", entry);
        }
        {
            // The writer counts on from the last rowid in the table, so nothing else may insert
            // rows while it is at work.
            FindFileWriter writer(db, db.lastFindFileRowid());
            for (int i = 0; i < count; ++i) {
                entry.nameUtf8 = QByteArray("f") + QByteArray::number(i);
                entry.size = i;
                QCOMPARE(writer.add("/d", entry), qint64(before + i + 1));
            }
            // The rows are read back only after finish, since rows that add has numbered need not
            // be in the table yet.
            writer.finish();
        }
        SQLite::Statement query(*db.database(),
                                "SELECT rowid, [FileName], [FileSize] FROM [FindFile] WHERE rowid > ? ORDER BY rowid");
        query.bind(1, static_cast<int64_t>(before));
        int seen = 0;
        while (query.executeStep()) {
            QCOMPARE(query.getColumn(0).getInt64(), qint64(before + seen + 1));
            QCOMPARE(QByteArray(query.getColumn(1).getText()), QByteArray("f") + QByteArray::number(seen));
            QCOMPARE(query.getColumn(2).getInt64(), qint64(seen));
            ++seen;
        }
        // The loop above checks the rows it meets; this count also catches rows missing at the
        // end.
        QCOMPARE(seen, count);
    }

    // Rows numbered from a wrong start would give files each other's stamps:
    // the writer fails instead.
    void rowWriterFailsRatherThanMisnumber()
    {
        std::atomic_bool stop {false};
        WorkingDb db(&stop);
        db.open();
        DirEntry entry;
        entry.nameUtf8 = "earlier";
        db.insertFindFile("/e", entry);
        // One row is already there, so the table will give 2 next, while a writer started from 0
        // gives out 1. The mismatch is expected to surface in finish, not in the calls to add.
        FindFileWriter writer(db, 0);
        for (int i = 0; i < 3; ++i)
            writer.add("/d", entry);
        QVERIFY_EXCEPTION_THROWN(writer.finish(), std::runtime_error);
    }

    void stopRequestEndsTheScan()
    {
        QTemporaryDir dir;
        QVERIFY(makeFile(dir.filePath(QStringLiteral("a")), "1"));
        CFileCache cache;
        cache.initDatabase();
        // The stop is requested before the run begins, so runFind must not clear the request at
        // its start. The folder holds one file, and none may be recorded.
        cache.requestStop();
        CCfg cfg;
        cfg.lstFindPath = QStringList {dir.path()};
        cache.runFind(cfg);
        QCOMPARE(cache.fileCount(), 0);
    }
};

// A class with Q_OBJECT that is defined in a .cpp file needs its generated moc code included after
// the class, hence the include at the very end.
KELVANE_TEST_MAIN(QCoreApplication, TestEngine)
#include "tst_engine.moc"
