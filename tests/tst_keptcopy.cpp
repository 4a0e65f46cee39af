#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "actions/KeptCopy.h"
#include "engine/CFileInfo.h"
#include "GuiSupport.h"
#include "TestSupport.h"

using GuiSupport::recordOf;
using TestSupport::makeFile;
using TestSupport::pattern;
using TestSupport::readAll;

// The kept-copy rule without a window: what it answers before each removal
// of a group, as the group's files go one after the other.
class TestKeptCopy : public QObject
{
    Q_OBJECT

private slots:
    void keptCopyIsConfirmedBeforeEachRemoval_data()
    {
        QTest::addColumn<QString>("keptLink");
        QTest::addColumn<bool>("standsAfter");

        // A kept row that is a plain file stands however many files go.
        QTest::newRow("kept file") << QString() << true;
        // A kept row that leads to its content through the checked row's
        // link loses it when that link goes: the next removal must not happen.
        QTest::newRow("kept link through the removed link") << QStringLiteral("removed.link") << false;
    }

    void keptCopyIsConfirmedBeforeEachRemoval()
    {
        QFETCH(QString, keptLink);
        QFETCH(bool, standsAfter);
#ifdef Q_OS_WIN
        if (!keptLink.isEmpty())
            QSKIP(TestSupport::kNeedsSymlinks);
#endif

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray bytes = pattern(900, 1);
        const QString content = dir.filePath(QStringLiteral("outside/f.bin"));
        const QString removedLink = dir.filePath(QStringLiteral("removed.link"));
        const QString removedFile = dir.filePath(QStringLiteral("second/f.bin"));
        const QString kept = dir.filePath(QStringLiteral("kept.bin"));
        QVERIFY(makeFile(content, bytes));
        QVERIFY(makeFile(removedFile, bytes));
        QVERIFY(QFile::link(content, removedLink));
        if (keptLink.isEmpty())
            QVERIFY(makeFile(kept, bytes));
        else
            QVERIFY(QFile::link(dir.filePath(keptLink), kept));

        const CFileInfo keptRecord = recordOf(kept);
        const CFileInfo first = recordOf(removedLink);
        const CFileInfo second = recordOf(removedFile);
        KeptCopy rule({&keptRecord}, {&first, &second});
        QVERIFY(rule.confirm());
        QVERIFY(QFile::remove(removedLink));
        QCOMPARE(rule.confirm(), standsAfter);
        // Removing the link left the content where it was.
        QCOMPARE(readAll(content), bytes);
        QCOMPARE(readAll(removedFile), bytes);
    }

    void groupWithoutKeptRowKeepsNothing()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("a.bin"));
        QVERIFY(makeFile(file, pattern(10, 1)));
        const CFileInfo record = recordOf(file);
        KeptCopy rule({}, {&record});
        QVERIFY(!rule.confirm());
    }
};

KELVANE_TEST_MAIN(QCoreApplication, TestKeptCopy)
#include "tst_keptcopy.moc"
