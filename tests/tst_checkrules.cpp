/*
 * Compares plain functions with tables of expected answers: which files of a duplicate group get
 * checked or kept, how a size is written, how much space a group can free, and the Chinese lines
 * shown after an action or a failure. A slot whose name ends in _data fills a table, and Qt Test
 * then runs the slot of the same name once for each row. Lists of states and marks are written as
 * short letter strings, with statesOf turning them into input and lettersOf turning results back
 * into text. The tests share no state, so rows and slots can be added in any order.
 */
#include <QtTest>

#include "actions/ActionReport.h"
#include "actions/FileOperation.h"
#include "results/CheckRules.h"
#include "results/SelectionSummary.h"

using CheckRules::TimeMark;

namespace {
// One letter per file keeps the tables readable: U, P, C for states.
QVector<Qt::CheckState> statesOf(const QString& letters)
{
    // A letter other than C or P becomes Qt::Unchecked, so a mistyped letter in a table gives an
    // unchecked file and no error. CPU gives Checked, PartiallyChecked, Unchecked; an empty string
    // gives an empty list.
    QVector<Qt::CheckState> states;
    for (const QChar letter : letters) {
        states.append(letter == QLatin1Char('C') ? Qt::Checked
                          : letter == QLatin1Char('P') ? Qt::PartiallyChecked
                                                       : Qt::Unchecked);
    }
    return states;
}

// C: checked, K: kept (unchecked), -: left as it was.
QString lettersOf(const QVector<TimeMark>& marks)
{
    // One letter per mark, in the order of the files. A failed comparison then prints something
    // like CKC against CCK, and the place of the differing letter is the index of the file
    // concerned.
    QString letters;
    for (const TimeMark mark : marks)
        letters += mark == TimeMark::Check ? QLatin1Char('C') : mark == TimeMark::Keep ? QLatin1Char('K') : QLatin1Char('-');
    return letters;
}

QString day(int d)
{
    // The day is padded to two digits, so day(3) gives 2020-01-03 08:00:00. With a fixed width the
    // order of the texts is also the order of the dates; without the zero, day 10 would sort
    // before day 3.
    return QStringLiteral("2020-01-%1 08:00:00").arg(d, 2, 10, QLatin1Char('0'));
}
}

class TestCheckRules : public QObject
{
    Q_OBJECT

private slots:
    void groupStateFollowsItsFiles_data()
    {
        // The expected state travels as an int, which a test column can hold and print without
        // registering an enum.
        QTest::addColumn<QString>("files");
        QTest::addColumn<int>("group");

        QTest::newRow("no file counts as checked") << QString() << int(Qt::Checked);
        QTest::newRow("one unchecked") << QStringLiteral("U") << int(Qt::Unchecked);
        QTest::newRow("one checked") << QStringLiteral("C") << int(Qt::Checked);
        QTest::newRow("all unchecked") << QStringLiteral("UUU") << int(Qt::Unchecked);
        QTest::newRow("all checked") << QStringLiteral("CCC") << int(Qt::Checked);
        // One differing file is enough, wherever it stands: CCU and UUC both give a partial group.
        // A partial file makes the group partial even when it is alone.
        QTest::newRow("two of three checked") << QStringLiteral("CCU") << int(Qt::PartiallyChecked);
        QTest::newRow("last one checked") << QStringLiteral("UUC") << int(Qt::PartiallyChecked);
        QTest::newRow("a partial file") << QStringLiteral("P") << int(Qt::PartiallyChecked);
        QTest::newRow("partial among checked") << QStringLiteral("CPC") << int(Qt::PartiallyChecked);
        QTest::newRow("partial among unchecked") << QStringLiteral("UUP") << int(Qt::PartiallyChecked);
    }

    void groupStateFollowsItsFiles()
    {
        QFETCH(QString, files);
        QFETCH(int, group);

        QCOMPARE(int(CheckRules::groupState(statesOf(files))), group);
    }

