/*
 * Drives a MainWindow with hand-made records, without any search, and checks what its result tree
 * shows and which files its selection commands check. Groups and files enter through the window's
 * find handlers, directly or by way of addGroup and addFile, in the order of a search: init, a
 * group, its files, then fini. The records live in the Results object and the tree items point to
 * them, so both must last as long as the rows are looked at. Check states are set and read as
 * letters in row order, C for checked and U for unchecked, so "CUC" is a group of three whose
 * middle file is unchecked.
 */
#include <deque>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidget>

#include "engine/CFileInfo.h"
#include "results/ResultTree.h"
#include "shell/MainWindow.h"
#include "GuiSupport.h"
#include "TestSupport.h"

using TreeStates::clickFiles;
using TreeStates::fileStates;
using TreeStates::letter;

namespace {
// Adds to the shared window fixture a lookup of the selection commands by the text a user reads,
// so a renamed menu entry makes the tests fail.
struct Results : ResultWindow
{
    QAction* selectionCommand(const QString& text) const
    {
        return menuAction("tbSelFile", text);
    }
};

// Files from here share folder, size and type, so a test sees just the name and the times it
// passes. A time left out is an empty text, which stands for an unknown time.
CFileInfo record(const QString& name, const QString& creation = QString(), const QString& write = QString())
{
    CFileInfo info;
    info.FilePath = QStringLiteral("/data/dups");
    info.FileName = name;
    info.FileSize = 100;
    info.FileType = QStringLiteral("txt");
    info.CreationTime = creation;
    info.LastWriteTime = write;
    return info;
}


// For tests in which the folder or the size matters; the times stay unknown.
CFileInfo fileIn(const QString& folder, const QString& name, qint64 size)
{
    CFileInfo info = record(name);
    info.FilePath = folder;
    info.FileSize = size;
    return info;
}

// In order: newest created, oldest created, newest modified, oldest modified, select all, select
// none. The command that keeps a folder is tested on its own and is not in this list.
const QStringList kSelectionCommands {QStringLiteral("选择最新创建"), QStringLiteral("选择最旧创建"),
                                      QStringLiteral("选择最新修改"), QStringLiteral("选择最旧修改"),
                                      QStringLiteral("选择全部"),     QStringLiteral("取消全部")};
}

// Slots ending in _data supply the rows for the slot of the same name. A test that needs a window
// builds its own Results, so no check state passes from one test to the next.
class TestResults : public QObject
{
    Q_OBJECT

private slots:
    void groupItemsShowTheirCaptionOnly()
    {
        Results r;
        int changes = 0;
        // Counts the tree's signals from before the first row, so that rows which emit while being
        // filled in would be noticed.
        connect(r.tree, &QTreeWidget::itemChanged, this, [&changes] { ++changes; });

        // A file reported before any group has nowhere to go.
        r.window.handleFindItem(nullptr);
        QCOMPARE(r.tree->topLevelItemCount(), 0);

        QTreeWidgetItem* first = r.addGroup(QStringLiteral("大小：12 字节"));
        r.addFile(record(QStringLiteral("a.txt")));
        r.addFile(record(QStringLiteral("b.txt")));
        // The same caption as before must still open a new group: c.txt belongs under the second
        // row, not under the first.
        QTreeWidgetItem* second = r.addGroup(QStringLiteral("大小：12 字节"));
        r.addFile(record(QStringLiteral("c.txt")));

        QCOMPARE(r.tree->topLevelItemCount(), 2);
        QVERIFY(first != second);
        QCOMPARE(first->childCount(), 2);
        QCOMPARE(second->childCount(), 1);
        for (QTreeWidgetItem* group : {first, second}) {
            QCOMPARE(group->text(0), QStringLiteral("大小：12 字节"));
            for (int column = 1; column < 7; ++column)
                QCOMPARE(group->text(column), QString());
            QCOMPARE(group->checkState(0), Qt::Unchecked);
            // A null record is what tells a group row from a file row.
            QCOMPARE(ResultTree::fileInfoOf(group), nullptr);
            QCOMPARE(group->data(0, ResultTree::FileInfoRole).value<CFileInfo*>(), nullptr);
        }
        // Filling the tree must not start the check propagation.
        QCOMPARE(changes, 0);
        // A change by hand does raise the counter, which shows that the zero above came from
        // silent filling and not from a dead connection.
        first->child(0)->setCheckState(0, Qt::Checked);
        QVERIFY(changes > 0);
    }

    void fileItemShowsItsRecord_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("sizeText");
        QTest::addColumn<QString>("md5");

