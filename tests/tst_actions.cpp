/*
 * Drives the result window's menus and buttons as a user would, then checks what happened on disk,
 * in the tree, in the label and in the dialogs. A case builds real files and their rows through
 * Results, sets check marks or a selection, queues the answers in a ModalWatcher and triggers the
 * command, which returns once its dialogs are closed. The desktop is installed once before the
 * first case and lends its trash, opener log and home to them all. A fresh folder inside that home
 * and an emptied trash keep the cases apart. One case runs again in a child process with its own
 * session bus.
 */
#include <csignal>
#include <deque>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#ifdef Q_OS_LINUX
#include <sys/resource.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#endif

#include "actions/FailedFilesDlg.h"
#include "actions/ResultExport.h"
#include "engine/CFileInfo.h"
#include "GuiSupport.h"
#include "TestSupport.h"

using TestSupport::makeFile;
using TestSupport::pattern;
using TestSupport::readAll;
using TestSupport::setMTime;

using GuiSupport::recordOf;
using GuiSupport::StubDesktop;
using TreeStates::clickFiles;
using TreeStates::fileStates;
using TreeStates::letter;

namespace {
// The questions are compared as whole strings, so they must match the program's wording to the
// last character. The loss warning and the selection sentence are appended to them, in that order.
const QString kDeleteQuestion = QStringLiteral("你确认要直接删除选中的文件吗？文件删除后无法找回。");
const QString kTrashQuestion = QStringLiteral("你确认要选中的文件删除到回收站吗？");
// Bytes and not a QString, because it is compared with the raw file: the export begins with this
// text in UTF-8 with nothing before it. Each of the seven columns ends with a tab, the last
// included, so a group's line is its caption followed by seven tabs.
const QByteArray kHeader = QByteArrayLiteral("文件路径\t文件名称\t文件大小\t文件类型\t创建时间\t修改时间\t文件MD5\t");
const QString kMoveCaption = QStringLiteral("请选择文件移动的目标目录");
const QString kCopyCaption = QStringLiteral("请选择文件复制的目标目录");

// Set in the child run that gets a private session bus.
const char kBusChildVariable[] = "KELVANE_TEST_PRIVATE_BUS";

// Stands between the question and the selection sentence, and starts with its own line break, so a
// question without a warning needs no other change.
QString lossWarning(int groups)
{
    return QStringLiteral("\n注意：有 %1 个重复文件组的全部文件都已选中，这些组将不保留任何一份。").arg(groups);
}

// The last sentence of the delete and trash questions.
QString selectionSentence(int files, const QString& size)
{
    return QStringLiteral("\n共选中 %1 个文件，%2。").arg(files).arg(size);
}

// A result tree of real files.
struct Results : ResultWindow
{
    // The file is written before its record is made, so the recorded size and times are those on
    // disk and the program sees the file as unchanged since the search. A failed write gives null,
    // which the callers' QVERIFY catches before a row is added.
    QTreeWidgetItem* addRealFile(const QString& path, const QByteArray& bytes)
    {
        return makeFile(path, bytes) ? addFile(recordOf(path)) : nullptr;
    }

    // True means that the button was found, not that anything was opened. The click runs the
    // connected slots before it returns, but a program started by them may still be on its way, so
    // callers read the log through openerCalls().
    bool click(const QString& button)
    {
        auto* tool = window.findChild<QToolButton*>(button);
        if (!tool)
            return false;
        tool->click();
        return true;
    }
};

// A file a test made: where, and the size and seed of its pattern.
struct Made
{
    // Relative to the case folder. It is read as Latin-1, so plain ASCII names are expected here.
    const char* path;
    int size;
    int seed;
};


#ifdef Q_OS_LINUX
// Stands in for the desktop's file manager on the private session bus.
class FileManagerStub : public QDBusVirtualObject
{
public:
    // Returning false leaves the message to Qt, which answers it as an unknown call. A ShowItems
    // call is recorded and gets an empty reply, so the caller sees success; without the reply it
    // would wait until its call timed out.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != QLatin1String("org.freedesktop.FileManager1")
            || message.member() != QLatin1String("ShowItems"))
            return false;
        calls << message.arguments();
        connection.send(message.createReply());
        return true;
    }

    // The base class requires this function. The stub describes no interface, since the calls are
    // matched by name in handleMessage().
    QString introspect(const QString&) const override { return QString(); }

    // One entry for each ShowItems call, holding its arguments in order: first the list of URIs,
    // then a string.
    QList<QVariantList> calls;
};
#endif

// Only the presence of the variable counts, not its value. It is set by passesInChild(), so the
// ordinary run and the child run tell themselves apart here.
bool privateBusRun()
{
    return qEnvironmentVariableIsSet(kBusChildVariable);
}
}

// The desktop is declared first and so destroyed last: the case folder lies inside its home and
// has to go before it, and the bus has its socket there too.
class TestActions : public QObject
{
    Q_OBJECT

    StubDesktop m_desktop;
    // A pointer, so that init() can swap in a new folder for each case. Replacing the old one
    // deletes it with the files left in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_bus;

    QString path(const QString& relative) const { return m_dir->filePath(relative); }
    QString trashed(const QString& name) const { return m_desktop.trashed(name); }

    // What the stub xdg-open received since the last call.
    QByteArray openerCalls() { return m_desktop.takeOpenerLog(); }