    void stateBeyondTheKnownValuesCountsAsChecked()
    {
        // Qt::Checked is 2, so 3 lies just past the known values. Beside a checked file it must
        // not make the group partial and beside an unchecked one it must, exactly as a C would.
        const auto odd = static_cast<Qt::CheckState>(3);
        QCOMPARE(CheckRules::groupState({odd, Qt::Checked}), Qt::Checked);
        QCOMPARE(CheckRules::groupState({odd, Qt::Unchecked}), Qt::PartiallyChecked);
    }

    void timeCommandKeepsOneFile_data()
    {
        QTest::addColumn<QStringList>("times");
        QTest::addColumn<bool>("newest");
        QTest::addColumn<QString>("marks");

        // With newest set, the newer files are checked and the earliest, day(1) at index 1, is
        // kept: CKC. With it cleared, the older files are checked and day(3) at index 2 is kept:
        // CCK.
        const QStringList mixed {day(2), day(1), day(3)};
        QTest::newRow("newest keeps the earliest") << mixed << true << QStringLiteral("CKC");
        QTest::newRow("oldest keeps the latest") << mixed << false << QStringLiteral("CCK");
        QTest::newRow("newest, falling times") << QStringList {day(3), day(2), day(1)} << true << QStringLiteral("CCK");
        QTest::newRow("newest, earliest displaced twice") << QStringList {day(2), day(3), day(1)} << true
                                                          << QStringLiteral("CCK");
        QTest::newRow("newest, rising times") << QStringList {day(1), day(2), day(3)} << true << QStringLiteral("KCC");
        // On a tie the two commands keep opposite ends: three equal times give CCK for newest and
        // KCC for oldest. A change in how equal times are compared fails one of these two rows.
        QTest::newRow("newest keeps the last of equal times") << QStringList {day(1), day(1), day(1)} << true
                                                               << QStringLiteral("CCK");
        QTest::newRow("oldest keeps the first of equal times") << QStringList {day(1), day(1), day(1)} << false
                                                                << QStringLiteral("KCC");
        QTest::newRow("one file is kept") << QStringList {day(1)} << true << QStringLiteral("K");
        QTest::newRow("no file") << QStringList() << false << QString();
        // An empty time is handled differently by the two commands. With newest set such a file
        // gets no mark, while the dated file before it is still checked (C-K). With newest cleared
        // it is checked like the other files that are not kept (CCK).
        QTest::newRow("files without a time are left as they are")
            << QStringList {QString(), QString(), day(1)} << true << QStringLiteral("--K");
        QTest::newRow("newest, an empty time restarts the choice")
            << QStringList {day(1), QString(), day(2)} << true << QStringLiteral("C-K");
        QTest::newRow("oldest, an empty time is never later")
            << QStringList {day(1), QString(), day(2)} << false << QStringLiteral("CCK");
    }

    void timeCommandKeepsOneFile()
    {
        QFETCH(QStringList, times);
        QFETCH(bool, newest);
        QFETCH(QString, marks);

        // There is one mark per file, so comparing the letters also checks the count: a mark too
        // few shortens the text.
        QCOMPARE(lettersOf(CheckRules::marksByTime(times, newest)), marks);
    }

    void keepFolderKeepsItsFilesOnly_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("marks");