        // An empty file still has a checksum, the well-known MD5 of no input, and its size reads
        // "0" and not blank.
        QTest::newRow("empty file") << qint64(0) << "0" << "d41d8cd98f00b204e9800998ecf8427e";
        // The size does not fit in 32 bits: cut to that width, 5000000123 would show as 705032827.
        QTest::newRow("over 4 GiB") << qint64(5000000123) << "5000000123" << "0123456789abcdef0123456789abcdef";
        // Without a full checksum the last column stays blank. The partial one is set in each row
        // and must not take its place.
        QTest::newRow("contents not compared") << qint64(1234567) << "1234567" << QString();
    }

    void fileItemShowsItsRecord()
    {
        QFETCH(qint64, size);
        QFETCH(QString, sizeText);
        QFETCH(QString, md5);

        Results r;
        r.addGroup(QStringLiteral("组"));
        CFileInfo info;
        info.FilePath = QStringLiteral("/data/照片/2020");
        info.FileName = QStringLiteral("海边 1.jpg");
        info.FileSize = size;
        info.FileType = QStringLiteral("jpg");
        info.CreationTime = QStringLiteral("2020-01-02 03:04:05");
        // The access time and the partial checksum have no column. Their values differ from all
        // the others, so either would be noticed if it were shown in a wrong place.
        info.LastAccessTime = QStringLiteral("2021-01-01 00:00:00");
        info.LastWriteTime = QStringLiteral("2020-06-07 08:09:10");
        info.PartMD5 = QStringLiteral("ffffffffffffffffffffffffffffffff");
        info.FullMD5 = md5;
        QTreeWidgetItem* item = r.addFile(info);
        QVERIFY(item);

        const QStringList texts {info.FilePath, info.FileName, sizeText, info.FileType,
                                 info.CreationTime, info.LastWriteTime, md5};
        QCOMPARE(item->columnCount(), 7);
        for (int column = 0; column < 7; ++column)
            QCOMPARE(item->text(column), texts[column]);
        QCOMPARE(item->checkState(0), Qt::Unchecked);
        QCOMPARE(item->childCount(), 0);
        // The item points to the record kept in r.records, not to the local info.
        CFileInfo* stored = &r.records.back();
        // QVariant finds the pointer by its exact type, so a const CFileInfo* stored under this
        // role would come back as null.
        QCOMPARE(item->data(0, ResultTree::FileInfoRole).typeName(), "CFileInfo*");
        QCOMPARE(item->data(0, ResultTree::FileInfoRole).value<CFileInfo*>(), stored);
        QCOMPARE(ResultTree::fileInfoOf(item), stored);
    }

    void fileJoiningACheckedGroupArrivesUnchecked()
    {
        Results r;
        QTreeWidgetItem* group = r.addGroup(QStringLiteral("组"));
        r.addFile(record(QStringLiteral("a.txt")));
        r.addFile(record(QStringLiteral("b.txt")));
        // Checking the group row passes the state on to the two files it has at this moment.
        group->setCheckState(0, Qt::Checked);
        QCOMPARE(fileStates(group), QStringLiteral("CC"));

        QTreeWidgetItem* late = r.addFile(record(QStringLiteral("c.txt")));
        QCOMPARE(late->checkState(0), Qt::Unchecked);
        // Adding a row does not work out the group's state again, so the group stays checked above
        // an unchecked file.
        QCOMPARE(group->checkState(0), Qt::Checked);

        // The next change inside the group brings its state in line again.
        group->child(0)->setCheckState(0, Qt::Unchecked);
        // The files stood at "CCU"; unchecking the first gives "UCU", and one checked file out of
        // three makes the group partial.
        QCOMPARE(fileStates(group), QStringLiteral("UCU"));
        QCOMPARE(group->checkState(0), Qt::PartiallyChecked);
    }

    void groupStateFollowsItsFiles()
    {
        Results r;
        QTreeWidgetItem* group = r.addGroup(QStringLiteral("组一"));
        for (const char* name : {"a", "b", "c"})
            r.addFile(record(QLatin1String(name)));
        QTreeWidgetItem* other = r.addGroup(QStringLiteral("组二"));
        r.addFile(record(QStringLiteral("d")));
        r.addFile(record(QStringLiteral("e")));

        // Two of three files checked leave the group partial; the third completes it, and taking
        // any one back makes it partial again.
        group->child(0)->setCheckState(0, Qt::Checked);
        group->child(2)->setCheckState(0, Qt::Checked);
        QCOMPARE(group->checkState(0), Qt::PartiallyChecked);

        group->child(1)->setCheckState(0, Qt::Checked);
        QCOMPARE(group->checkState(0), Qt::Checked);

        group->child(1)->setCheckState(0, Qt::Unchecked);
        QCOMPARE(group->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(fileStates(group), QStringLiteral("CUC"));

        // The middle file is unchecked already, so after these two nothing is checked and the
        // group returns to unchecked.
        group->child(0)->setCheckState(0, Qt::Unchecked);
        group->child(2)->setCheckState(0, Qt::Unchecked);
        QCOMPARE(group->checkState(0), Qt::Unchecked);

        // Another group is never touched.
        QCOMPARE(other->checkState(0), Qt::Unchecked);
        QCOMPARE(fileStates(other), QStringLiteral("UU"));
    }

    void clickingAGroupSetsAllItsFiles_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<Qt::CheckState>("groupBefore");
        QTest::addColumn<Qt::CheckState>("click");
        QTest::addColumn<QString>("after");

        QTest::newRow("checked group unchecked") << "CCC" << Qt::Checked << Qt::Unchecked << "UUU";
        // A partial group goes to fully checked: the file that was checked stays so and the other
        // two join it.
        QTest::newRow("partial group checked") << "UCU" << Qt::PartiallyChecked << Qt::Checked << "CCC";
        QTest::newRow("unchecked group checked") << "UUU" << Qt::Unchecked << Qt::Checked << "CCC";
    }

    void clickingAGroupSetsAllItsFiles()
    {
        QFETCH(QString, before);
        QFETCH(Qt::CheckState, groupBefore);
        QFETCH(Qt::CheckState, click);
        QFETCH(QString, after);

        Results r;
        QTreeWidgetItem* group = r.addGroup(QStringLiteral("组一"));
        for (const char* name : {"a", "b", "c"})
            r.addFile(record(QLatin1String(name)));
        QTreeWidgetItem* other = r.addGroup(QStringLiteral("组二"));
        r.addFile(record(QStringLiteral("d")));
        r.addFile(record(QStringLiteral("e")));
        // The second group starts as "UC", a pattern that would be lost if a change of the first
        // group spilled over in either direction.
        other->child(1)->setCheckState(0, Qt::Checked);

        // Sets the files one by one, so the group's state before the click is the one the
        // propagation worked out, not one the test put there.
        clickFiles(group, before);
        QCOMPARE(group->checkState(0), groupBefore);

        // Setting the state on the group row stands for a click on its check box and must reach
        // its files through itemChanged.
        group->setCheckState(0, click);
        QCOMPARE(fileStates(group), after);
        QCOMPARE(group->checkState(0), click);
        QCOMPARE(fileStates(other), QStringLiteral("UC"));
        QCOMPARE(other->checkState(0), Qt::PartiallyChecked);
    }

    void timeSelection_data()
    {
        // A command checks the files to be dealt with and leaves one file unchecked, the one that
        // is kept. "Newest" therefore keeps the earliest time and "oldest" keeps the latest.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("times");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<Qt::CheckState>("groupAfter");

        // The times are texts with the largest unit first, so comparing them as texts gives the
        // order of the dates.
        const QString day1 = QStringLiteral("2020-01-01 10:00:00");
        const QString day2 = QStringLiteral("2020-01-02 10:00:00");
        const QString day3 = QStringLiteral("2020-01-03 10:00:00");
        const QString newestCreated = QStringLiteral("选择最新创建");
        const QString oldestCreated = QStringLiteral("选择最旧创建");
        const QString newestWritten = QStringLiteral("选择最新修改");
        const QString oldestWritten = QStringLiteral("选择最旧修改");

        // Times 2, 1, 3: the earliest is the middle file, which stays unchecked, so the result is
        // "CUC".
        QTest::newRow("newest created keeps the earliest")
            << newestCreated << "CreationTime" << QStringList {day2, day1, day3} << "UUU" << "CUC"
            << Qt::PartiallyChecked;
        // The same times with the opposite command: the latest is the third file, so the result is
        // "CCU".
        QTest::newRow("oldest created keeps the latest")
            << oldestCreated << "CreationTime" << QStringList {day2, day1, day3} << "UUU" << "CCU"
            << Qt::PartiallyChecked;
        QTest::newRow("newest with falling times")
            << newestCreated << "CreationTime" << QStringList {day3, day2, day1} << "UUU" << "CCU"
            << Qt::PartiallyChecked;
        // The earliest comes last, after a rise, so the file to keep cannot be settled before the
        // whole group has been looked at.
        QTest::newRow("newest with days 2, 3, 1")
            << newestCreated << "CreationTime" << QStringList {day2, day3, day1} << "UUU" << "CCU"
            << Qt::PartiallyChecked;
        // The middle file starts checked and must be unchecked again, with the same result as from
        // "UUU".
        QTest::newRow("earlier states do not matter")
            << newestCreated << "CreationTime" << QStringList {day2, day1, day3} << "UCU" << "CUC"
            << Qt::PartiallyChecked;
        // The first two files share the earliest time. The later of them is kept, so the result is
        // "CUC" and not "UCC".
        QTest::newRow("newest written, tie keeps the last")
            << newestWritten << "LastWriteTime" << QStringList {day1, day1, day2} << "UUU" << "CUC"
            << Qt::PartiallyChecked;
        // The last two files share the latest time. Here the earlier of them is kept, the reverse
        // of the rule for "newest".
        QTest::newRow("oldest written, tie keeps the first")
            << oldestWritten << "LastWriteTime" << QStringList {day1, day2, day2} << "UUU" << "CUC"
            << Qt::PartiallyChecked;
        // With three equal times the tie rule alone decides: the last file is kept for "newest",
        // the first for "oldest" in the next row.
        QTest::newRow("newest written, all tied")
            << newestWritten << "LastWriteTime" << QStringList {day1, day1, day1} << "CCC" << "CCU"
            << Qt::PartiallyChecked;
        QTest::newRow("oldest written, all tied")
            << oldestWritten << "LastWriteTime" << QStringList {day1, day1, day1} << "CCC" << "UCC"
            << Qt::PartiallyChecked;
        // An empty text sorts before any date, yet the first file is not taken as the earliest.
        // The file of day 1 is kept, and the one without a time ends checked, as it began.
        QTest::newRow("unknown time is passed by")
            << newestCreated << "CreationTime" << QStringList {QString(), day1, day2} << "CCC" << "CUC"
            << Qt::PartiallyChecked;
        // A file alone in its group is the one to keep, so the command unchecks it and the group
        // follows.
        QTest::newRow("lone file is unchecked")
            << oldestWritten << "LastWriteTime" << QStringList {day1} << "C" << "U" << Qt::Unchecked;
    }

    void timeSelection()
    {
        QFETCH(QString, command);
        QFETCH(QString, key);
        QFETCH(QStringList, times);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(Qt::CheckState, groupAfter);

        Results r;
        QTreeWidgetItem* group = r.addGroup(QStringLiteral("组一"));
        for (int i = 0; i < times.size(); ++i) {
            // The other time falls from file to file, so using the wrong key shows.
            const QString other = QStringLiteral("2000-01-0%1 00:00:00").arg(9 - i);
            // The time that the command should ignore runs 9, 8, 7 January 2000. With days 2, 1, 3
            // and "newest", the wrong key would keep the third file and give "CCU" instead of
            // "CUC".
            const bool byCreation = key == QLatin1String("CreationTime");
            r.addFile(record(QStringLiteral("f%1").arg(i), byCreation ? times[i] : other,
                             byCreation ? other : times[i]));
        }
        // Done before the second group exists; that one starts with its files unchecked in all
        // rows.
        clickFiles(group, before);
        // A second group shows the command handles every group, not just the first.
        QTreeWidgetItem* second = r.addGroup(QStringLiteral("组二"));
        // Both times of a file are equal here, so the outcome depends on the direction of the
        // command and not on its key.
        const QString june1 = QStringLiteral("2019-06-01 00:00:00");
        const QString june2 = QStringLiteral("2019-06-02 00:00:00");
        r.addFile(record(QStringLiteral("g1"), june1, june1));
        r.addFile(record(QStringLiteral("g2"), june2, june2));

        QAction* action = r.selectionCommand(command);
        QVERIFY(action);
        action->trigger();

        QCOMPARE(fileStates(group), after);
        QCOMPARE(group->checkState(0), groupAfter);
        const bool newest = command.contains(QStringLiteral("最新"));
        // "Newest" keeps g1 with the earlier date, giving "UC"; "oldest" keeps g2, giving "CU".
        QCOMPARE(fileStates(second), newest ? QStringLiteral("UC") : QStringLiteral("CU"));
        QCOMPARE(second->checkState(0), Qt::PartiallyChecked);
    }

    void selectAllThenNone()
    {
        Results r;
        QTreeWidgetItem* first = r.addGroup(QStringLiteral("组一"));
        r.addFile(record(QStringLiteral("a")));
        r.addFile(record(QStringLiteral("b")));
        QTreeWidgetItem* second = r.addGroup(QStringLiteral("组二"));
        for (const char* name : {"c", "d", "e"})
            r.addFile(record(QLatin1String(name)));
        // One file is checked beforehand, so "select all" has to complete a partial group as well
        // as fill an unchecked one.
        second->child(1)->setCheckState(0, Qt::Checked);

        QAction* all = r.selectionCommand(QStringLiteral("选择全部"));
        QAction* none = r.selectionCommand(QStringLiteral("取消全部"));
        QVERIFY(all && none);

        all->trigger();
        QCOMPARE(fileStates(first), QStringLiteral("CC"));
        QCOMPARE(fileStates(second), QStringLiteral("CCC"));
        QCOMPARE(first->checkState(0), Qt::Checked);
        QCOMPARE(second->checkState(0), Qt::Checked);

        none->trigger();
        QCOMPARE(fileStates(first), QStringLiteral("UU"));
        QCOMPARE(fileStates(second), QStringLiteral("UUU"));
        QCOMPARE(first->checkState(0), Qt::Unchecked);
        QCOMPARE(second->checkState(0), Qt::Unchecked);
    }

    void selectionLineFollowsEveryChange()
    {
        Results r;
        auto* info = r.window.findChild<QLabel*>(QStringLiteral("lbSelInfo"));
        QVERIFY(info);
        // Starts the totals from zero, as a search does; the groups and files that follow are then
        // added up until fini.
        r.window.handleFindInit();
        QTreeWidgetItem* small = r.addGroup(QStringLiteral("组一"));
        r.addFile(fileIn(QStringLiteral("/d"), QStringLiteral("a"), 100));
        r.addFile(fileIn(QStringLiteral("/d"), QStringLiteral("b"), 100));
        QTreeWidgetItem* large = r.addGroup(QStringLiteral("组二"));
        // 3 << 20 is 3 MiB, so the three large files come to 9.0 MB and the two small ones to 200
        // bytes, which vanish in the rounding.
        for (const char* name : {"c", "d", "e"})
            r.addFile(fileIn(QStringLiteral("/d"), QLatin1String(name), 3 << 20));
        r.window.handleFindFini();
        // Freeable: one copy of the small group, two of the large one.
        const QString freeable = QStringLiteral("；可释放 6.0 MB");
        // What can be freed is 100 bytes plus two times 3 MiB, shown as 6.0 MB. It depends on the
        // groups and not on the checks, so the same text ends each line until the next search.
        QCOMPARE(info->text(), QStringLiteral("已选中 0 个文件，共 0 B") + freeable);

        small->child(0)->setCheckState(0, Qt::Checked);
        QCOMPARE(info->text(), QStringLiteral("已选中 1 个文件，共 100 B") + freeable);
        large->setCheckState(0, Qt::Checked);
        // Checking the group row counts its three files and not the row itself: 1 + 3 files, 100
        // bytes plus 9 MiB.
        QCOMPARE(info->text(), QStringLiteral("已选中 4 个文件，共 9.0 MB") + freeable);
        large->child(1)->setCheckState(0, Qt::Unchecked);
        QCOMPARE(info->text(), QStringLiteral("已选中 3 个文件，共 6.0 MB") + freeable);
        r.selectionCommand(QStringLiteral("取消全部"))->trigger();
        QCOMPARE(info->text(), QStringLiteral("已选中 0 个文件，共 0 B") + freeable);
        r.selectionCommand(QStringLiteral("选择全部"))->trigger();
        QCOMPARE(info->text(), QStringLiteral("已选中 5 个文件，共 9.0 MB") + freeable);
        // The static helper changes rows without a click or a command, and the line must follow
        // all the same: five files less the two small ones.
        MainWindow::setChildrenCheck(small, false);
        QCOMPARE(info->text(), QStringLiteral("已选中 3 个文件，共 9.0 MB") + freeable);

        // A new search starts from nothing.
        r.window.handleFindInit();
        QCOMPARE(r.tree->topLevelItemCount(), 0);
        // The freeable amount goes back to zero too; left alone, it would be added to that of the
        // next search.
        QCOMPARE(info->text(), QStringLiteral("已选中 0 个文件，共 0 B；可释放 0 B"));
    }

    void keepFolderCommand()
    {
        Results r;
        auto* keep = r.window.findChild<QAction*>(QStringLiteral("muSelKeepFolder"));
        QVERIFY(keep);
        QCOMPARE(keep->text(), QStringLiteral("保留此目录中的文件"));
        // The action found by its object name and the one found in the menu by its text must be
        // the same object.
        QCOMPARE(r.selectionCommand(QStringLiteral("保留此目录中的文件")), keep);

        const QString x = QStringLiteral("/data/x");
        // The first group has one file in the chosen folder, one elsewhere and one in a subfolder.
        // The second has none in the chosen folder, and the third has both there.
        QTreeWidgetItem* mixed = r.addGroup(QStringLiteral("组一"));
        QTreeWidgetItem* chosen = r.addFile(fileIn(x, QStringLiteral("a"), 10));
        r.addFile(fileIn(QStringLiteral("/data/y"), QStringLiteral("b"), 10));
        r.addFile(fileIn(x + QStringLiteral("/sub"), QStringLiteral("c"), 10));
        QTreeWidgetItem* elsewhere = r.addGroup(QStringLiteral("组二"));
        r.addFile(fileIn(QStringLiteral("/data/y"), QStringLiteral("d"), 20));
        r.addFile(fileIn(QStringLiteral("/data/z"), QStringLiteral("e"), 20));
        QTreeWidgetItem* inside = r.addGroup(QStringLiteral("组三"));
        r.addFile(fileIn(x, QStringLiteral("f"), 30));
        r.addFile(fileIn(x, QStringLiteral("g"), 30));
        // The starting states are the opposite of what the command should give where it acts, so a
        // group it passes over by mistake shows up.
        clickFiles(mixed, QStringLiteral("CUU"));
        clickFiles(elsewhere, QStringLiteral("CU"));
        clickFiles(inside, QStringLiteral("CC"));

        // A group row as the current item names no folder.
        r.tree->setCurrentItem(mixed);
        keep->trigger();
        // With a group row as the current item the command has no folder to keep and must leave
        // the checks as they are.
        QCOMPARE(fileStates(mixed), QStringLiteral("CUU"));
        QCOMPARE(fileStates(inside), QStringLiteral("CC"));

        r.tree->setCurrentItem(chosen);
        keep->trigger();
        // The file in /data/x is kept and the others are checked. The one in /data/x/sub is among
        // them: a subfolder does not count as the folder itself.
        QCOMPARE(fileStates(mixed), QStringLiteral("UCC"));
        QCOMPARE(mixed->checkState(0), Qt::PartiallyChecked);
        // No copy lies in the chosen folder, so the group is left alone; checking the files
        // outside that folder would have marked both copies.
        QCOMPARE(fileStates(elsewhere), QStringLiteral("CU"));
        QCOMPARE(elsewhere->checkState(0), Qt::PartiallyChecked);
        // Both files lie in the chosen folder, so both are kept, even though they are copies of
        // each other.
        QCOMPARE(fileStates(inside), QStringLiteral("UU"));
        QCOMPARE(inside->checkState(0), Qt::Unchecked);
        auto* info = r.window.findChild<QLabel*>(QStringLiteral("lbSelInfo"));
        QVERIFY(info);
        // Two files are checked in the first group, one in the second and none in the third.
        QVERIFY2(info->text().startsWith(QStringLiteral("已选中 3 个文件，")), qPrintable(info->text()));
    }

    void fileRowsExplainThemselves()
    {
        Results r;
        QTreeWidgetItem* group = r.addGroup(QStringLiteral("组"));
        // 5 * 512 * 1024 is 2,621,440 bytes, or 2.5 MiB. The cell shows the exact number and the
        // tooltip the rounded one.
        QTreeWidgetItem* item = r.addFile(fileIn(QStringLiteral("/data/photos"), QStringLiteral("a.jpg"), 5 * 512 * 1024));
        QCOMPARE(item->toolTip(ResultTree::PathColumn), QStringLiteral("/data/photos/a.jpg"));
        QCOMPARE(item->toolTip(ResultTree::SizeColumn), QStringLiteral("2.5 MB"));
        QCOMPARE(item->text(ResultTree::SizeColumn), QString::number(5 * 512 * 1024));
        QCOMPARE(group->toolTip(ResultTree::PathColumn), QStringLiteral("组"));
    }

    // 照片 from Chinese Windows and 照片 in UTF-8 show alike and are two folders.
    void keepFolderTellsLookAlikeFoldersApart()
    {
        Results r;
        QTreeWidgetItem* group = r.addGroup(QStringLiteral("组"));
        CFileInfo decoded = fileIn(QStringLiteral("/data/照片"), QStringLiteral("a.jpg"), 10);
        // PathBytes holds the whole path, file name included, in the bytes found on disk. Where it
        // is empty, as for b.jpg, the shown text is the path.
        decoded.PathBytes = QByteArray("/data/\xd5\xd5\xc6\xac/a.jpg");
        QTreeWidgetItem* chosen = r.addFile(decoded);
        r.addFile(fileIn(QStringLiteral("/data/照片"), QStringLiteral("b.jpg"), 10));
        // Both rows show the same folder text, so a command that compared the texts would keep
        // both files.
        QCOMPARE(group->child(1)->text(ResultTree::PathColumn), chosen->text(ResultTree::PathColumn));

        r.tree->setCurrentItem(chosen);
        r.selectionCommand(QStringLiteral("保留此目录中的文件"))->trigger();
        // The choice follows the bytes: the file in the decoded folder is kept and the look-alike
        // is checked. Choosing the other row below turns it round.
        QCOMPARE(fileStates(group), QStringLiteral("UC"));
        r.tree->setCurrentItem(group->child(1));
        r.selectionCommand(QStringLiteral("保留此目录中的文件"))->trigger();
        QCOMPARE(fileStates(group), QStringLiteral("CU"));
    }

    void pathToolTipSaysWhenTheNameIsNotUtf8_data()
    {
        QTest::addColumn<QByteArray>("pathBytes");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("toolTip");

        // The rows share one shown path, so the tooltips can differ only through the bytes and the
        // reason.
        const QString shown = QStringLiteral("/data/照片/a\uFFFD.txt");
        const QString note = QStringLiteral("\n名称不是 UTF-8 编码");
        const QString gone = QStringLiteral("文件已不存在");
        // Empty bytes mean that the shown text is the name itself, so no note is added, even
        // though this text contains a replacement mark.
        QTest::newRow("UTF-8 name") << QByteArray() << QString() << shown;
        QTest::newRow("UTF-8 name, failed") << QByteArray() << gone << shown + QLatin1Char('\n') + gone;
        QTest::newRow("decoded name") << QByteArray("/data/\xd5\xd5\xc6\xac/a\xff.txt") << QString() << shown + note;
        // With both present the order is fixed: the path, the note on the encoding, then the
        // reason for the failure.
        QTest::newRow("decoded name, failed")
            << QByteArray("/data/\xd5\xd5\xc6\xac/a\xff.txt") << gone << shown + note + QLatin1Char('\n') + gone;
    }

    // Two decoded names may show alike: the tooltip says the text is not the name itself.
    void pathToolTipSaysWhenTheNameIsNotUtf8()
    {
        QFETCH(QByteArray, pathBytes);
        QFETCH(QString, reason);
        QFETCH(QString, toolTip);

        Results r;
        r.addGroup(QStringLiteral("组"));
        CFileInfo info = fileIn(QStringLiteral("/data/照片"), QStringLiteral("a\uFFFD.txt"), 100);
        info.PathBytes = pathBytes;
        QTreeWidgetItem* item = r.addFile(info);
        QVERIFY(item);
        r.addFile(fileIn(QStringLiteral("/data/照片"), QStringLiteral("b.txt"), 100));
        // The first record is the file under test; b.txt merely completes the group. An empty
        // reason means that nothing failed, so markFailed is not called.
        if (!reason.isEmpty())
            r.window.results()->markFailed(&r.records.front(), reason);
        QCOMPARE(item->toolTip(ResultTree::PathColumn), toolTip);
    }

    void pathColumnTakesAtMostHalfTheView_data()
    {
        QTest::addColumn<int>("folderLength");
        QTest::addColumn<bool>("narrowed");

        // The folder text has the given length, leading slash included. 20 characters fit well
        // within half of a 1000-pixel window and 200 do not.
        QTest::newRow("short paths keep their width") << 20 << false;
        QTest::newRow("200-character paths") << 200 << true;
    }

    void pathColumnTakesAtMostHalfTheView()
    {
        QFETCH(int, folderLength);
        QFETCH(bool, narrowed);

        Results r;
        r.window.resize(1000, 700);
        r.window.show();
        // Widths are real only once the window is laid out, so the test waits until it is on
        // screen.
        QVERIFY(QTest::qWaitForWindowExposed(&r.window));
        const QString folder = QLatin1Char('/') + QString(folderLength - 1, QLatin1Char('p'));
        r.window.handleFindInit();
        r.addGroup(QStringLiteral("组"));
        r.addFile(fileIn(folder, QStringLiteral("one.txt"), 1));
        r.addFile(fileIn(folder, QStringLiteral("two.txt"), 1));
        r.window.handleFindFini();

        const int view = r.tree->viewport()->width();
        // Measured on the viewport, which leaves out the frame and a scroll bar, and not on the
        // 1000 pixels of the window.
        const int half = view / 2;
        const int textWidth = r.tree->fontMetrics().horizontalAdvance(folder);
        // Eliding in the middle keeps both the start and the end of a narrowed path in sight.
        QCOMPARE(r.tree->textElideMode(), Qt::ElideMiddle);
        if (narrowed) {
            QCOMPARE(r.tree->columnWidth(ResultTree::PathColumn), half);
        } else {
            QVERIFY(r.tree->columnWidth(ResultTree::PathColumn) <= half);
            // The column must be wider than the bare text, since indentation and check box take
            // room in it as well.
            QVERIFY(r.tree->columnWidth(ResultTree::PathColumn) > textWidth);
        }
        // The point of the limit: the name column begins inside the view, without scrolling.
        QVERIFY(r.tree->header()->sectionViewportPosition(ResultTree::NameColumn) < view);

        // The user may still widen it.
        r.tree->header()->resizeSection(ResultTree::PathColumn, view);
        // The limit holds for the automatic width alone; a width set by hand may take the whole
        // view.
        QCOMPARE(r.tree->columnWidth(ResultTree::PathColumn), view);
        QCOMPARE(r.tree->header()->sectionResizeMode(ResultTree::PathColumn), QHeaderView::Interactive);
    }

    // A caption is no path: a group row shows it across the whole row, while
    // file rows keep their columns, however the rows arrived and whatever
    // rows an action took out since.
    void groupRowsSpanTheWholeRow_data()
    {
        // 2 and 20 of the 24 groups lose a file, to cover an action that touches a few groups and
        // one that touches most of them.
        QTest::addColumn<int>("groupsTouched");
        QTest::newRow("as the search left them") << 0;
        QTest::newRow("after an action in a few groups") << 2;
        QTest::newRow("after an action in many groups") << 20;
    }

    void groupRowsSpanTheWholeRow()
    {
        QFETCH(int, groupsTouched);
        Results r;
        r.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&r.window));
        r.window.handleFindInit();
        const QString md5(16, QLatin1Char('e'));
        QStringList captions;
        // The loop lets the event loop run after groups 5, 10, 15 and 20, so the last four are
        // still waiting when fini is called. Rows thus arrive in both ways.
        for (int g = 0; g < 24; ++g) {
            const QString caption = QStringLiteral("文件大小 : %1    文件类型 : png    文件MD5 : %2").arg(1000 + g).arg(md5);
            captions << caption;
            r.window.handleFindGroup(caption);
            for (const char* name : {"a.png", "b.png", "c.png"}) {
                r.records.push_back(fileIn(QStringLiteral("/p"), QString::number(g) + QLatin1String(name), 1000 + g));
                r.window.handleFindItem(&r.records.back());
            }
            // Rows reach the view in batches, one a turn of the event loop.
            if (g % 5 == 4)
                QCoreApplication::processEvents();
        }
        r.window.handleFindFini();
        QList<const CFileInfo*> handled;
        // Each group added three records in order, so 3 * g is the first file of group g: 0, 3, 6
        // and so on.
        for (int g = 0; g < groupsTouched; ++g)
            handled << &r.records[3 * g];
        // Every touched group goes from three files to two, so no group row disappears and the
        // captions keep their positions.
        r.window.results()->takeOut(handled);

        const int captionWidth = r.tree->fontMetrics().horizontalAdvance(captions.first());
        const int indentation = r.tree->indentation();
        // A spanned row can be no wider than the columns together, so the width check below has a
        // meaning only if those exceed the caption.
        QVERIFY2(r.tree->header()->length() > captionWidth + indentation, "the view is wide enough for a caption");
        QCOMPARE(r.tree->topLevelItemCount(), captions.size());
        for (int g = 0; g < r.tree->topLevelItemCount(); ++g) {
            const QTreeWidgetItem* group = r.tree->topLevelItem(g);
            QVERIFY2(group->isFirstColumnSpanned(), qPrintable(QString::number(g)));
            QCOMPARE(group->text(ResultTree::PathColumn), captions.at(g));
            QCOMPARE(group->toolTip(ResultTree::PathColumn), captions.at(g));
            const QModelIndex index = r.tree->model()->index(g, ResultTree::PathColumn);
            // For a spanned row the rectangle of the first column covers the whole row; without
            // the span it would end at the path column.
            QVERIFY(r.tree->visualRect(index).width() > captionWidth);
            QCOMPARE(group->childCount(), g < groupsTouched ? 2 : 3);
            for (int i = 0; i < group->childCount(); ++i) {
                QVERIFY(!group->child(i)->isFirstColumnSpanned());
                // The path ends where the name begins.
                const QModelIndex file = r.tree->model()->index(i, ResultTree::PathColumn, index);
                // QRect::right() is the last pixel inside the rectangle, so one more is the start
                // of the next column.
                QCOMPARE(r.tree->visualRect(file).right() + 1,
                         r.tree->header()->sectionViewportPosition(ResultTree::NameColumn));
            }
        }
    }

    void rowsOutsideATreeTakeChecks()
    {
        QTreeWidgetItem group;
        group.setCheckState(0, Qt::Unchecked);
        // The group is the parent and deletes the file row when it goes out of scope.
        auto* file = new QTreeWidgetItem(&group);
        file->setCheckState(0, Qt::Unchecked);
        // Without a tree there is no itemChanged signal, so the static helpers have to do the work
        // themselves and must not rely on treeWidget().
        MainWindow::setChildrenCheck(&group, true);
        QCOMPARE(file->checkState(0), Qt::Checked);
        file->setCheckState(0, Qt::Unchecked);
        // For the same reason the group is brought in line by a direct call here and not by the
        // change of the file.
        MainWindow::updateParentCheck(file);
        QCOMPARE(group.checkState(0), Qt::Unchecked);
    }

    // Rows reach the view in batches; whatever looks at the tree sees them all.
    void arrivedRowsAreInTheTreeForWhateverComesNext_data()
    {
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("states");

        QTest::newRow("a turn of the event loop") << "turn" << "UU";
        // The command must put the waiting rows in the tree before it sets checks; otherwise they
        // would arrive later and unchecked.
        QTest::newRow("a selection command") << "command" << "CC";
        QTest::newRow("a key in the tree") << "key" << "UU";
        // Neither the key nor the click is meant to change a check, so the files stay "UU"; what
        // matters is that the rows are there.
        QTest::newRow("a click in the tree") << "click" << "UU";
        QTest::newRow("the end of the search") << "fini" << "UU";
    }

    void arrivedRowsAreInTheTreeForWhateverComesNext()
    {
        QFETCH(QString, next);
        QFETCH(QString, states);

        Results r;
        r.window.resize(800, 600);
        r.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&r.window));
        r.window.handleFindInit();
        // The handlers are called directly, because addGroup and addFile hand back the new item
        // and so already have the row in the tree.
        r.window.handleFindGroup(QStringLiteral("组"));
        r.records.push_back(record(QStringLiteral("a.txt")));
        r.window.handleFindItem(&r.records.back());
        r.records.push_back(record(QStringLiteral("b.txt")));
        r.window.handleFindItem(&r.records.back());

        // Just one of these steps runs per row of data, so the rows cannot have been brought in by
        // another.
        if (next == QLatin1String("turn"))
            QCoreApplication::processEvents();
        else if (next == QLatin1String("command"))
            r.selectionCommand(QStringLiteral("选择全部"))->trigger();
        else if (next == QLatin1String("key"))
            QTest::keyClick(r.tree, Qt::Key_End);
        else if (next == QLatin1String("click"))
            QTest::mouseClick(r.tree->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        else if (next == QLatin1String("fini"))
            r.window.handleFindFini();

        QCOMPARE(r.tree->topLevelItemCount(), 1);
        QCOMPARE(fileStates(r.tree->topLevelItem(0)), states);
        // The second file is looked at as well, to show that the batch arrived whole and in order.
        QCOMPARE(r.tree->topLevelItem(0)->child(1)->text(1), QStringLiteral("b.txt"));
    }

    // Rows that the commands checked alike still keep what is set on each of them.
    void rowsCheckedAlikeKeepTheirOwnState()
    {
        Results r;
        QTreeWidgetItem* group = r.addGroup(QStringLiteral("组"));
        for (const char* name : {"a", "b", "c"})
            r.addFile(record(QLatin1String(name)));
        r.window.handleFindFini();
        r.selectionCommand(QStringLiteral("选择全部"))->trigger();
        QCOMPARE(fileStates(group), QStringLiteral("CCC"));

        // The command has just given the three rows the same state. The reason set on b must not
        // show up on a or c, as the next three checks confirm.
        r.window.results()->markFailed(&r.records[1], QStringLiteral("文件已不存在"));
        QCOMPARE(group->child(1)->toolTip(ResultTree::PathColumn), QStringLiteral("/data/dups/b\n文件已不存在"));
        QCOMPARE(group->child(0)->toolTip(ResultTree::PathColumn), QStringLiteral("/data/dups/a"));
        QCOMPARE(group->child(2)->toolTip(ResultTree::PathColumn), QStringLiteral("/data/dups/c"));

        // A click on one row still reaches the group through itemChanged.
        group->child(2)->setCheckState(0, Qt::Unchecked);
        QCOMPARE(fileStates(group), QStringLiteral("CCU"));
        QCOMPARE(group->checkState(0), Qt::PartiallyChecked);
        r.selectionCommand(QStringLiteral("取消全部"))->trigger();
        QCOMPARE(fileStates(group), QStringLiteral("UUU"));
        // Unchecking all changes the check states and nothing else: the reason on b is still
        // there.
        QCOMPARE(group->child(1)->toolTip(ResultTree::PathColumn), QStringLiteral("/data/dups/b\n文件已不存在"));
        group->child(0)->setCheckState(0, Qt::Checked);
        // After two commands for all rows, a change of one row still affects that row and its
        // group alone.
        QCOMPARE(fileStates(group), QStringLiteral("CUU"));
        QCOMPARE(group->checkState(0), Qt::PartiallyChecked);
    }

    void commandsOnAnEmptyTreeDoNothing()
    {
        Results r;
        int changes = 0;
        connect(r.tree, &QTreeWidget::itemChanged, this, [&changes] { ++changes; });
        // Every command must exist and be usable before the first search, and with no rows to
        // change it must emit nothing.
        for (const QString& text : kSelectionCommands) {
            QAction* action = r.selectionCommand(text);
            QVERIFY2(action, qPrintable(text));
            action->trigger();
        }
        QCOMPARE(r.tree->topLevelItemCount(), 0);
        QCOMPARE(changes, 0);
    }
};

// The tests create real widgets, so they need a QApplication and not a plain QCoreApplication.
KELVANE_TEST_MAIN(QApplication, TestResults)
#include "tst_results.moc"
