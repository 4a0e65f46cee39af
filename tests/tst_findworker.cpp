/*
 * Runs FindWorker as a whole, from saved settings and real folders to its signals and the database
 * it leaves behind. saveSettings writes the configuration that doWork reads, Recorder turns the
 * signals into lines of text, and rowCount and schema open the saved database afterwards. Settings
 * and database are files under fixed names, so init removes both before each test. Most tests call
 * doWork directly and have the events in hand when it returns; the last one moves the worker to
 * its own thread and waits.
 */
#include <QThread>

#include <sqlite3.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "engine/CFileInfo.h"
#include "engine/FindWorker.h"
#include "shell/CCfg.h"
#include "TestSupport.h"

using TestSupport::makeFile;
using TestSupport::pattern;

namespace {
// A relative name, so worker and tests meet in the current directory of the process.
const QString kDbFile = QStringLiteral("kelvane.db");

// Records every signal of a worker as one line, in arrival order.
class Recorder : public QObject
{
public:
    // With the default type, a worker living in the same thread calls the lambdas directly while
    // doWork runs. A worker on another thread needs queued delivery, so that the lists are changed
    // only in the recorder's thread.
    explicit Recorder(FindWorker* worker, Qt::ConnectionType type = Qt::AutoConnection)
    {
        connect(worker, &FindWorker::resultInit, this, [this] { events << QStringLiteral("init"); }, type);
        connect(worker, &FindWorker::resultGroup, this,
                [this](const QString& caption) { events << QStringLiteral("group:") + caption; }, type);
        connect(worker, &FindWorker::resultItem, this, [this](CFileInfo* info) {
            events << QStringLiteral("item:") + info->FileName;
            // Only the pointer is kept. The records belong to the worker, so they must be read
            // before it is deleted.
            records << info;
        }, type);
        connect(worker, &FindWorker::resultFini, this, [this] { events << QStringLiteral("fini"); }, type);
        connect(worker, &FindWorker::stepInfo, this,
                [this](const QString& text) { events << QStringLiteral("step:") + text; }, type);
    }

    QStringList events;
    QList<CFileInfo*> records;
};

// File type never counts here. With content off, files of equal size are grouped whatever their
// bytes are.
void saveSettings(const QStringList& folders, bool content = true)
{
    CCfg cfg;
    cfg.bFileTypeIsSame = false;
    cfg.bFullContentIsSame = content;
    cfg.lstFindPath = folders;
    QVERIFY(cfg.save(QString()));
}

QString summaryStep(int files, int groups, int reported)
{
    return QStringLiteral("step:") + TestSupport::summary(files, groups, reported);
}

int rowCount(const QString& table)
{
    // Read-only, so a check cannot create the database it is looking for: a missing file raises an
    // error instead of passing as an empty one.
    SQLite::Database db(kDbFile.toStdString(), SQLite::OPEN_READONLY);
    return db.execAndGet((QStringLiteral("SELECT COUNT(*) FROM ") + table).toStdString()).getInt();
}

QStringList schema()
{
    SQLite::Database db(kDbFile.toStdString(), SQLite::OPEN_READONLY);
    // SQLite keeps the text of each CREATE statement in this table; sorting by rowid gives the
    // order in which the tables were made.
    SQLite::Statement query(db, "SELECT sql FROM sqlite_master ORDER BY rowid");
    QStringList texts;
    while (query.executeStep())
        texts << QString::fromStdString(query.getColumn(0).getString());
    return texts;
}

}

