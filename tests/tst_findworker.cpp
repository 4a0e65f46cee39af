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
const QString kDbFile = QStringLiteral("kelvane.db");

// Records every signal of a worker as one line, in arrival order.
class Recorder : public QObject
{
public:
    explicit Recorder(FindWorker* worker, Qt::ConnectionType type = Qt::AutoConnection)
    {
        connect(worker, &FindWorker::resultInit, this, [this] { events << QStringLiteral("init"); }, type);
        connect(worker, &FindWorker::resultGroup, this,
                [this](const QString& caption) { events << QStringLiteral("group:") + caption; }, type);
        connect(worker, &FindWorker::resultItem, this, [this](CFileInfo* info) {
            events << QStringLiteral("item:") + info->FileName;
            records << info;
        }, type);
        connect(worker, &FindWorker::resultFini, this, [this] { events << QStringLiteral("fini"); }, type);
        connect(worker, &FindWorker::stepInfo, this,
                [this](const QString& text) { events << QStringLiteral("step:") + text; }, type);
    }

    QStringList events;
    QList<CFileInfo*> records;
};

void saveSettings(const QStringList& folders, bool content = true)
{
    CCfg cfg;
    cfg.bFileTypeIsSame = false;
    cfg.bFullContentIsSame = content;
    cfg.lstFindPath = folders;
    QVERIFY(cfg.save(QString()));
}

QString summary(int files, int groups, int reported)
{
    return QStringLiteral("step:完成查找。在 %1 个文件中找到了 %2 个重复的文件组, 总共有 %3 个文件。")
        .arg(files).arg(groups).arg(reported);
}

int rowCount(const QString& table)
{
    SQLite::Database db(kDbFile.toStdString(), SQLite::OPEN_READONLY);
    return db.execAndGet(("SELECT COUNT(*) FROM " + table).toStdString()).getInt();
}

