#include <chrono>
#include <future>
#include <thread>

#include <sys/stat.h>

#include <QSettings>

#include "shell/CCfg.h"
#include "TestSupport.h"

class TestCfg : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QFile::remove(g_strCfgFile);
    }

    void missingFileGivesDefaults()
    {
        CCfg cfg;
        cfg.load(QString());
        QVERIFY(cfg.bFileTypeIsSame);
        QVERIFY(!cfg.bFileNameIsSame);
        QVERIFY(cfg.bFileSizeIsSame);
        QVERIFY(!cfg.bCreationTimeIsSame);
        QVERIFY(!cfg.bLastAccessTimeIsSame);
        QVERIFY(!cfg.bLastWriteTimeIsSame);
        QVERIFY(!cfg.bPartContentIsSame);
        QVERIFY(cfg.bFullContentIsSame);
        QVERIFY(cfg.lstFindPath.isEmpty());
        QVERIFY(!QFile::exists(g_strCfgFile));
    }

    void saveWritesExactKeysAndRoundTrips()
    {
        CCfg cfg;
        cfg.bFileTypeIsSame = false;
        cfg.bFileNameIsSame = true;
        cfg.bLastWriteTimeIsSame = true;
        cfg.lstFindPath = QStringList {QStringLiteral("/数据/照片"), QStringLiteral("D:/文档 备份"), QStringLiteral("/tmp/x")};
        QVERIFY(cfg.save(QString()));

        QSettings raw(QStringLiteral("kelvane.cfg"), QSettings::IniFormat);
        QCOMPARE(raw.value(QStringLiteral("Find/FileTypeIsSame")).toString(), QStringLiteral("false"));
        QCOMPARE(raw.value(QStringLiteral("Find/FileNameIsSame")).toString(), QStringLiteral("true"));
        QCOMPARE(raw.value(QStringLiteral("Find/FullContentIsSame")).toString(), QStringLiteral("true"));
        QCOMPARE(raw.value(QStringLiteral("FindPath/Count")).toString(), QStringLiteral("3"));
        QCOMPARE(raw.value(QStringLiteral("FindPath/Path1")).toString(), QStringLiteral("D:/文档 备份"));
        const QByteArray text = TestSupport::readAll(QStringLiteral("kelvane.cfg"));
        QVERIFY(text.contains("[Find]"));
        QVERIFY(text.contains("[FindPath]"));
        QVERIFY(text.contains("LastAccessTimeIsSame=false"));
        QVERIFY(text.contains("PartContentIsSame=false"));

        CCfg back;
        back.load(QString());
        QCOMPARE(back.bFileTypeIsSame, false);
        QCOMPARE(back.bFileNameIsSame, true);
        QCOMPARE(back.bFileSizeIsSame, true);
        QCOMPARE(back.bLastWriteTimeIsSame, true);
        QCOMPARE(back.bFullContentIsSame, true);
        QCOMPARE(back.lstFindPath, cfg.lstFindPath);
    }

    void shorterListKeepsOldKeysButLoadsCount()
    {
        CCfg three;
        three.lstFindPath = QStringList {QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c")};
        QVERIFY(three.save(QString()));
        CCfg one;
        one.lstFindPath = QStringList {QStringLiteral("/z")};
        QVERIFY(one.save(QString()));

        QSettings raw(g_strCfgFile, QSettings::IniFormat);
        QCOMPARE(raw.value(QStringLiteral("FindPath/Count")).toInt(), 1);
        QCOMPARE(raw.value(QStringLiteral("FindPath/Path0")).toString(), QStringLiteral("/z"));
        QCOMPARE(raw.value(QStringLiteral("FindPath/Path1")).toString(), QStringLiteral("/b"));
        QCOMPARE(raw.value(QStringLiteral("FindPath/Path2")).toString(), QStringLiteral("/c"));

        CCfg back;
        back.load(QString());
        QCOMPARE(back.lstFindPath, QStringList {QStringLiteral("/z")});
    }

    void handEditedValues_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("fullContent");
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("FALSE in capitals") << QByteArray("[Find]\nFullContentIsSame=FALSE\n") << false << QStringList();
        QTest::newRow("digit 0") << QByteArray("[Find]\nFullContentIsSame=0\n") << false << QStringList();
        QTest::newRow("yes") << QByteArray("[Find]\nFullContentIsSame=yes\n") << true << QStringList();
        QTest::newRow("empty") << QByteArray("[Find]\nFullContentIsSame=\n") << false << QStringList();
        QTest::newRow("negative count") << QByteArray("[FindPath]\nCount=-3\nPath0=/a\n") << true << QStringList();
        QTest::newRow("count not a number") << QByteArray("[FindPath]\nCount=abc\nPath0=/a\n") << true << QStringList();
        QTest::newRow("count beyond keys")
            << QByteArray("[FindPath]\nCount=3\nPath0=/a\n") << true
            << QStringList {QStringLiteral("/a"), QString(), QString()};
        QTest::newRow("garbage file") << QByteArray("\x01\x02[[[=\n\xff\xfe") << true << QStringList();
    }

    void handEditedValues()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, fullContent);
        QFETCH(QStringList, paths);
        QVERIFY(TestSupport::makeFile(g_strCfgFile, ini));
        CCfg cfg;
        cfg.load(QString());
        QCOMPARE(cfg.bFullContentIsSame, fullContent);
        QCOMPARE(cfg.lstFindPath, paths);
    }

    void hugeCountStaysBounded()
    {
        QVERIFY(TestSupport::makeFile(g_strCfgFile, "[FindPath]\nCount=2147483647\nPath0=/a\n"));
        CCfg cfg;
        cfg.load(QString());
        QCOMPARE(cfg.lstFindPath.first(), QStringLiteral("/a"));
        QVERIFY(cfg.lstFindPath.size() <= 65536);
    }

    void hiddenFlagsAreReadWhenSetByHand()
    {
        QVERIFY(TestSupport::makeFile(g_strCfgFile,
                                      "[Find]\nLastAccessTimeIsSame=true\nPartContentIsSame=true\n"));
        CCfg cfg;
        cfg.load(QString());
        QVERIFY(cfg.bLastAccessTimeIsSame);
        QVERIFY(cfg.bPartContentIsSame);
    }

    void saveReportsUnwritableFile()
    {
        // A folder where the file should be: fails even for root.
        QVERIFY(QDir().mkdir(g_strCfgFile));
        CCfg cfg;
        cfg.lstFindPath = QStringList {QStringLiteral("/a")};
        QVERIFY(!cfg.save(QString()));
        QVERIFY(QDir().rmdir(g_strCfgFile));
    }

    void settingsFileThatIsNoRegularFileIsNeverOpened_data()
    {
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("fifo") << false;
        QTest::newRow("link to a fifo") << true;
    }

    void settingsFileThatIsNoRegularFileIsNeverOpened()
    {
        QFETCH(bool, throughLink);
        QTemporaryDir dir;
        const QString fifo = throughLink ? dir.filePath(QStringLiteral("settings.fifo")) : g_strCfgFile;
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
        if (throughLink)
            QVERIFY(QFile::link(fifo, g_strCfgFile));

        // Opening a fifo without a writer blocks for ever: a load or save
        // that opened it would not come back.
        CCfg loaded;
        loaded.bFullContentIsSame = false;
        CCfg changed;
        changed.bFileNameIsSame = true;
        changed.lstFindPath = QStringList {QStringLiteral("/a")};
        bool saved = true;
        std::packaged_task<void()> task([&] {
            loaded.load(QString());
            saved = changed.save(QString());
        });
        std::future<void> done = task.get_future();
        std::thread thread(std::move(task));
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            qFatal("Loading or saving the settings blocked on a fifo");
        thread.join();

        QVERIFY(loaded.bFullContentIsSame);
        QVERIFY(!loaded.bFileNameIsSame);
        QVERIFY(loaded.lstFindPath.isEmpty());
        QVERIFY(!saved);
        QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
        QFile::remove(g_strCfgFile);
    }

    void linkedSettingsFileIsWrittenThrough()
    {
        // A managed settings file may be a link; it stays one and its target gets the settings.
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("managed.cfg"));
        QVERIFY(TestSupport::makeFile(target, QByteArray()));
        QVERIFY(QFile::link(target, g_strCfgFile));
        CCfg cfg;
        cfg.lstFindPath = QStringList {QStringLiteral("/managed")};
        QVERIFY(cfg.save(QString()));
        QVERIFY(QFileInfo(g_strCfgFile).isSymLink());
        CCfg back;
        back.load(target);
        QCOMPARE(back.lstFindPath, cfg.lstFindPath);
    }
};

KELVANE_TEST_MAIN(QCoreApplication, TestCfg)
#include "tst_cfg.moc"