    static QByteArray openerCall(const QString& argument) { return StubDesktop::openerCall(argument); }

private slots:
    void initTestCase()
    {
        // This has to come before anything makes GLib read its folders, which it does once per
        // process. A failure in initTestCase() stops the run, so no case goes on to use the real
        // trash or real programs.
        QVERIFY(m_desktop.install());

        // The session bus connection is made once per process: this run has
        // none, the child run of showInFolderAsksTheFileManager a private one.
        if (!privateBusRun()) {
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(m_desktop.filePath(QStringLiteral("no-bus"))));
            return;
        }
        // No service files: nothing on this bus is started on demand.
        const QString config = m_desktop.filePath(QStringLiteral("bus.conf"));
        // With unix:dir the daemon picks a socket name of its own inside the home, so the address
        // is not known beforehand and has to be read from its output below.
        QVERIFY(makeFile(config, "<busconfig><type>session</type><listen>unix:dir=" + QFile::encodeName(m_desktop.path())
                                     + "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                       "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                       "<allow own=\"*\"/></policy></busconfig>"));
        // Without forking, the daemon stays the direct child of this process, and
        // cleanupTestCase() can end it through m_bus.
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--print-address"), QStringLiteral("--nofork")});
        QVERIFY(m_bus.waitForStarted(-1));
        // Waits for a whole line, as the address may arrive in pieces. The loop also ends when the
        // daemon exits without printing one; the address is then empty and the check below shows
        // the daemon's own error text.
        while (!m_bus.canReadLine() && m_bus.waitForReadyRead(-1)) {
        }
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY2(!address.isEmpty(), m_bus.readAllStandardError().constData());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    }

    void cleanupTestCase()
    {
        // The ordinary run never starts a bus, so there is nothing to stop in it. In the child run
        // the wait matters: a QProcess destroyed while its program still runs warns and kills it.
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            m_bus.waitForFinished(-1);
        }
    }

    void init()
    {
        // The folder is made inside the desktop's home, which puts the test files on the same file
        // system as the trash.
        m_dir.reset(new QTemporaryDir(m_desktop.filePath(QStringLiteral("case-XXXXXX"))));
        QVERIFY(m_dir->isValid());
        // Several cases use the same file names, victim.txt for one, so a file trashed by an
        // earlier row would be taken for one trashed by this row. A trash folder that does not
        // exist yet counts as emptied.
        QVERIFY(m_desktop.reset());
    }

    // ---- moving and copying ----

    void handledFilesLeaveTheTree_data()
    {
        // The command is the text of the menu entry and must match it exactly, or trigger() finds
        // no action and returns false.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("copies");

        QTest::newRow("move") << "移动到目录" << kMoveCaption << false;
        QTest::newRow("copy") << "复制到目录" << kCopyCaption << true;
    }

    // Both commands take the handled rows out of the tree, copying included, although the copied
    // files stay where they were. Four files are handled, two through a checked group and two
    // through their own boxes, and b1.txt shows that an unchecked file is left alone.
    void handledFilesLeaveTheTree()
    {
        QFETCH(QString, command);
        QFETCH(QString, caption);
        QFETCH(bool, copies);

        Results r;
        QTreeWidgetItem* whole = r.addGroup(QStringLiteral("组一"));
        QVERIFY(r.addRealFile(path(QStringLiteral("a/a1.txt")), pattern(10, 1)));
        QVERIFY(r.addRealFile(path(QStringLiteral("b/a2.txt")), pattern(10, 2)));
        QTreeWidgetItem* part = r.addGroup(QStringLiteral("组二"));
        QVERIFY(r.addRealFile(path(QStringLiteral("a/b1.txt")), pattern(20, 3)));
        QVERIFY(r.addRealFile(path(QStringLiteral("b/b2.txt")), pattern(20, 4)));
        QVERIFY(r.addRealFile(path(QStringLiteral("c/b3.txt")), pattern(20, 5)));
        whole->setCheckState(0, Qt::Checked);
        clickFiles(part, QStringLiteral("UCC"));
        QVERIFY(QDir().mkpath(path(QStringLiteral("target"))));

        // The watcher must exist, with its path queued, before the command is triggered: trigger()
        // does not return while the chooser is open, and the watcher's timer fires inside the
        // chooser's event loop to answer it.
        ModalWatcher watcher;
        watcher.choosePath(path(QStringLiteral("target")));
        QVERIFY(r.trigger("tbDelFile", command));

        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].kind, QStringLiteral("file"));
        QCOMPARE(watcher.seen[0].title, caption);
        // Size and seed repeat those given when the file was made. As the seeds differ, a file
        // that arrived under another file's name would be noticed.
        for (const Made& file : {Made {"a/a1.txt", 10, 1}, Made {"b/a2.txt", 10, 2}, Made {"b/b2.txt", 20, 4},
                                 Made {"c/b3.txt", 20, 5}}) {
            // The target is flat: a file arrives under its bare name, so a/a1.txt becomes
            // target/a1.txt and the folder it came from is dropped.
            QCOMPARE(readAll(path(QStringLiteral("target/")) + QFileInfo(QLatin1String(file.path)).fileName()), pattern(file.size, file.seed));
            QCOMPARE(QFile::exists(path(QLatin1String(file.path))), copies);
        }
        QCOMPARE(readAll(path(QStringLiteral("a/b1.txt"))), pattern(20, 3));
        QVERIFY(!QFile::exists(path(QStringLiteral("target/b1.txt"))));

        // Groups stay, with the state they had, even when no file is left.
        QCOMPARE(r.tree->topLevelItemCount(), 2);
        QCOMPARE(whole->childCount(), 0);
        QCOMPARE(whole->checkState(0), Qt::Checked);
        QCOMPARE(r.paths(), QStringList {path(QStringLiteral("a/b1.txt"))});
        QCOMPARE(fileStates(part), QStringLiteral("U"));
        // Counted anew, a group whose one remaining file is unchecked would be unchecked. It stays
        // partially checked because taking out handled rows must not alter the group's own state.
        QCOMPARE(part->checkState(0), Qt::PartiallyChecked);
    }

    void survivingFileKeepsTheSelection()
    {
        Results r;
        QTreeWidgetItem* group = r.addGroup(QStringLiteral("组"));
        QTreeWidgetItem* kept = r.addRealFile(path(QStringLiteral("a/kept.txt")), "x");
        QVERIFY(kept);
        QVERIFY(r.addRealFile(path(QStringLiteral("b/gone.txt")), "x"));
        group->child(1)->setCheckState(0, Qt::Checked);
        // Making the item current also selects it, which is the state the last check expects to
        // find again.
        r.tree->setCurrentItem(kept);
        QVERIFY(QDir().mkpath(path(QStringLiteral("t"))));

        ModalWatcher watcher;
        watcher.choosePath(path(QStringLiteral("t")));
        QVERIFY(r.trigger("tbDelFile", QStringLiteral("移动到目录")));

        QCOMPARE(r.paths(), QStringList {path(QStringLiteral("a/kept.txt"))});
        // The open buttons work on the selection: handling other files must not drop it.
        QCOMPARE(r.tree->selectedItems(), QList<QTreeWidgetItem*> {kept});
    }

    // The taken column names a file put at the target beforehand, or is empty when the clash comes
    // from the files themselves. The staying column lists those that must fail. With two files
    // called same.txt, a/same.txt arrives first and takes the name, so b/same.txt stays. Copying
    // a/x.txt into folder a meets the file itself, while b/y.txt still gets through to a/y.txt.
    void takenNameAtTargetFails_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("taken");
        QTest::addColumn<QStringList>("staying");

        const QString move = QStringLiteral("移动到目录");
        const QString copy = QStringLiteral("复制到目录");
        QTest::newRow("move onto an existing name")
            << move << QStringList {QStringLiteral("a/x.txt"), QStringLiteral("a/y.txt")} << "t" << "t/x.txt" << QStringList {QStringLiteral("a/x.txt")};
        QTest::newRow("copy onto an existing name")
            << copy << QStringList {QStringLiteral("a/x.txt"), QStringLiteral("a/y.txt")} << "t" << "t/x.txt" << QStringList {QStringLiteral("a/x.txt")};
        QTest::newRow("move two files of one name")
            << move << QStringList {QStringLiteral("a/same.txt"), QStringLiteral("b/same.txt")} << "t" << QString() << QStringList {QStringLiteral("b/same.txt")};
        QTest::newRow("copy two files of one name")
            << copy << QStringList {QStringLiteral("a/same.txt"), QStringLiteral("b/same.txt")} << "t" << QString() << QStringList {QStringLiteral("b/same.txt")};
        QTest::newRow("copy into the file's own folder")
            << copy << QStringList {QStringLiteral("a/x.txt"), QStringLiteral("b/y.txt")} << "a" << QString() << QStringList {QStringLiteral("a/x.txt")};
    }

    // One clash must not stop the rest: the other file is still moved or copied, and only the
    // failed one keeps its row. The contents are numbered by position in the list, so two files of
    // one name can be told apart at the target.
    void takenNameAtTargetFails()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, files);
        QFETCH(QString, target);
        QFETCH(QString, taken);
        QFETCH(QStringList, staying);

        Results r;
        QTreeWidgetItem* group = r.addGroup(QStringLiteral("组"));
        for (int i = 0; i < files.size(); ++i)
            QVERIFY(r.addRealFile(path(files[i]), pattern(16, i)));
        group->setCheckState(0, Qt::Checked);
        QVERIFY(QDir().mkpath(path(target)));
        const QByteArray occupant = "already here";
        if (!taken.isEmpty())
            QVERIFY(makeFile(path(taken), occupant));

        ModalWatcher watcher;
        watcher.choosePath(path(target));
        QVERIFY(r.trigger("tbDelFile", command));

        // Collected in the order in which the files were added, which is the tree's order, so it
        // can be compared with paths() directly.
        QStringList left;
        for (int i = 0; i < files.size(); ++i) {
            const QString source = path(files[i]);
            if (staying.contains(files[i])) {
                // A failed file is left as it was, and stays checked.
                QCOMPARE(readAll(source), pattern(16, i));
                QTreeWidgetItem* item = r.itemOf(source);
                QVERIFY(item);
                QCOMPARE(item->checkState(0), Qt::Checked);
                left << source;
            } else {
                QCOMPARE(readAll(path(target) + QLatin1Char('/') + QFileInfo(source).fileName()), pattern(16, i));
                // A handled source survives a copy and is gone after a move. The comparison covers
                // both commands with one line.
                QCOMPARE(QFile::exists(source), command == QStringLiteral("复制到目录"));
            }
        }
        QCOMPARE(r.paths(), left);
        // The file that held the name must still have its own bytes; an overwrite would show here
        // even if the rows looked right.
        if (!taken.isEmpty())
            QCOMPARE(readAll(path(taken)), occupant);
    }

    void actionLineAndFailedFilesWindow_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("line");

        QTest::newRow("move") << QStringLiteral("移动到目录") << QStringLiteral("已移动 1 个文件。");
        QTest::newRow("copy") << QStringLiteral("复制到目录") << QStringLiteral("已复制 1 个文件。");
    }

    // Follows one failure through the places that show it: the line under the tree, the tooltip of
    // the row and the list opened by the link. The name x.txt is already taken at the target and
    // y.txt is not, so each command ends with one success and one failure.
    void actionLineAndFailedFilesWindow()
    {
        QFETCH(QString, command);
        QFETCH(QString, line);

        Results r;
        QTreeWidgetItem* group = r.addGroup(QStringLiteral("组"));
        QVERIFY(r.addRealFile(path(QStringLiteral("a/x.txt")), pattern(16, 1)));
        QVERIFY(r.addRealFile(path(QStringLiteral("a/y.txt")), pattern(16, 2)));
        group->setCheckState(0, Qt::Checked);
        QVERIFY(makeFile(path(QStringLiteral("t/x.txt")), "already here"));
        auto* info = r.window.findChild<QLabel*>(QStringLiteral("lbSelInfo"));
        QVERIFY(info);

        ModalWatcher watcher;
        watcher.choosePath(path(QStringLiteral("t")));
        QVERIFY(r.trigger("tbDelFile", command));
        // The chooser is the only modal dialog: a failed file is told in the line and not in a
        // message box.
        QCOMPARE(watcher.seen.size(), 1);

        QCOMPARE(info->text(), line + QStringLiteral("1 个失败，<a href=\"#failed\">查看</a>"));
        QTreeWidgetItem* failed = r.itemOf(path(QStringLiteral("a/x.txt")));
        QVERIFY(failed);
        QCOMPARE(failed->checkState(0), Qt::Checked);
        QCOMPARE(failed->toolTip(0), path(QStringLiteral("a/x.txt")) + QStringLiteral("\n目标位置已有同名文件"));

        // The link opens the list beside the window; nothing waits on it.
        QCOMPARE(r.window.findChildren<FailedFilesDlg*>().size(), 0);
        // Emitting the signal stands in for a click on the link in the label. The dialog is looked
        // for before and after, which shows that it is made on demand.
        emit info->linkActivated(QStringLiteral("#failed"));
        const QList<FailedFilesDlg*> dialogs = r.window.findChildren<FailedFilesDlg*>();
        QCOMPARE(dialogs.size(), 1);
        QVERIFY(dialogs[0]->isVisible());
        QVERIFY(!dialogs[0]->isModal());
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(dialogs[0]->windowTitle(), QStringLiteral("失败的文件"));
        auto* list = dialogs[0]->findChild<QTreeWidget*>(QStringLiteral("twFailedFiles"));
        QVERIFY(list);
        QCOMPARE(list->topLevelItemCount(), 1);
        QCOMPARE(list->topLevelItem(0)->text(0), path(QStringLiteral("a/x.txt")));
        QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("目标位置已有同名文件"));
        QCOMPARE(watcher.seen.size(), 1);

        // The line stays until the next check change, which brings the figures back.
        QCOMPARE(info->text(), line + QStringLiteral("1 个失败，<a href=\"#failed\">查看</a>"));
        failed->setCheckState(0, Qt::Unchecked);
        // One file is left in the group, so there is no second copy to give up and the space that
        // can be freed is zero.
        QCOMPARE(info->text(), QStringLiteral("已选中 0 个文件，共 0 B；可释放 0 B"));
    }

    // Removes the middle file from each of 40 groups and checks that nothing else in the view
    // moved: the group items, which of them are folded, the current item and the selection. Items
    // are compared by pointer, so a tree that was rebuilt with equal texts would not pass.
    void removalAcrossManyGroupsKeepsTheView()
    {
        // Enough groups that their rows are taken out away from the view.
        const int groups = 40;
        Results r;
        QList<QTreeWidgetItem*> tops;
        for (int g = 0; g < groups; ++g) {
            tops << r.addGroup(QStringLiteral("组%1").arg(g));
            for (int f = 0; f < 3; ++f)
                QVERIFY(r.addRealFile(path(QStringLiteral("g%1/f%2").arg(g).arg(f)), QByteArray(1024, 'a')));
        }
        r.window.handleFindFini();
        auto* info = r.window.findChild<QLabel*>(QStringLiteral("lbSelInfo"));
        QVERIFY(info);
        // Each group could give up two of its three files of 1024 bytes: 40 × 2 × 1 KB is 80.0 KB.
        // The figure does not depend on the check marks, and reads the same below with 40 files
        // checked.
        QCOMPARE(info->text(), QStringLiteral("已选中 0 个文件，共 0 B；可释放 80.0 KB"));
        for (int g = 0; g < groups; ++g)
            clickFiles(tops[g], QStringLiteral("UCU"));
        // The first, middle and last parts of the tree each get a folded group. The others must
        // still be expanded afterwards, so restoring one state for all groups would fail.
        for (const int g : {3, 17, 39})
            tops[g]->setExpanded(false);
        QTreeWidgetItem* current = tops[5]->child(0);
        r.tree->setCurrentItem(current);
        // Added to the selection without becoming current, so the current item and the selected
        // items are tested as two separate things. Neither row is among the checked ones, so both
        // pointers stay valid through the removal.
        tops[9]->child(2)->setSelected(true);
        const QList<QTreeWidgetItem*> selected = r.tree->selectedItems();
        QCOMPARE(selected.size(), 2);
        QCOMPARE(info->text(), QStringLiteral("已选中 40 个文件，共 40.0 KB；可释放 80.0 KB"));

        ModalWatcher watcher;
        watcher.answer(QMessageBox::Yes);
        QVERIFY(r.trigger("tbDelFile", QStringLiteral("直接删除")));
        QCOMPARE(watcher.seen.size(), 1);
        QVERIFY(watcher.seen[0].text.endsWith(QStringLiteral("\n共选中 40 个文件，40.0 KB。")));

        QCOMPARE(info->text(), QStringLiteral("已删除 40 个文件，释放 40.0 KB。"));
        QCOMPARE(r.tree->topLevelItemCount(), groups);
        for (int g = 0; g < groups; ++g) {
            QCOMPARE(r.tree->topLevelItem(g), tops[g]);
            QCOMPARE(fileStates(tops[g]), QStringLiteral("UU"));
            QVERIFY(!QFile::exists(path(QStringLiteral("g%1/f1").arg(g))));
            QCOMPARE(tops[g]->isExpanded(), g != 3 && g != 17 && g != 39);
        }
        QCOMPARE(r.tree->currentItem(), current);
        QCOMPARE(r.tree->selectedItems().size(), 2);
        for (QTreeWidgetItem* item : selected)
            QVERIFY(item->isSelected());

        // The figures go on from what the tree now holds.
        tops[0]->setCheckState(0, Qt::Checked);
        // Two files are now left in each group. Checking group 0 selects 2 files of 1 KB, and one
        // spare copy in each of the 40 groups leaves 40.0 KB to free.
        QCOMPARE(info->text(), QStringLiteral("已选中 2 个文件，共 2.0 KB；可释放 40.0 KB"));
    }

    void cancelledChooserTouchesNothing_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("caption");

        QTest::newRow("move") << "移动到目录" << kMoveCaption;
        QTest::newRow("copy") << "复制到目录" << kCopyCaption;
    }

    void cancelledChooserTouchesNothing()
    {
        QFETCH(QString, command);
        QFETCH(QString, caption);

        Results r;
        QTreeWidgetItem* group = r.addGroup(QStringLiteral("组"));
        QVERIFY(r.addRealFile(path(QStringLiteral("a/x.txt")), pattern(8, 1)));
        QVERIFY(r.addRealFile(path(QStringLiteral("b/x.txt")), pattern(8, 2)));
        group->child(0)->setCheckState(0, Qt::Checked);
        const QStringList before = r.paths();

        // No path is queued, so the watcher cancels the chooser.
        ModalWatcher watcher;
        QVERIFY(r.trigger("tbDelFile", command));

        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].title, caption);
        QCOMPARE(r.paths(), before);
        QCOMPARE(fileStates(group), QStringLiteral("CU"));
        QCOMPARE(readAll(path(QStringLiteral("a/x.txt"))), pattern(8, 1));
        QCOMPARE(readAll(path(QStringLiteral("b/x.txt"))), pattern(8, 2));
    }

    // ---- deleting and trashing ----

    void askingWarnsWhenGroupsLoseEveryCopy_data()
    {
        // The checks column holds one string per group and one letter per file. A group counts as
        // emptied when all its letters are C: CC, CU, UU gives 1, and CC, UU, CC gives 2.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QStringList>("checks");
        QTest::addColumn<int>("emptied");

        const QList<QPair<QString, QString>> commands {{QStringLiteral("直接删除"), kDeleteQuestion}, {QStringLiteral("移动到回收站"), kTrashQuestion}};
        for (const auto& command : commands) {
            const QByteArray name = command.first.toUtf8();
            // The question is asked even with nothing checked, and then names 0 files and 0 B.
            QTest::newRow(name + ", nothing checked") << command.first << command.second << QStringList {QStringLiteral("UU"), QStringLiteral("UU"), QStringLiteral("UU")} << 0;
            QTest::newRow(name + ", each group keeps a copy")
                << command.first << command.second << QStringList {QStringLiteral("CU"), QStringLiteral("UC"), QStringLiteral("UU")} << 0;
            QTest::newRow(name + ", one group whole") << command.first << command.second << QStringList {QStringLiteral("CC"), QStringLiteral("CU"), QStringLiteral("UU")} << 1;
            QTest::newRow(name + ", two groups whole") << command.first << command.second << QStringList {QStringLiteral("CC"), QStringLiteral("UU"), QStringLiteral("CC")} << 2;
        }
    }

    void askingWarnsWhenGroupsLoseEveryCopy()
    {
        QFETCH(QString, command);
        QFETCH(QString, question);
        QFETCH(QStringList, checks);
        QFETCH(int, emptied);

        Results r;
        QList<QTreeWidgetItem*> groups;
        for (int g = 0; g < checks.size(); ++g) {
            groups << r.addGroup(QStringLiteral("组%1").arg(g));
            for (int f = 0; f < 2; ++f)
                QVERIFY(r.addRealFile(path(QStringLiteral("g%1/f%2").arg(g).arg(f)), pattern(4, g * 2 + f)));
            clickFiles(groups.last(), checks[g]);
        }
        const QStringList before = r.paths();

        // Answering No leaves everything as it was.
        ModalWatcher watcher;
        watcher.answer(QMessageBox::No);
        QVERIFY(r.trigger("tbDelFile", command));

        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].kind, QStringLiteral("message"));
        QCOMPARE(watcher.seen[0].title, QStringLiteral("确认"));
        const int checked = checks.join(QString()).count(QLatin1Char('C'));
        // Every file has 4 bytes. For CC, CU, UU three files are checked and one group is emptied,
        // so the text is the question, the warning for 1 group, then the sentence with 3 files and
        // 12 B.
        QCOMPARE(watcher.seen[0].text, (emptied > 0 ? question + lossWarning(emptied) : question)
                                           + selectionSentence(checked, QStringLiteral("%1 B").arg(checked * 4)));
        QCOMPARE(r.paths(), before);
        for (int g = 0; g < checks.size(); ++g)
            QCOMPARE(fileStates(groups[g]), checks[g]);
        for (const QString& file : before)
            QVERIFY(QFile::exists(file));
    }

    void acceptedRemovalTakesCheckedFiles_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("toTrash");

        QTest::newRow("delete") << "直接删除" << false;
        QTest::newRow("trash") << "移动到回收站" << true;
    }

    // Direct deletion and the trash leave the same tree behind; they differ in whether the files
    // turn up in the trash. For deletion the trash must stay without them, and for the trash their
    // bytes must be intact.
    void acceptedRemovalTakesCheckedFiles()
    {
        QFETCH(QString, command);
        QFETCH(bool, toTrash);

        Results r;
        QTreeWidgetItem* part = r.addGroup(QStringLiteral("组一"));
        QVERIFY(r.addRealFile(path(QStringLiteral("a/p1.txt")), pattern(30, 1)));
        QVERIFY(r.addRealFile(path(QStringLiteral("b/p2.txt")), pattern(30, 2)));
        QTreeWidgetItem* whole = r.addGroup(QStringLiteral("组二"));
        QVERIFY(r.addRealFile(path(QStringLiteral("a/w1.txt")), pattern(40, 3)));
        QVERIFY(r.addRealFile(path(QStringLiteral("b/w2.txt")), pattern(40, 4)));
        clickFiles(part, QStringLiteral("CU"));
        whole->setCheckState(0, Qt::Checked);

        ModalWatcher watcher;
        watcher.answer(QMessageBox::Yes);
        QVERIFY(r.trigger("tbDelFile", command));

        QCOMPARE(watcher.seen.size(), 1);
        for (const Made& file : {Made {"a/p1.txt", 30, 1}, Made {"a/w1.txt", 40, 3}, Made {"b/w2.txt", 40, 4}}) {
            QVERIFY2(!QFile::exists(path(QLatin1String(file.path))), file.path);
            const QString inTrash = trashed(QFileInfo(QLatin1String(file.path)).fileName());
            // For the delete row this requires the file to be absent from the trash, so a deletion
            // that quietly went there would fail.
            QCOMPARE(QFile::exists(inTrash), toTrash);
            if (toTrash)
                QCOMPARE(readAll(inTrash), pattern(file.size, file.seed));
        }
        QCOMPARE(readAll(path(QStringLiteral("b/p2.txt"))), pattern(30, 2));
        QCOMPARE(r.paths(), QStringList {path(QStringLiteral("b/p2.txt"))});
        QCOMPARE(fileStates(part), QStringLiteral("U"));
        QCOMPARE(part->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(whole->childCount(), 0);
        QCOMPARE(whole->checkState(0), Qt::Checked);
    }

    // Four changes are tried with both commands, and a read-only file with direct deletion alone,
    // which makes nine rows.
    void fileChangedSinceSearchIsKept_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("change");

        for (const char* command : {"直接删除", "移动到回收站"}) {
            for (const char* change : {"removed", "resized", "rewritten a second later", "rewritten a second earlier"})
                QTest::newRow(QByteArray(command) + ", " + change) << QString::fromUtf8(command) << QString::fromUtf8(change);
        }
        QTest::newRow("直接删除, read-only") << "直接删除" << "read-only";
    }

    // A file that no longer matches its record is kept, with its row and its check mark, while the
    // unchanged file beside it is removed. The change is made after the rows are added, so the
    // record still describes the old file.
    void fileChangedSinceSearchIsKept()
    {
        QFETCH(QString, command);
        QFETCH(QString, change);

        Results r;
        QTreeWidgetItem* group = r.addGroup(QStringLiteral("组"));
        const QString victim = path(QStringLiteral("a/victim.txt"));
        const QString other = path(QStringLiteral("b/other.txt"));
        QVERIFY(r.addRealFile(victim, pattern(64, 1)));
        QVERIFY(r.addRealFile(other, pattern(64, 2)));
        clickFiles(group, QStringLiteral("CC"));

        // Taken before the file is touched, as the base for the times set below.
        const QDateTime searched = QFileInfo(victim).lastModified();
        if (change == QLatin1String("removed")) {
            QVERIFY(QFile::remove(victim));
        } else if (change == QLatin1String("resized")) {
            // One byte longer, with the old modification time put back, so the size must give the
            // change away and not the time.
            QVERIFY(makeFile(victim, pattern(65, 1)));
            QVERIFY(setMTime(victim, searched));
        } else if (change == QLatin1String("rewritten a second later")) {
            // The size stays at 64 bytes and the time moves by a full second. The next branch
            // moves it backwards, so a check for newer files alone would not be enough.
            QVERIFY(makeFile(victim, pattern(64, 9)));
            QVERIFY(setMTime(victim, searched.addSecs(1)));
        } else if (change == QLatin1String("rewritten a second earlier")) {
            QVERIFY(makeFile(victim, pattern(64, 9)));
            QVERIFY(setMTime(victim, searched.addSecs(-1)));
        } else {
            // On POSIX systems deleting a file needs write access to its folder and not to the
            // file, so a plain removal could succeed here. The file is kept only if the program
            // looks at its permissions itself.
            QVERIFY(QFile::setPermissions(victim, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        }
        // The state is noted after the change, so the same checks serve a victim that is already
        // gone: it does not exist before or after, and reads as empty both times.
        const bool existed = QFile::exists(victim);
        const QByteArray bytes = readAll(victim);

        ModalWatcher watcher;
        watcher.answer(QMessageBox::Yes);
        QVERIFY(r.trigger("tbDelFile", command));

        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(QFile::exists(victim), existed);
        QCOMPARE(readAll(victim), bytes);
        QVERIFY(!QFile::exists(trashed(QStringLiteral("victim.txt"))));
        QVERIFY(!QFile::exists(other));
        // The row stays even when the file itself was removed beforehand, because paths() reads
        // the records and not the disk.
        QCOMPARE(r.paths(), QStringList {victim});
        QCOMPARE(r.itemOf(victim)->checkState(0), Qt::Checked);
    }

    // ---- export ----

    void emptyTreeExportsTheHeaderOnly_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("checked") << "导出以选";
        QTest::newRow("unchecked") << "导出未选";
        QTest::newRow("all") << "导出全部";
    }

    void emptyTreeExportsTheHeaderOnly()
    {
        QFETCH(QString, command);

        Results r;
        ModalWatcher watcher;
        // No suffix is added to the name given.
        const QString file = path(QStringLiteral("结果 列表"));
        watcher.choosePath(file);
        QVERIFY(r.trigger("tbExportResult", command));

        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].title, QStringLiteral("请选择保存的文件"));
        // The header has no line break after it. A break is written before each further line, so
        // an export without rows ends with the last tab of the header.
        QCOMPARE(readAll(file), kHeader);
    }

    // The group's line follows the group's own state. With CU the group is partially checked, so
    // neither the checked nor the unchecked export writes it, and each writes one file. With CC
    // the checked export has all three lines and the unchecked one has none. Exporting everything
    // ignores the marks.
    void exportWritesTheWantedItems_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("checks");
        QTest::addColumn<QStringList>("lines");

        const QString checked = QStringLiteral("导出以选");
        const QString unchecked = QStringLiteral("导出未选");
        const QString all = QStringLiteral("导出全部");
        QTest::newRow("all, nothing checked") << all << "UU" << QStringList {QStringLiteral("group"), QStringLiteral("first"), QStringLiteral("second")};
        QTest::newRow("all, one checked") << all << "CU" << QStringList {QStringLiteral("group"), QStringLiteral("first"), QStringLiteral("second")};
        QTest::newRow("checked, nothing checked") << checked << "UU" << QStringList {};
        QTest::newRow("checked, one checked") << checked << "CU" << QStringList {QStringLiteral("first")};
        QTest::newRow("checked, both checked") << checked << "CC" << QStringList {QStringLiteral("group"), QStringLiteral("first"), QStringLiteral("second")};
        QTest::newRow("unchecked, nothing checked") << unchecked << "UU" << QStringList {QStringLiteral("group"), QStringLiteral("first"), QStringLiteral("second")};
        QTest::newRow("unchecked, one checked") << unchecked << "CU" << QStringList {QStringLiteral("second")};
        QTest::newRow("unchecked, both checked") << unchecked << "CC" << QStringList {};
    }

    // The records are made up and no such files exist: an export takes its texts from the records
    // and does not need the files on disk.
    void exportWritesTheWantedItems()
    {
        QFETCH(QString, command);
        QFETCH(QString, checks);
        QFETCH(QStringList, lines);

        Results r;
        QTreeWidgetItem* group = r.addGroup(QStringLiteral("大小：5000000123 字节"));
        CFileInfo info;
        info.FilePath = QStringLiteral("/data/照片");
        info.FileName = QStringLiteral("海边 1.jpg");
        // Larger than 4294967295, so a size that passed through 32 bits on its way to the export
        // would come out wrong.
        info.FileSize = 5000000123;
        info.FileType = QStringLiteral("jpg");
        info.CreationTime = QStringLiteral("2020-01-02 03:04:05");
        info.LastWriteTime = QStringLiteral("2020-06-07 08:09:10");
        info.FullMD5 = QStringLiteral("0123456789abcdef0123456789abcdef");
        r.addFile(info);
        // The same variable is used for the second file. addFile() stores a copy, so these changes
        // do not reach the first row.
        info.FilePath = QStringLiteral("/backup");
        info.CreationTime = QStringLiteral("2021-03-04 05:06:07");
        // A missing checksum still has its column: the second file's line ends with two tabs, one
        // closing the modification time and one the empty checksum.
        info.FullMD5.clear();
        r.addFile(info);
        clickFiles(group, checks);

        const QMap<QString, QByteArray> text {
            {QStringLiteral("group"), QByteArrayLiteral("大小：5000000123 字节\t\t\t\t\t\t\t")},
            {QStringLiteral("first"), QByteArrayLiteral("/data/照片\t海边 1.jpg\t5000000123\tjpg\t2020-01-02 03:04:05\t2020-06-07 08:09:10\t"
                                        "0123456789abcdef0123456789abcdef\t")},
            {QStringLiteral("second"), QByteArrayLiteral("/backup\t海边 1.jpg\t5000000123\tjpg\t2021-03-04 05:06:07\t2020-06-07 08:09:10\t\t")},
        };
        QByteArray expected = kHeader;
        // The break goes in front of each line, so the last line ends without one.
        for (const QString& line : lines)
            expected += "\r\n" + text[line];

        ModalWatcher watcher;
        const QString file = path(QStringLiteral("out.txt"));
        watcher.choosePath(file);
        QVERIFY(r.trigger("tbExportResult", command));
        QCOMPARE(readAll(file), expected);
        QCOMPARE(watcher.seen.size(), 1);
    }

    void exportKeepsCharactersBeyondTheBasicPlane()
    {
        Results r;
        r.addGroup(QStringLiteral("组"));
        CFileInfo info;
        info.FilePath = QStringLiteral("/data");
        // U+1F600, four bytes in UTF-8 and two code units in a QString. Encoding those units one
        // by one would give two sequences of three bytes, the first of them ED A0 BD, which is
        // what the last check looks for.
        info.FileName = QString::fromUtf8("\xF0\x9F\x98\x80.txt");
        r.addFile(info);

        QCOMPARE(ResultExport::write(path(QStringLiteral("out.txt")), r.tree, -1), ExportFile::Outcome::Written);
        const QByteArray bytes = readAll(path(QStringLiteral("out.txt")));
        QVERIFY(bytes.contains("\t\xF0\x9F\x98\x80.txt\t"));
        // Not the two three-byte halves of the surrogate pair.
        QVERIFY(!bytes.contains("\xED\xA0\xBD"));
    }

    void exportReplacesAnExistingFile()
    {
        Results r;
        r.addGroup(QStringLiteral("组"));
        const QString file = path(QStringLiteral("old.txt"));
        // Far longer than the export that replaces it, so bytes left over from the old file would
        // show up at the end.
        QVERIFY(makeFile(file, pattern(100000, 7)));

        ModalWatcher watcher;
        // Needed beside the watcher: the chooser's own question about replacing the file opens
        // while the watcher is still busy accepting the chooser, and nothing else would answer it.
        ReplaceConfirmer confirmer;
        watcher.choosePath(file);
        QVERIFY(r.trigger("tbExportResult", QStringLiteral("导出全部")));

        QCOMPARE(confirmer.confirmed, 1);
        QCOMPARE(readAll(file), kHeader + "\r\n组\t\t\t\t\t\t\t");
    }

    // Covers two targets that cannot take the export: a file in a folder that does not exist, and
    // a folder in place of a file. In neither case may anything be created.
    void unwritableTargetWritesNothing()
    {
        Results r;
        r.addGroup(QStringLiteral("组"));

        // A name that cannot be created is as unsaved as a cut-off export.
        ModalWatcher watcher;
        const QString missing = path(QStringLiteral("missing/out.txt"));
        watcher.choosePath(missing);
        QVERIFY(r.trigger("tbExportResult", QStringLiteral("导出全部")));
        // First the chooser, then the message about the failure. No answer is queued for the
        // message, so the watcher presses OK.
        QCOMPARE(watcher.seen.size(), 2);
        QCOMPARE(watcher.seen[0].kind, QStringLiteral("file"));
        QCOMPARE(watcher.seen[1].kind, QStringLiteral("message"));
        QCOMPARE(watcher.seen[1].title, QStringLiteral("提示"));
        QCOMPARE(watcher.seen[1].text, QStringLiteral("导出到文件失败，数据没保存完整！"));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("missing"))));

        // A folder cannot be written as a file; the chooser would only enter it.
        QVERIFY(QDir().mkpath(path(QStringLiteral("folder"))));
        // Calls the writer directly, as the chooser cannot return a folder. The outcome tells this
        // case apart from a failed write.
        QCOMPARE(ResultExport::write(path(QStringLiteral("folder")), r.tree, -1), ExportFile::Outcome::NotARegularFile);
        QVERIFY(QFileInfo(path(QStringLiteral("folder"))).isDir());
        QVERIFY(QDir(path(QStringLiteral("folder"))).isEmpty());
    }

    void incompleteExportIsReported()
    {
#ifndef Q_OS_LINUX
        QSKIP("needs a file size limit");
#else
        Results r;
        r.addGroup(QStringLiteral("组"));
        const QByteArray expected = kHeader + "\r\n组\t\t\t\t\t\t\t";
        const QString file = path(QStringLiteral("out.txt"));

        {
            // Files may not grow past ten bytes; a write beyond stops short
            // instead of ending the process.
            struct rlimit previous {};
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &previous), 0);
            const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
            // Starts from the old limits and lowers the soft one alone. The hard limit stays as it
            // was, so the soft one can be raised again without special rights.
            struct rlimit small = previous;
            small.rlim_cur = 10;
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
            // Runs at the end of the block and also when a check inside it returns early, so a
            // failure does not leave later cases with ten-byte files. The limit is lifted before
            // the old handler comes back, so no write can meet the limit with the handler already
            // restored.
            auto restore = qScopeGuard([&] {
                ::setrlimit(RLIMIT_FSIZE, &previous);
                std::signal(SIGXFSZ, previousHandler);
            });

            ModalWatcher watcher;
            watcher.choosePath(file);
            QVERIFY(r.trigger("tbExportResult", QStringLiteral("导出全部")));
            QCOMPARE(watcher.seen.size(), 2);
            QCOMPARE(watcher.seen[1].kind, QStringLiteral("message"));
            QCOMPARE(watcher.seen[1].title, QStringLiteral("提示"));
            QCOMPARE(watcher.seen[1].text, QStringLiteral("导出到文件失败，数据没保存完整！"));
            // What was written before the limit stays in the file. Ten bytes are three characters
            // of three bytes and the first byte of the fourth, so the cut falls inside a
            // character.
            QCOMPARE(readAll(file), expected.left(10));
        }
        // Without the limit the same file takes the whole export.
        QCOMPARE(ResultExport::write(file, r.tree, -1), ExportFile::Outcome::Written);
        QCOMPARE(readAll(file), expected);