QStringList schema()
{
    SQLite::Database db(kDbFile.toStdString(), SQLite::OPEN_READONLY);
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
        QFile::remove(g_strCfgFile);
        QFile::remove(kDbFile);
        QDir(kDbFile).removeRecursively();
    }

    void emptySearchStillReportsAndSaves()
    {
        FindWorker worker;
        Recorder recorder(&worker);
        worker.doWork();
        QCOMPARE(recorder.events,
                 (QStringList {"init", "step:开始查找文件...", "step:开始比较文件元信息...",
                               "step:开始比较文件内容...", summary(0, 0, 0), "fini"}));
        QCOMPARE(schema(), (QStringList {QLatin1String(FileTables::CreateFindFile).trimmed(),
                                         QLatin1String(FileTables::CreateResultFile).trimmed()}));
        QCOMPARE(rowCount("FindFile"), 0);
        QCOMPARE(rowCount("ResultFile"), 0);
    }

    void groupsAreStreamedInOrderWithSummary()
    {
        QTemporaryDir dir;
        for (const char* name : {"a1", "a2"})
            QVERIFY(makeFile(dir.filePath(name), pattern(10, 1)));
        for (const char* name : {"b1", "b2"})
            QVERIFY(makeFile(dir.filePath(name), pattern(20, 2)));
        for (const char* name : {"c1", "c2", "c3", "c4"})
            QVERIFY(makeFile(dir.filePath(name), pattern(30, 3)));
        QVERIFY(makeFile(dir.filePath("lonely"), pattern(30, 4)));
        saveSettings({dir.path()});

        FindWorker worker;
        Recorder recorder(&worker);
        worker.doWork();
        const QString md5a = QString::fromLatin1(QCryptographicHash::hash(pattern(10, 1), QCryptographicHash::Md5).toHex());
        QCOMPARE(recorder.events.mid(0, 7),
                 (QStringList {"init", "step:开始查找文件...", "step:开始比较文件元信息...",
                               "step:开始比较文件内容...",
                               QStringLiteral("group:文件大小 : 10    文件MD5 : %1    ").arg(md5a), "item:a1", "item:a2"}));
        QCOMPARE(recorder.events.filter(QRegularExpression("^group:")).size(), 3);
        QCOMPARE(recorder.events.filter(QRegularExpression("^item:")).size(), 8);
        QVERIFY(recorder.events.at(7).startsWith("group:文件大小 : 20    "));
        QVERIFY(recorder.events.at(10).startsWith("group:文件大小 : 30    "));
        QCOMPARE(recorder.events.mid(recorder.events.size() - 2), (QStringList {summary(9, 3, 8), "fini"}));

        QCOMPARE(rowCount("FindFile"), 9);
        QCOMPARE(rowCount("ResultFile"), 8);
        // Records stay readable after the search until the worker goes.
        QCOMPARE(recorder.records.last()->FileSize, 30);
    }

    void searchWithoutContentLeavesResultTableEmpty()
    {
        QTemporaryDir dir;
        QVERIFY(makeFile(dir.filePath("x1"), "aa"));
        QVERIFY(makeFile(dir.filePath("x2"), "bb"));
        QVERIFY(makeFile(dir.filePath("y"), "ccc"));
        saveSettings({dir.path()}, false);

        FindWorker worker;
        Recorder recorder(&worker);
        worker.doWork();
        QVERIFY(!recorder.events.contains("step:开始比较文件内容..."));
        QCOMPARE(recorder.events.mid(recorder.events.size() - 2), (QStringList {summary(3, 1, 2), "fini"}));
        QCOMPARE(rowCount("FindFile"), 3);
        QCOMPARE(rowCount("ResultFile"), 0);
    }

    void secondSearchReplacesTheDatabase()
    {
        QTemporaryDir first;
        QTemporaryDir second;
        for (const char* name : {"1", "2", "3"})
            QVERIFY(makeFile(first.filePath(name), "x"));
        QVERIFY(makeFile(second.filePath("only"), "x"));
        saveSettings({first.path()});
        {
            FindWorker worker;
            worker.doWork();
        }
        QCOMPARE(rowCount("FindFile"), 3);
        saveSettings({second.path()});
        {
            FindWorker worker;
            worker.doWork();
        }
        QCOMPARE(rowCount("FindFile"), 1);
        QCOMPARE(rowCount("ResultFile"), 0);
    }

    void unusableDatabaseFileIsLeftAloneAndSearchEnds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not a database") << "text";
        QTest::newRow("a folder") << "folder";
        QTest::newRow("locked by another connection") << "locked";
    }

    void unusableDatabaseFileIsLeftAloneAndSearchEnds()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QVERIFY(makeFile(dir.filePath("a"), "same"));
        QVERIFY(makeFile(dir.filePath("b"), "same"));
        saveSettings({dir.path()});

        std::unique_ptr<SQLite::Database> holder;
        QByteArray before;
        if (kind == "text") {
            QVERIFY(makeFile(kDbFile, "this is not a database, keep me\n"));
        } else if (kind == "folder") {
            QVERIFY(QDir().mkdir(kDbFile));
        } else {
            holder = std::make_unique<SQLite::Database>(kDbFile.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            holder->exec("CREATE TABLE keep(x)");
            holder->exec("INSERT INTO keep VALUES(1)");
            holder->exec("BEGIN EXCLUSIVE");
            holder->exec("INSERT INTO keep VALUES(2)");
        }
        if (kind != "folder")
            before = TestSupport::readAll(kDbFile);

        FindWorker worker;
        Recorder recorder(&worker);
        worker.doWork();
        QCOMPARE(recorder.events.mid(recorder.events.size() - 2), (QStringList {summary(2, 1, 2), "fini"}));
        if (kind == "folder")
            QVERIFY(QFileInfo(kDbFile).isDir());
        else
            QCOMPARE(TestSupport::readAll(kDbFile), before);
        if (holder) {
            holder->exec("COMMIT");
            QCOMPARE(holder->execAndGet("SELECT COUNT(*) FROM keep").getInt(), 2);
        }
    }

    void databaseFailureIsReportedAndSearchEnds()
    {
        QTemporaryDir dir;
        QVERIFY(makeFile(dir.filePath("a"), "same"));
        saveSettings({dir.path()});

        FindWorker worker;
        Recorder recorder(&worker);
        // SQLite's own allocation limit makes the working database run out of memory.
        const sqlite3_int64 previous = sqlite3_hard_heap_limit64(1);
        worker.doWork();
        sqlite3_hard_heap_limit64(previous);
        QCOMPARE(recorder.events.first(), QStringLiteral("init"));
        QCOMPARE(recorder.events.last(), QStringLiteral("fini"));
        const QString failure = recorder.events.at(recorder.events.size() - 2);
        QVERIFY2(failure.startsWith(QStringLiteral("step:查找失败")), qPrintable(failure));
    }

    void stoppedSearchReportsNothingAndKeepsTheDatabase()
    {
        QTemporaryDir dir;
        QVERIFY(makeFile(dir.filePath("a"), "same"));
        QVERIFY(makeFile(dir.filePath("b"), "same"));
        saveSettings({dir.path()});
        QVERIFY(makeFile(kDbFile, "previous copy"));

        FindWorker worker;
        Recorder recorder(&worker);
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
        QVERIFY(makeFile(dir.filePath("名字 一.txt"), "twin"));
        QVERIFY(makeFile(dir.filePath("名字 二.txt"), "twin"));
        saveSettings({dir.path()});

        QThread thread;
        auto* worker = new FindWorker;
        worker->moveToThread(&thread);
        Recorder recorder(worker, Qt::QueuedConnection);
        thread.start();
        QMetaObject::invokeMethod(worker, &FindWorker::doWork, Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("fini"), 20000);
        thread.quit();
        thread.wait();
        QCOMPARE(recorder.records.size(), 2);
        QCOMPARE(recorder.records.at(0)->FileName, QStringLiteral("名字 一.txt"));
        QCOMPARE(recorder.records.at(1)->FullMD5,
                 QString::fromLatin1(QCryptographicHash::hash("twin", QCryptographicHash::Md5).toHex()));
        delete worker;
    }
};

KELVANE_TEST_MAIN(QCoreApplication, TestFindWorker)
#include "tst_findworker.moc"