        // The test below passes the same path to marksByFolder as a literal, so the two have to be
        // changed together.
        const QString a = QStringLiteral("/data/a");
        QTest::newRow("the folder's file is kept, the others checked")
            << QStringList {QStringLiteral("/data/b"), a, QStringLiteral("/data/c")} << QStringLiteral("CKC");
        QTest::newRow("every file of the folder is kept") << QStringList {a, QStringLiteral("/data/b"), a}
                                                          << QStringLiteral("KCK");
        QTest::newRow("a group wholly in the folder keeps all") << QStringList {a, a} << QStringLiteral("KK");
        // When no file lies directly in the folder, nothing would be kept, so nothing may be
        // checked either. The result is -- and not CC, which would mark every copy of the group.
        QTest::newRow("a subfolder is not the folder")
            << QStringList {QStringLiteral("/data/a/sub"), QStringLiteral("/data/b")} << QStringLiteral("--");
        // /data/ab begins with /data/a, so comparing only the start of the path would keep both
        // files. The whole folder path has to match.
        QTest::newRow("a folder sharing the name's start is not the folder")
            << QStringList {QStringLiteral("/data/ab"), a} << QStringLiteral("CK");
        QTest::newRow("the parent folder is not the folder")
            << QStringList {QStringLiteral("/data"), QStringLiteral("/data/b")} << QStringLiteral("--");
        QTest::newRow("no file") << QStringList() << QString();
    }

    void keepFolderKeepsItsFilesOnly()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, marks);

        QCOMPARE(lettersOf(CheckRules::marksByFolder(folders, QStringLiteral("/data/a"))), marks);
    }

    void sizesAreShownWithOneDecimal_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");

        QTest::newRow("nothing") << qint64(0) << QStringLiteral("0 B");
        QTest::newRow("a few bytes") << qint64(100) << QStringLiteral("100 B");
        QTest::newRow("a byte short of one KB") << qint64(1023) << QStringLiteral("1023 B");
        QTest::newRow("one KB") << qint64(1024) << QStringLiteral("1.0 KB");
        // 1586 bytes are 1.549 KB, which one decimal shows as 1.5.
        QTest::newRow("rounded") << qint64(1536 + 50) << QStringLiteral("1.5 KB");
        // The unit is chosen from the byte count, before rounding. 1048575 bytes are 1023.999 KB;
        // that rounds to 1024.0 KB and does not move up to 1.0 MB.
        QTest::newRow("just below one MB") << qint64(1024 * 1024 - 1) << QStringLiteral("1024.0 KB");
        QTest::newRow("one MB") << qint64(1024 * 1024) << QStringLiteral("1.0 MB");
        QTest::newRow("2.5 MB") << qint64(5 * 512 * 1024) << QStringLiteral("2.5 MB");
        QTest::newRow("one GB") << (qint64(1) << 30) << QStringLiteral("1.0 GB");
        // 5 shifted by 32 is 21474836480 bytes, or 20 times 1 GB. The cast has to come before the
        // shift, because a 32-bit int cannot hold the result.
        QTest::newRow("beyond 32 bits") << (qint64(5) << 32) << QStringLiteral("20.0 GB");
        QTest::newRow("terabytes stay in GB") << (qint64(3) << 40) << QStringLiteral("3072.0 GB");
    }

    void sizesAreShownWithOneDecimal()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);

        QCOMPARE(SelectionSummary::formatSize(bytes), text);
    }

    void freeableKeepsOneCopy_data()
    {
        QTest::addColumn<QVector<qint64>>("sizes");
        QTest::addColumn<qint64>("freeable");

        QTest::newRow("no file") << QVector<qint64>() << qint64(0);
        QTest::newRow("one file frees nothing") << QVector<qint64> {500} << qint64(0);
        QTest::newRow("two copies") << QVector<qint64> {500, 500} << qint64(500);
        QTest::newRow("files - 1 times the size") << QVector<qint64> {7, 7, 7, 7} << qint64(21);
        QTest::newRow("empty files") << QVector<qint64> {0, 0, 0} << qint64(0);
        // The sum less the largest size: 10 + 30 + 20 = 60, and 60 - 30 = 30. With equal sizes
        // this gives the same as the row above, where 28 - 7 = 21.
        QTest::newRow("unequal sizes keep the largest") << QVector<qint64> {10, 30, 20} << qint64(30);
        QTest::newRow("beyond 32 bits") << QVector<qint64> {qint64(3) << 32, qint64(3) << 32} << (qint64(3) << 32);
    }

    void freeableKeepsOneCopy()
    {
        QFETCH(QVector<qint64>, sizes);
        QFETCH(qint64, freeable);

        QCOMPARE(SelectionSummary::freeableOf(sizes), freeable);
    }

    void selectionLineShowsTheFigures()
    {
        // No field is set before the first comparison, so a new Figures has to start with zeros.
        SelectionSummary::Figures figures;
        QCOMPARE(SelectionSummary::selectionText(figures), QStringLiteral("已选中 0 个文件，共 0 B；可释放 0 B"));
        figures.iFiles = 3;
        figures.iBytes = 3 * 1024 * 1024;
        // 3 GB is 3221225472 bytes, more than a signed 32-bit int holds, so the shift is done in
        // qint64. It differs from iBytes so that swapped fields would show in the text.
        figures.iFreeable = qint64(3) << 30;
        QCOMPARE(SelectionSummary::selectionText(figures), QStringLiteral("已选中 3 个文件，共 3.0 MB；可释放 3.0 GB"));
    }

    void actionLineCountsWhatWasDone_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("done");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("failed");
        QTest::addColumn<QString>("text");

        // The link's target is taken from failuresLink(), so the table follows a change of it.
        // Only rows with a failed count above zero expect the link.
        const QString link = QStringLiteral("<a href=\"%1\">查看</a>").arg(failuresLink());
        QTest::newRow("delete") << int(FileAction::Delete) << 3 << qint64(3072) << 0 << QStringLiteral("已删除 3 个文件，释放 3.0 KB。");
        QTest::newRow("trash") << int(FileAction::Trash) << 2 << qint64(1 << 20) << 0
                               << QStringLiteral("已移到回收站 2 个文件（1.0 MB）。");
        // Move and copy receive a byte count as well, but their lines must not show it. Delete
        // reports it as freed space and trash puts it in brackets.
        QTest::newRow("move") << int(FileAction::Move) << 4 << qint64(4096) << 0 << QStringLiteral("已移动 4 个文件。");
        QTest::newRow("copy") << int(FileAction::Copy) << 1 << qint64(10) << 0 << QStringLiteral("已复制 1 个文件。");
        QTest::newRow("delete with failures") << int(FileAction::Delete) << 1 << qint64(512) << 2
                                              << QStringLiteral("已删除 1 个文件，释放 512 B。2 个失败，") + link;
        QTest::newRow("move, all failed") << int(FileAction::Move) << 0 << qint64(0) << 5
                                          << QStringLiteral("已移动 0 个文件。5 个失败，") + link;
        QTest::newRow("nothing to do") << int(FileAction::Trash) << 0 << qint64(0) << 0
                                       << QStringLiteral("已移到回收站 0 个文件（0 B）。");
    }

    void actionLineCountsWhatWasDone()
    {
        QFETCH(int, action);
        QFETCH(int, done);
        QFETCH(qint64, bytes);
        QFETCH(int, failed);
        QFETCH(QString, text);

        QCOMPARE(actionText(static_cast<FileAction>(action), done, bytes, failed), text);
    }

    void failureReasonsAreTheShownTexts_data()
    {
        // The texts are compared literally, so new wording has to be entered here as well as where
        // outcomeReason gets it.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("reason");

        QTest::newRow("name taken") << int(FileOutcome::NameTaken) << QStringLiteral("目标位置已有同名文件");
        QTest::newRow("no room") << int(FileOutcome::NoRoom) << QStringLiteral("目标位置空间不足");
        QTest::newRow("changed") << int(FileOutcome::ChangedSinceSearch) << QStringLiteral("文件在查找后已改变");
        QTest::newRow("read-only") << int(FileOutcome::ReadOnly) << QStringLiteral("文件只读");
        QTest::newRow("no kept copy") << int(FileOutcome::NoKeptCopy) << QStringLiteral("组内没有保留的副本");
        QTest::newRow("trash") << int(FileOutcome::TrashFailed) << QStringLiteral("无法移到回收站");
        QTest::newRow("other") << int(FileOutcome::Failed) << QStringLiteral("操作失败");
    }

    void failureReasonsAreTheShownTexts()
    {
        QFETCH(int, outcome);
        QFETCH(QString, reason);

        QCOMPARE(outcomeReason(static_cast<FileOutcome>(outcome)), reason);
    }
};

// No application object is created. That is enough as long as the tested functions need no widgets
// and no event loop.
QTEST_APPLESS_MAIN(TestCheckRules)
#include "tst_checkrules.moc"