class TestFindWorker : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Qt Test calls init before each test, so neither settings nor a database from an earlier
        // search can leak into the next.
        QFile::remove(g_strCfgFile);
        QFile::remove(kDbFile);
    }

    void emptySearchStillReportsAndSaves()
    {
        FindWorker worker;
        Recorder recorder(&worker);
        // No settings were saved, so there is no folder to search. The full sequence of steps must
        // still come, with a summary of zeros and a database with two empty tables.
        worker.doWork();
        QCOMPARE(recorder.events,
                 (QStringList {QStringLiteral("init"), QStringLiteral("step:开始查找文件..."), QStringLiteral("step:开始比较文件元信息..."),
                               QStringLiteral("step:开始比较文件内容..."), summaryStep(0, 0, 0), QStringLiteral("fini")}));
        // SQLite stores the statement without the white space around it, so the constants are
        // trimmed before comparing.
        QCOMPARE(schema(), (QStringList {QLatin1String(FileTables::CreateFindFile).trimmed(),
                                         QLatin1String(FileTables::CreateResultFile).trimmed()}));
        QCOMPARE(rowCount(QStringLiteral("FindFile")), 0);
        QCOMPARE(rowCount(QStringLiteral("ResultFile")), 0);
    }

    void groupsAreStreamedInOrderWithSummary()
    {
        QTemporaryDir dir;
        for (const char* name : {"a1", "a2"})
            QVERIFY(makeFile(dir.filePath(QLatin1String(name)), pattern(10, 1)));
        for (const char* name : {"b1", "b2"})
            QVERIFY(makeFile(dir.filePath(QLatin1String(name)), pattern(20, 2)));
        for (const char* name : {"c1", "c2", "c3", "c4"})
            QVERIFY(makeFile(dir.filePath(QLatin1String(name)), pattern(30, 3)));
        // As long as the c files but different in content: it is counted among the nine files
        // found and not among the eight reported.
        QVERIFY(makeFile(dir.filePath(QStringLiteral("lonely")), pattern(30, 4)));
        saveSettings({dir.path()});

        FindWorker worker;
        Recorder recorder(&worker);
        worker.doWork();
        const QString md5a = TestSupport::md5(pattern(10, 1));
        // Four opening events, then the group line and two items of the smallest files, make the
        // first seven.
        QCOMPARE(recorder.events.mid(0, 7),
                 (QStringList {QStringLiteral("init"), QStringLiteral("step:开始查找文件..."), QStringLiteral("step:开始比较文件元信息..."),
                               QStringLiteral("step:开始比较文件内容..."),
                               QStringLiteral("group:文件大小 : 10    文件MD5 : %1    ").arg(md5a), QStringLiteral("item:a1"), QStringLiteral("item:a2")}));
        QCOMPARE(recorder.events.filter(QRegularExpression(QStringLiteral("^group:"))).size(), 3);
        QCOMPARE(recorder.events.filter(QRegularExpression(QStringLiteral("^item:"))).size(), 8);
        // Groups come by rising size. The group of b takes events 7 to 9, so that of c starts at
        // event 10.
        QVERIFY(recorder.events.at(7).startsWith(QStringLiteral("group:文件大小 : 20    ")));
        QVERIFY(recorder.events.at(10).startsWith(QStringLiteral("group:文件大小 : 30    ")));
        QCOMPARE(recorder.events.mid(recorder.events.size() - 2), (QStringList {summaryStep(9, 3, 8), QStringLiteral("fini")}));

        // The first table holds every file found, the second only those with a twin, hence 9 and
        // 8.
        QCOMPARE(rowCount(QStringLiteral("FindFile")), 9);
        QCOMPARE(rowCount(QStringLiteral("ResultFile")), 8);
        // Records stay readable after the search until the worker goes.
        QCOMPARE(recorder.records.last()->FileSize, 30);
    }

    void searchWithoutContentLeavesResultTableEmpty()
    {
        QTemporaryDir dir;
        QVERIFY(makeFile(dir.filePath(QStringLiteral("x1")), "aa"));
        QVERIFY(makeFile(dir.filePath(QStringLiteral("x2")), "bb"));
        QVERIFY(makeFile(dir.filePath(QStringLiteral("y")), "ccc"));
        // Without content, x1 and x2 form a group by their size of two bytes although "aa" and
        // "bb" differ.
        saveSettings({dir.path()}, false);

        FindWorker worker;
        Recorder recorder(&worker);
        worker.doWork();
        QVERIFY(!recorder.events.contains(QStringLiteral("step:开始比较文件内容...")));
        QCOMPARE(recorder.events.mid(recorder.events.size() - 2), (QStringList {summaryStep(3, 1, 2), QStringLiteral("fini")}));
        QCOMPARE(rowCount(QStringLiteral("FindFile")), 3);
        // The group is reported through signals alone; the result table is filled only by a
        // comparison of contents.
        QCOMPARE(rowCount(QStringLiteral("ResultFile")), 0);
    }

    void secondSearchReplacesTheDatabase()
    {
        QTemporaryDir first;
        QTemporaryDir second;
        for (const char* name : {"1", "2", "3"})
            QVERIFY(makeFile(first.filePath(QLatin1String(name)), "x"));
        QVERIFY(makeFile(second.filePath(QStringLiteral("only")), "x"));
        saveSettings({first.path()});
        {
            FindWorker worker;
            worker.doWork();
        }
        QCOMPARE(rowCount(QStringLiteral("FindFile")), 3);
        saveSettings({second.path()});
        {
            FindWorker worker;
            worker.doWork();
        }
        // The first search stored three files and this one finds one, so a database that was added
        // to would show four.
        QCOMPARE(rowCount(QStringLiteral("FindFile")), 1);
        QCOMPARE(rowCount(QStringLiteral("ResultFile")), 0);
    }

    void databaseFailureIsReportedAndSearchEnds()
    {
        QTemporaryDir dir;
        QVERIFY(makeFile(dir.filePath(QStringLiteral("a")), "same"));
        saveSettings({dir.path()});

        FindWorker worker;
        Recorder recorder(&worker);
        // SQLite's own allocation limit makes the working database run out of memory.
        const sqlite3_int64 previous = sqlite3_hard_heap_limit64(1);
        worker.doWork();
        sqlite3_hard_heap_limit64(previous);
        QCOMPARE(recorder.events.first(), QStringLiteral("init"));
        QCOMPARE(recorder.events.last(), QStringLiteral("fini"));
        // The failure is reported as the last step before fini, so a listener waiting for fini is
        // released even when the search breaks off.
        const QString failure = recorder.events.at(recorder.events.size() - 2);
        QVERIFY2(failure.startsWith(QStringLiteral("step:查找失败")), qPrintable(failure));
    }

    void stoppedSearchReportsNothingAndKeepsTheDatabase()
    {
        QTemporaryDir dir;
        QVERIFY(makeFile(dir.filePath(QStringLiteral("a")), "same"));
        QVERIFY(makeFile(dir.filePath(QStringLiteral("b")), "same"));
        saveSettings({dir.path()});
        // This text is not a database at all, so finding it unchanged byte for byte proves that
        // the stopped worker neither wrote to the file nor replaced it.
        QVERIFY(makeFile(kDbFile, "previous copy"));

        FindWorker worker;
        Recorder recorder(&worker);
        // The stop comes before the start, so doWork must honour a request that is already there
        // and not clear it first.
        worker.requestStop();
        worker.doWork();
        QCOMPARE(recorder.events.first(), QStringLiteral("init"));
        QCOMPARE(recorder.events.last(), QStringLiteral("fini"));
        QVERIFY(recorder.records.isEmpty());
        QVERIFY(recorder.events.filter(QStringLiteral("完成查找")).isEmpty());
        QCOMPARE(TestSupport::readAll(kDbFile), QByteArray("previous copy"));
    }

    void searchOnWorkerThreadDeliversQueuedRecords()
    {
        QTemporaryDir dir;
        QVERIFY(makeFile(dir.filePath(QStringLiteral("名字 一.txt")), "twin"));
        QVERIFY(makeFile(dir.filePath(QStringLiteral("名字 二.txt")), "twin"));
        saveSettings({dir.path()});

        QThread thread;
        auto* worker = new FindWorker;
        worker->moveToThread(&thread);
        // The recorder stays in the test's thread while the worker lives in the other, so its
        // lines are added only while the wait below runs the event loop.
        Recorder recorder(worker, Qt::QueuedConnection);
        thread.start();
        // Queued as well, so doWork runs in the worker's thread; a direct call would run it here.
        QMetaObject::invokeMethod(worker, &FindWorker::doWork, Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(QStringLiteral("fini")), 20000);
        // The thread has to end before the worker is deleted from this one. The records are
        // checked in between, since they go with the worker.
        thread.quit();
        thread.wait();
        QCOMPARE(recorder.records.size(), 2);
        QCOMPARE(recorder.records.at(0)->FileName, QStringLiteral("名字 一.txt"));
        QCOMPARE(recorder.records.at(1)->FullMD5,
                 TestSupport::md5("twin"));
        delete worker;
    }
};

// Widgets play no part, so a QCoreApplication is enough to run the queued calls.
KELVANE_TEST_MAIN(QCoreApplication, TestFindWorker)
#include "tst_findworker.moc"
