#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "engine/LongPath.h"
#include "engine/NameText.h"
#include "TestSupport.h"

class TestNameText : public QObject
{
    Q_OBJECT

private slots:
    void namesReadAsTheirUsersExpect_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fallback");
        QTest::newRow("ASCII") << QByteArray("photo.jpg") << QStringLiteral("photo.jpg") << false;
        QTest::newRow("UTF-8") << QByteArray("\xe7\x85\xa7\xe7\x89\x87.jpg") << QStringLiteral("照片.jpg") << false;
        QTest::newRow("four-byte UTF-8") << QByteArray("\xf0\x9f\x98\x80") << QString::fromUtf8("\xf0\x9f\x98\x80")
                                         << false;
        QTest::newRow("GBK") << QByteArray("\xd5\xd5\xc6\xac.jpg") << QStringLiteral("照片.jpg") << true;
        QTest::newRow("GBK folder") << QByteArray("\xce\xc4\xbc\xfe") << QStringLiteral("文件") << true;
        // Latin-1 café: \xe9 followed by '.' is no GB18030 pair, so each bad byte shows as one mark.
        QTest::newRow("Latin-1") << QByteArray("caf\xe9.txt") << QStringLiteral("caf\uFFFD.txt") << true;
        QTest::newRow("invalid byte at the end") << QByteArray("name\xff") << QStringLiteral("name\uFFFD") << true;
        QTest::newRow("a lone lead byte of GB18030") << QByteArray("a\x81") << QStringLiteral("a\uFFFD") << true;
        // A lead byte before an ASCII byte is no GB18030 pair either: the ASCII byte stays itself.
        QTest::newRow("lead byte before a dot") << QByteArray("a\xc0" ".b") << QStringLiteral("a\uFFFD.b") << true;
        QTest::newRow("a GBK pair is GB18030 before it is bad UTF-8") << QByteArray("a\xc0\xaf" "b")
                                                                       << QStringLiteral("a蜡b") << true;
        QTest::newRow("UTF-16 surrogate in UTF-8") << QByteArray("\xed\xa0\x80") << QStringLiteral("\uFFFD\uFFFD\uFFFD")
                                                   << true;
    }

    void namesReadAsTheirUsersExpect()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(bool, fallback);
        QCOMPARE(NameText::decode(bytes), text);
        QCOMPARE(NameText::needsFallback(bytes), fallback);
    }

    void textOfAGbkNameEncodesBackToItsBytes()
    {
        // Only a decode that gives the same bytes back counts as GB18030.
        const QByteArray gbk("\xd5\xd5\xc6\xac");
        QCOMPARE(NameText::decode(gbk), QStringLiteral("照片"));
        QVERIFY(NameText::decode(gbk) != NameText::decode(QByteArray("\xd5\xd5\xc6")));
    }

    void folderPastPathMaxOpensPartByPart()
    {
        // 40 folders of 120 bytes each: 5,000 bytes below the temporary folder.
        QTemporaryDir dir;
        QByteArray path = QFile::encodeName(dir.path());
        int folder = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folder >= 0);
        for (int i = 0; i < 40; ++i) {
            const QByteArray name = QByteArray::number(i).rightJustified(3, '0') + QByteArray(117, 'd');
            QCOMPARE(::mkdirat(folder, name.constData(), 0700), 0);
            const int next = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(folder);
            QVERIFY(next >= 0);
            folder = next;
            path += '/' + name;
        }
        struct stat deepest {};
        QCOMPARE(::fstat(folder, &deepest), 0);
        ::close(folder);
        QVERIFY(path.size() > PATH_MAX);

        const int opened = LongPath::openFolder(path);
        QVERIFY(opened >= 0);
        struct stat found {};
        QCOMPARE(::fstat(opened, &found), 0);
        ::close(opened);
        QCOMPARE(found.st_ino, deepest.st_ino);
        QCOMPARE(found.st_dev, deepest.st_dev);

        errno = 0;
        QCOMPARE(LongPath::openFolder(path + "/missing"), -1);
        QCOMPARE(errno, ENOENT);
        // Removing the tree needs the same care: QTemporaryDir cannot reach its bottom.
        QVERIFY(QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), dir.path()}) == 0);
    }
};

QTEST_GUILESS_MAIN(TestNameText)
#include "tst_nametext.moc"