#endif
    }

    // ---- opening files and folders ----

    void openingHandsOverOneArgument_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("folder");

        const QString plain = QStringLiteral("docs/a.txt");
        // Spaces, quotes, a semicolon, an ampersand, a backslash and dollar forms would be split
        // or expanded by a shell, and a name starting with a dash could be read as an option. The
        // folder has a space and a dollar sign too, so the folder rows test this as well.
        const QString awkward = QStringLiteral("my files $HOME/-x 'q' \"d\"; a&b \\ c $(id).txt");
        QTest::newRow("open file") << "tbExplorerFile" << plain << false;
        QTest::newRow("open file, awkward name") << "tbExplorerFile" << awkward << false;
        QTest::newRow("open folder without a bus") << "tbFileLocation" << plain << true;
        QTest::newRow("open folder without a bus, awkward name") << "tbFileLocation" << awkward << true;
    }

    void openingHandsOverOneArgument()
    {
#ifndef Q_OS_LINUX
        QSKIP("the desktop is reached through xdg-open on Linux only");
#endif
        QFETCH(QString, button);
        QFETCH(QString, file);
        QFETCH(bool, folder);

        Results r;
        QTreeWidgetItem* group = r.addGroup(QStringLiteral("组"));
        QTreeWidgetItem* chosen = r.addRealFile(path(file), "x");
        QVERIFY(chosen);
        QVERIFY(r.addRealFile(path(QStringLiteral("other/a.txt")), "x"));
        // Check marks play no part, only the selection does.
        group->child(1)->setCheckState(0, Qt::Checked);
        r.tree->setCurrentItem(chosen);
        QCOMPARE(r.tree->selectedItems(), QList<QTreeWidgetItem*> {chosen});

        QVERIFY(r.click(button));
        // The whole log is compared, so it must hold exactly one call with one argument. For
        // docs/a.txt that argument is the file's full path, or the path of docs when the folder is
        // opened.
        QCOMPARE(openerCalls(), openerCall(folder ? QFileInfo(path(file)).absolutePath() : path(file)));
    }

    void openingNeedsASelectedFile_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("selectGroup");

        QTest::newRow("open file, group selected") << "tbExplorerFile" << true;
        QTest::newRow("open file, nothing selected") << "tbExplorerFile" << false;
        QTest::newRow("open folder, group selected") << "tbFileLocation" << true;
        QTest::newRow("open folder, nothing selected") << "tbFileLocation" << false;
    }

    void openingNeedsASelectedFile()
    {
#ifndef Q_OS_LINUX
        QSKIP("the desktop is reached through xdg-open on Linux only");
#endif
        QFETCH(QString, button);
        QFETCH(bool, selectGroup);

        Results r;
        QTreeWidgetItem* group = r.addGroup(QStringLiteral("组"));
        QVERIFY(r.addRealFile(path(QStringLiteral("a.txt")), "x"));
        QVERIFY(r.addRealFile(path(QStringLiteral("b.txt")), "x"));
        // All files are checked, which must not count as a selection.
        group->setCheckState(0, Qt::Checked);
        r.tree->clearSelection();
        if (selectGroup)
            r.tree->setCurrentItem(group);
        QCOMPARE(r.tree->selectedItems().size(), selectGroup ? 1 : 0);

        QVERIFY(r.click(button));
        // Nothing can signal that no program was started, so openerCalls() waits for the log to
        // stay empty for about half a second before it gives the answer.
        QCOMPARE(openerCalls(), QByteArray());
    }

    // Runs twice. The ordinary run starts this function again in a child process and passes on its
    // result; in the child, initTestCase() has started a bus, and the part below does the real
    // checks. The stub registers on the same session bus connection that this process shares, so
    // no second program is needed.
    void showInFolderAsksTheFileManager()
    {
#ifndef Q_OS_LINUX
        QSKIP("the file manager is reached over D-Bus on Linux only");
#else
        if (!privateBusRun()) {
            if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
                QSKIP("dbus-daemon is not installed");
            QByteArray output;
            // Only this function is run in the child. Its output is kept, so when it fails the
            // parent's message shows which check in the child went wrong.
            QVERIFY2(TestSupport::passesInChild(kBusChildVariable, QLatin1String(QTest::currentTestFunction()), &output),
                     output.constData());
            return;
        }

        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.isConnected());
        FileManagerStub stub;
        const QString service = QStringLiteral("org.freedesktop.FileManager1");
        const QString object = QStringLiteral("/org/freedesktop/FileManager1");
        QVERIFY(bus.registerService(service));
        QVERIFY(bus.registerVirtualObject(object, &stub));

        Results r;
        r.addGroup(QStringLiteral("组"));
        // The hash sign matters for the URI: left unescaped it would start a fragment, and the
        // local path read back from the URI would end before it.
        const QString file = path(QStringLiteral("my files/-x 'q' \"d\"; a&b #1 c.txt"));
        QTreeWidgetItem* chosen = r.addRealFile(file, "x");
        QVERIFY(chosen);
        r.tree->setCurrentItem(chosen);

        QVERIFY(r.click(QStringLiteral("tbFileLocation")));
        // The call arrives through the event loop some time after the click, so the count is
        // polled and not read once.
        QTRY_COMPARE(stub.calls.size(), 1);
        QCOMPARE(stub.calls[0].size(), 2);
        const QStringList uris = stub.calls[0][0].toStringList();
        QCOMPARE(uris.size(), 1);
        QVERIFY2(uris[0].startsWith(QLatin1String("file:///")) && !uris[0].contains(QLatin1Char(' ')), qPrintable(uris[0]));
        QCOMPARE(QUrl(uris[0]).toLocalFile(), file);
        QCOMPARE(stub.calls[0][1].toString(), QString());
        // The file manager took the request, so the folder must not be opened a second time by the
        // default program.
        QCOMPARE(openerCalls(), QByteArray());

        // With the bus up but no file manager on it, the folder is opened instead.
        bus.unregisterObject(object);
        QVERIFY(bus.unregisterService(service));
        QVERIFY(r.click(QStringLiteral("tbFileLocation")));
        // The failed call is answered later: by then the folder has been opened.
        QCOMPARE(openerCalls(), openerCall(QFileInfo(file).absolutePath()));
        // The stub still exists but must not have been reached again: the second click went to the
        // opener alone.
        QCOMPARE(stub.calls.size(), 1);
#endif
    }
};

// A QApplication is needed because the cases build real windows and dialogs. The test object is
// created after it, and inside a temporary working directory.
KELVANE_TEST_MAIN(QApplication, TestActions)
#include "tst_actions.moc"
