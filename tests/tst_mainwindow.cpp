/*
 * Drives a real MainWindow through its named widgets and checks what a user would see: defaults,
 * saved settings, the folder list, searches, stopping, closing and the about dialog. A Harness
 * finds the widgets, adds folders and clicks start, then waits for the closing status text; the
 * tree is then compared with captions and paths worked out from the very bytes the test wrote. The
 * settings and database files have fixed names in the working directory and are shared by all
 * tests, so init removes them before each one. Where a click may open a message box, a
 * ModalWatcher is created first and its list is read afterwards.
 */
#include <memory>

#include <QCheckBox>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMovie>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include "actions/AboutDlg.h"
#include "engine/CFileInfo.h"
#include "shell/MainWindow.h"
#include "GuiSupport.h"
#include "TestSupport.h"

using TestSupport::makeFile;
using TestSupport::pattern;
using TestSupport::md5;
using TestSupport::summary;

namespace {
// Relative names, looked up in the working directory by the test and the window alike; changing
// that directory halfway through a test would part the two.
const QString kCfgFile = QStringLiteral("kelvane.cfg");
const QString kDbFile = QStringLiteral("kelvane.db");
const QString kWelcome = QStringLiteral("Vantrel重复文件查找");
const QString kDone = QStringLiteral("完成查找");
// Every fixture file gets this modification time, so column 5 has one known text.
const QDateTime kWritten(QDate(2020, 2, 29), QTime(23, 59, 58));
// The text form of kWritten; the two have to be changed together.
const QString kWrittenText = QStringLiteral("2020-02-29 23:59:58");
// In milliseconds, and only an upper bound: the waiting macros go on as soon as their condition
// holds.
const int kSearchTimeout = 60000;

// All eight keys that a start writes under Find. The window has boxes for six of them;
// LastAccessTimeIsSame and PartContentIsSame have none and are expected to be saved as false.
const char* const kCriteriaKeys[] = {"FileTypeIsSame",     "FileNameIsSame",       "FileSizeIsSame",
                                     "CreationTimeIsSame", "LastAccessTimeIsSame", "LastWriteTimeIsSame",
                                     "PartContentIsSame",  "FullContentIsSame"};

// Builds the text expected in a group row; the four spaces at the end belong to it. The size fills
// %1 first, then type and digest are put in by one call, so a percent sign in the type could not
// be taken for a placeholder. For 51 bytes of type txt it begins with "文件大小 : 51    文件类型 : txt".
QString caption(qint64 size, const QString& type, const QByteArray& content)
{
    return QStringLiteral("文件大小 : %1    文件类型 : %2    文件MD5 : %3    ").arg(size).arg(type, md5(content));
}

// The time is set after the bytes are written, since writing would change it again. False means
// that one of the two steps failed.
bool makeFixtureFile(const QString& path, const QByteArray& bytes)
{
    return makeFile(path, bytes) && TestSupport::setMTime(path, kWritten);
}

// Gives null for a row without a record, as group rows are. The pointer is borrowed: the records
// go away when a new search replaces the results, so it must not be kept across a start.
CFileInfo* recordOf(const QTreeWidgetItem* item)
{
    // Read the role by number: other code relies on exactly this slot.
    return item->data(0, Qt::UserRole + 10).value<CFileInfo*>();
}

// One window and the widgets the tests drive, looked up by object name as a user script would.
struct Harness
{
    // A widget that is not found leaves a null pointer here and does not stop the constructor;
    // complete() reports it afterwards.
    Harness()
        : window(new MainWindow)
    {
        tree = window->findChild<QTreeWidget*>(QStringLiteral("twDupFile"));
        list = window->findChild<QListWidget*>(QStringLiteral("lwPathList"));
        lePath = window->findChild<QLineEdit*>(QStringLiteral("lePath"));
        btAdd = window->findChild<QPushButton*>(QStringLiteral("btAddPath"));
        btDel = window->findChild<QPushButton*>(QStringLiteral("btDelPath"));
        btStart = window->findChild<QPushButton*>(QStringLiteral("btStartFind"));
        // Tests address the boxes by position, in this order: content, size, type, name, creation
        // time, write time. The expected lists in the tests follow the same order.
        for (const char* name : {"cbFullContentIsSame", "cbFileSizeIsSame", "cbFileTypeIsSame", "cbFileNameIsSame",
                                 "cbCreationTimeIsSame", "cbLastWriteTimeIsSame"})
            boxes << window->findChild<QCheckBox*>(QLatin1String(name));
        // Only direct children count, so labels nested deeper in the bar do not disturb the
        // positions. The first label carries the animation and the second the status text.
        if (auto* bar = window->findChild<QStatusBar*>(QStringLiteral("sbBar")))
            statusLabels = bar->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    }

    // The widgets found above are children of the window and go with it, so every other pointer in
    // here is dead from this point on.
    ~Harness() { delete window; }

    // Must hold before any other member is used: content(), size(), status() and movie() index the
    // lists without a check of their own.
    bool complete() const
    {
        return tree && list && lePath && btAdd && btDel && btStart && !boxes.contains(nullptr)
            && statusLabels.size() == 2;
    }

    QCheckBox* content() const { return boxes.at(0); }
    QCheckBox* size() const { return boxes.at(1); }
    QString status() const { return statusLabels.at(1)->text(); }
    QMovie* movie() const { return statusLabels.at(0)->movie(); }

    // Goes the way of a user, through the line edit and the button. If the window refuses the path
    // it opens a message box, so a test that expects a refusal needs its ModalWatcher in place
    // before this call.
    void addFolder(const QString& path)
    {
        lePath->setText(path);
        btAdd->click();
    }

    QStringList folders() const
    {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts << list->item(i)->text();
        return texts;
    }

    QStringList folderTips() const
    {
        QStringList tips;
        for (int i = 0; i < list->count(); ++i)
            tips << list->item(i)->toolTip();
        return tips;
    }

    void uncheckAllCriteria()
    {
        // Content first: while it is on, the size box cannot be cleared.
        for (QCheckBox* box : boxes)
            box->setChecked(false);
    }

    // Starts a search with the button and waits until its summary is shown.
    void search()
    {
        btStart->click();
        // A failing check in here returns from search() but not from the test that called it.
        // Callers that go on to read the tree therefore ask QTest::currentTestFailed() first.
        QVERIFY2(!btStart->isEnabled(), "the start button must be locked as soon as a search is launched");
        // The button alone is not enough, since it is unlocked after a stopped search too, with a
        // different status text.
        QTRY_VERIFY_WITH_TIMEOUT(btStart->isEnabled() && status().startsWith(kDone), kSearchTimeout);
    }

    QStringList captions() const
    {
        QStringList texts;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            texts << tree->topLevelItem(i)->text(0);
        return texts;
    }

    // Full paths of the files under each group, sorted: the engine does not promise an order among equals.
    QList<QStringList> groupFiles() const
    {
        QList<QStringList> groups;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* group = tree->topLevelItem(i);
            QStringList paths;
            for (int j = 0; j < group->childCount(); ++j)
                paths << group->child(j)->text(0) + QLatin1Char('/') + group->child(j)->text(1);
            paths.sort();
            // The groups are left in tree order, so a comparison with the expected list also
            // checks the order in which the groups are shown.
            groups << paths;
        }
        return groups;
    }

    MainWindow* window;
    QTreeWidget* tree = nullptr;
    QListWidget* list = nullptr;
    QLineEdit* lePath = nullptr;
    QPushButton* btAdd = nullptr;
    QPushButton* btDel = nullptr;
    QPushButton* btStart = nullptr;
    QList<QCheckBox*> boxes;
    QList<QLabel*> statusLabels;
};

// A macro and not a function, because QVERIFY2 has to return from the test itself. It declares the
// variable h in the scope where it is used, and the window lives until that scope ends.
#define REQUIRE_HARNESS(h)                                                                          \
    Harness h;                                                                                      \
    QVERIFY2(h.complete(), "main window is missing a named widget or a status label")

// Counts the group and file rows that ever enter the tree, so a second search
// would show. Rows go in in batches, a group together with the files it has
// by then, so the files are counted where they enter: under a group already
// in the tree, or with their group.
struct InsertCounter
{
    // Counts from its construction on, so it has to be created before the click whose rows it
    // should see.
    explicit InsertCounter(QTreeWidget* tree)
        : inserted(tree->model(), &QAbstractItemModel::rowsInserted)
    {
        QAbstractItemModel* model = tree->model();
        // The lambda keeps a pointer to this object. With m_context as the receiver, the
        // connection ends when the counter is destroyed, so the model cannot call into a dead
        // counter.
        QObject::connect(model, &QAbstractItemModel::rowsInserted, &m_context,
                         [this, model](const QModelIndex& parent, int first, int last) {
                             // A valid parent means that files were added under a group already in
                             // the tree. The range includes both ends: first 2 and last 4 are
                             // three files.
                             if (parent.isValid()) {
                                 m_files += last - first + 1;
                                 return;
                             }
                             m_groups += last - first + 1;
                             // A group that enters with its children gives one signal for the
                             // group and none for the files, so they are read off the model here.
                             // Two groups that arrive with two files each count as 2 and 4.
                             for (int row = first; row <= last; ++row)
                                 m_files += model->rowCount(model->index(row, 0));
                         });
    }

    int groups() const { return m_groups; }
    int files() const { return m_files; }

    // Kept beside the counts so that a test can wait on it for a late insertion.
    QSignalSpy inserted;

private:
    QObject m_context;
    int m_groups = 0;
    int m_files = 0;
};

// Two folders of twins in a fresh directory; the search must report them as two groups.
struct TwinFolder
{
    explicit TwinFolder(int seed)
    {
        // The seed sets both size and content, so folders with different seeds have no captions in
        // common. Seed 1 gives twins of 51 and of 91 bytes and a lone file of 10 bytes: five
        // files, two groups, four files in groups. The chain stops at the first file that cannot
        // be written and leaves ok false.
        ok = makeFixtureFile(dir.filePath(QStringLiteral("a1.txt")), pattern(50 + seed, seed))
            && makeFixtureFile(dir.filePath(QStringLiteral("a2.txt")), pattern(50 + seed, seed))
            && makeFixtureFile(dir.filePath(QStringLiteral("deep/b1.bin")), pattern(90 + seed, seed + 1))
            && makeFixtureFile(dir.filePath(QStringLiteral("b2.bin")), pattern(90 + seed, seed + 1))
            && makeFixtureFile(dir.filePath(QStringLiteral("lonely.txt")), pattern(10, seed + 2));
        // The smaller twins come first, as the tree is expected to show its groups by rising size.
        expectedCaptions = QStringList {caption(50 + seed, QStringLiteral("txt"), pattern(50 + seed, seed)),
                                        caption(90 + seed, QStringLiteral("bin"), pattern(90 + seed, seed + 1))};
        // Paths are listed in sorted order to match groupFiles(): b2.bin comes before deep/b1.bin
        // although it was written later.
        expectedFiles = QList<QStringList> {{dir.filePath(QStringLiteral("a1.txt")), dir.filePath(QStringLiteral("a2.txt"))},
                                            {dir.filePath(QStringLiteral("b2.bin")), dir.filePath(QStringLiteral("deep/b1.bin"))}};
    }

    QTemporaryDir dir;
    bool ok = false;
    QStringList expectedCaptions;
    QList<QStringList> expectedFiles;
};
}

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test and each data row. QFile::remove does not take away a
    // folder, and unsavableSettingsStopTheStart leaves one under the name of the settings file, so
    // that case is handled separately.
    void init()
    {
        QFile::remove(kCfgFile);
        QDir(kCfgFile).removeRecursively();
        QFile::remove(kDbFile);
    }

    void firstStartShowsDefaults()
    {
        REQUIRE_HARNESS(h);
        // Opening the window must not write any settings; the file first appears with a start.
        QVERIFY(!QFile::exists(kCfgFile));

        QCOMPARE(h.window->windowTitle(), QStringLiteral("Vantrel重复文件清理"));
        QCOMPARE(h.window->font().family(), QStringLiteral("微软雅黑"));
        QCOMPARE(h.window->font().pointSize(), 10);
        QCOMPARE(h.tree->font().family(), QStringLiteral("微软雅黑"));

        // In the order of the boxes: content, size and type are on; name, creation time and write
        // time are off.
        const QList<bool> checked = {true, true, true, false, false, false};
        for (int i = 0; i < h.boxes.size(); ++i)
            QVERIFY2(h.boxes.at(i)->isChecked() == checked.at(i), qPrintable(h.boxes.at(i)->objectName()));
        // Equal content implies equal size, so the size box is locked while the content box is on.
        // It is the only box that starts out disabled.
        QVERIFY(!h.size()->isEnabled());
        for (QCheckBox* box : qAsConst(h.boxes))
            QVERIFY2(box == h.size() || box->isEnabled(), qPrintable(box->objectName()));
        QCOMPARE(h.list->count(), 0);

        QCOMPARE(h.status(), kWelcome);
        QVERIFY(h.movie());
        QVERIFY(h.movie()->isValid());
        // The animation stands still on its first frame but already has a picture to show, so the
        // label is not blank before the first search.
        QCOMPARE(h.movie()->state(), QMovie::NotRunning);
        QCOMPARE(h.movie()->currentFrameNumber(), 0);
        QVERIFY(!h.movie()->currentPixmap().isNull());

        const QStringList headers = {QStringLiteral("文件路径"), QStringLiteral("文件名称"), QStringLiteral("文件大小"), QStringLiteral("文件类型"), QStringLiteral("创建时间"), QStringLiteral("修改时间"), QStringLiteral("文件MD5")};
        const QList<int> widths = {300, 150, 100, 100, 150, 150, 250};
        QCOMPARE(h.tree->columnCount(), 7);
        for (int column = 0; column < 7; ++column) {
            QCOMPARE(h.tree->headerItem()->text(column), headers.at(column));
            QCOMPARE(h.tree->columnWidth(column), widths.at(column));
        }
        QCOMPARE(h.tree->topLevelItemCount(), 0);
        QVERIFY(h.btStart->isEnabled());
    }

    // An empty list of actions stands for a button that must have no menu at all, not for one with
    // an empty menu.
    void toolButtonMenus_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("actions");
        QTest::newRow("select") << "tbSelFile"
                                << QStringList {QStringLiteral("选择最新创建"), QStringLiteral("选择最旧创建"), QStringLiteral("选择最新修改"), QStringLiteral("选择最旧修改"),
                                                QStringLiteral("选择全部"), QStringLiteral("取消全部"), QStringLiteral("保留此目录中的文件")};
        QTest::newRow("act on files") << "tbDelFile"
                                      << QStringList {QStringLiteral("移动到目录"), QStringLiteral("复制到目录"), QStringLiteral("移动到回收站"), QStringLiteral("直接删除")};
        QTest::newRow("export") << "tbExportResult" << QStringList {QStringLiteral("导出以选"), QStringLiteral("导出未选"), QStringLiteral("导出全部")};
        QTest::newRow("about") << "tbAbout" << QStringList {QStringLiteral("关于")};
        QTest::newRow("open folder has none") << "tbFileLocation" << QStringList();
        QTest::newRow("open file has none") << "tbExplorerFile" << QStringList();
    }

    void toolButtonMenus()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, actions);
        MainWindow window;
        auto* tool = window.findChild<QToolButton*>(button);
        QVERIFY(tool);
        if (actions.isEmpty()) {
            QVERIFY(!tool->menu());
            return;
        }
        QVERIFY(tool->menu());
        // With this mode a click opens the menu directly and no action of the button itself is
        // triggered.
        QCOMPARE(tool->popupMode(), QToolButton::InstantPopup);
        QStringList texts;
        for (const QAction* action : tool->menu()->actions())
            texts << action->text();
        QCOMPARE(texts, actions);
    }

    // The stored and the shown state differ in the last row alone: with content on, a stored false
    // for size is overruled, the box is shown checked and it is locked.
    void startsFromSavedSettings_data()
    {
        QTest::addColumn<QList<bool>>("stored"); // content, size, type, name, creation, write
        QTest::addColumn<bool>("sizeEnabled");
        QTest::addColumn<QList<bool>>("shown");
        QTest::newRow("content and size off") << QList<bool> {false, false, false, true, false, true} << true
                                              << QList<bool> {false, false, false, true, false, true};
        QTest::newRow("content off, size on") << QList<bool> {false, true, true, false, true, false} << true
                                              << QList<bool> {false, true, true, false, true, false};
        QTest::newRow("content forces size") << QList<bool> {true, false, false, false, false, false} << false
                                             << QList<bool> {true, true, false, false, false, false};
    }

    void startsFromSavedSettings()
    {
        QFETCH(QList<bool>, stored);
        QFETCH(bool, sizeEnabled);
        QFETCH(QList<bool>, shown);
        // Deliberately not in alphabetical order and with one name outside ASCII, so that both
        // sorting and a wrong encoding would show in the list.
        const QStringList folders = {QStringLiteral("/data/zeta"), QStringLiteral("/数据/照片"), QStringLiteral("/data/alpha")};
        {
            // The inner scope matters: QSettings writes its changes when it is destroyed at the
            // latest, and the file has to be complete before the window reads it.
            QSettings file(kCfgFile, QSettings::IniFormat);
            // Same order as the boxes of the Harness, so that stored.at(i) and boxes.at(i) speak
            // of the same criterion.
            const char* const keys[] = {"FullContentIsSame", "FileSizeIsSame", "FileTypeIsSame",
                                        "FileNameIsSame", "CreationTimeIsSame", "LastWriteTimeIsSame"};
            for (int i = 0; i < 6; ++i)
                file.setValue(QStringLiteral("Find/") + QLatin1String(keys[i]), stored.at(i));
            file.setValue(QStringLiteral("FindPath/Count"), folders.size());
            for (int i = 0; i < folders.size(); ++i)
                file.setValue(QStringLiteral("FindPath/Path%1").arg(i), folders.at(i));
        }

        REQUIRE_HARNESS(h);
        for (int i = 0; i < h.boxes.size(); ++i)
            QVERIFY2(h.boxes.at(i)->isChecked() == shown.at(i), qPrintable(h.boxes.at(i)->objectName()));
        QCOMPARE(h.size()->isEnabled(), sizeEnabled);
        QCOMPARE(h.folders(), folders);
        QCOMPARE(h.folderTips(), folders);
    }

    void longFolderEntriesStillOpenTheWindow()
    {
        // A thousand entries of the longest path Windows allows, with an
        // entry one code unit longer and one holding a NUL after every
        // hundredth: the long ones are listed whole, the others left out.
        constexpr int kLongest = 32767;
        QStringList kept;
        QByteArray entries;
        int count = 0;
        // Numbers the entries without gaps, the refused ones included, so the window has to step
        // over a bad entry and carry on with the next one.
        auto add = [&](const QByteArray& value) {
            entries += "Path" + QByteArray::number(count++) + '=' + value + '\n';
        };
        for (int i = 0; i < 1000; ++i) {
            // Pads the numbered start with x to exactly 32767 characters. The number keeps the
            // paths distinct, so a lost or swapped entry would show.
            const QByteArray path = ('/' + QByteArray::number(i) + '/').leftJustified(kLongest, 'x');
            kept << QString::fromLatin1(path);
            add(path);
            // True for i = 0, 100, up to 900, which adds ten entries of each refused kind. Count
            // is then 1020, of which 1000 are to be listed.
            if (i % 100 == 0) {
                add(QByteArray(kLongest + 1, 'y'));
                // The doubled backslash puts the two characters \0 into the file, and QSettings
                // turns them into a NUL when it reads the value.
                add("/data\\0/" + QByteArray::number(i));
            }
        }
        // Written as raw text and in one go, since Count comes before the entries but is known
        // only when all of them have been built.
        QVERIFY(makeFile(kCfgFile, "[FindPath]\nCount=" + QByteArray::number(count) + '\n' + entries));

        REQUIRE_HARNESS(h);
        // Reading the list is not enough: the window also has to come up on the screen with all
        // the long texts in it.
        h.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.window));
        QCOMPARE(h.folders(), kept);
        QCOMPARE(h.folderTips(), kept);
    }

    void contentImpliesSize()
    {
        REQUIRE_HARNESS(h);
        h.content()->click();
        QVERIFY(!h.content()->isChecked());
        // Switching content off unlocks the size box but leaves it checked; clearing it takes a
        // click of its own.
        QVERIFY(h.size()->isEnabled());
        QVERIFY(h.size()->isChecked());

        h.size()->click();
        QVERIFY(!h.size()->isChecked());

        // By now the size box has been cleared, so this click has to check it again as well as
        // lock it.
        h.content()->click();
        QVERIFY(h.content()->isChecked());
        QVERIFY(h.size()->isChecked());
        QVERIFY(!h.size()->isEnabled());
    }

    // Each path is added when /data/Photos is already listed. Refused is whatever the listed path
    // begins with, letter case aside, even where it ends in the middle of a name as /data/Pho
    // does. A longer path such as a subfolder is accepted.
    void addFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << "" << "请选择一个要添加的目录";
        QTest::newRow("same folder, other case") << "/DATA/photos" << "请不要重复添加目录";
        QTest::newRow("prefix of a listed folder") << "/data/Pho" << "请不要重复添加目录";
        QTest::newRow("parent of a listed folder") << "/data" << "请不要重复添加目录";
        QTest::newRow("subfolder") << "/data/Photos/Sub" << "";
        QTest::newRow("other folder") << "/srv/Photos" << "";
    }

    void addFolder()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        REQUIRE_HARNESS(h);
        // Has to exist before the first click, so that a box opened by any of them is recorded.
        ModalWatcher watcher;
        h.addFolder(QStringLiteral("/data/Photos"));
        QVERIFY(watcher.seen.isEmpty());

        h.addFolder(path);
        if (message.isEmpty()) {
            QVERIFY(watcher.seen.isEmpty());
            QCOMPARE(h.folders(), (QStringList {QStringLiteral("/data/Photos"), path}));
            QCOMPARE(h.folderTips(), (QStringList {QStringLiteral("/data/Photos"), path}));
        } else {
            QCOMPARE(watcher.seen.size(), 1);
            QCOMPARE(watcher.seen.first().kind, QStringLiteral("message"));
            QCOMPARE(watcher.seen.first().title, QStringLiteral("提示"));
            QCOMPARE(watcher.seen.first().text, message);
            QCOMPARE(h.folders(), QStringList {QStringLiteral("/data/Photos")});
        }
        // The text stays in the line edit whether the folder was accepted or refused.
        QCOMPARE(h.lePath->text(), path);
    }

    void removeFolders_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("remaining");
        const QStringList four = {QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c"), QStringLiteral("/d")};
        QTest::newRow("empty list") << QStringList() << QList<int>() << "列表中没有目录" << QStringList();
        QTest::newRow("nothing selected") << four << QList<int>() << "请选择要删除的目录" << four;
        // The rows 0, 2 and 3 are not adjacent. If rows were taken out by position from the top,
        // the later numbers would shift and the wrong entries would go.
        QTest::newRow("three of four") << four << QList<int> {0, 2, 3} << "" << QStringList {QStringLiteral("/b")};
        QTest::newRow("the only one") << QStringList {QStringLiteral("/a")} << QList<int> {0} << "" << QStringList();
    }

    void removeFolders()
    {
        QFETCH(QStringList, entries);
        QFETCH(QList<int>, selected);
        QFETCH(QString, message);
        QFETCH(QStringList, remaining);
        REQUIRE_HARNESS(h);
        ModalWatcher watcher;
        // None of the test entries begins with another one, so the duplicate rule of addFolder
        // lets them all in.
        for (const QString& entry : entries)
            h.addFolder(entry);
        for (int row : selected)
            h.list->item(row)->setSelected(true);

        h.btDel->click();
        QCOMPARE(h.folders(), remaining);
        if (message.isEmpty()) {
            QVERIFY(watcher.seen.isEmpty());
        } else {
            QCOMPARE(watcher.seen.size(), 1);
            QCOMPARE(watcher.seen.first().title, QStringLiteral("提示"));
            QCOMPARE(watcher.seen.first().text, message);
        }
    }

    void startWithoutFoldersSavesNothing()
    {
        REQUIRE_HARNESS(h);
        ModalWatcher watcher;
        h.btStart->click();
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen.first().title, QStringLiteral("提示"));
        QCOMPARE(watcher.seen.first().text, QStringLiteral("请先添加要查找的目录"));
        // The folder check comes before saving, so a start refused for this reason leaves no
        // settings file behind. A start refused for want of criteria does save.
        QVERIFY(!QFile::exists(kCfgFile));
        QVERIFY(h.btStart->isEnabled());
        QCOMPARE(h.status(), kWelcome);
    }

    void startWithoutCriteriaSavesButDoesNotSearch()
    {
        {
            // Hand-set keys without a control must be written back as false.
            QSettings file(kCfgFile, QSettings::IniFormat);
            file.setValue(QStringLiteral("Find/LastAccessTimeIsSame"), true);
            file.setValue(QStringLiteral("Find/PartContentIsSame"), true);
        }
        REQUIRE_HARNESS(h);
        ModalWatcher watcher;
        QTemporaryDir dir;
        QVERIFY(makeFixtureFile(dir.filePath(QStringLiteral("x")), "same"));
        QVERIFY(makeFixtureFile(dir.filePath(QStringLiteral("y")), "same"));
        h.addFolder(dir.path());
        // This folder need not exist: adding one does not look at the disk, and here no search
        // follows that would.
        h.addFolder(QStringLiteral("/其他/目录"));
        h.uncheckAllCriteria();

        h.btStart->click();
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen.first().title, QStringLiteral("提示"));
        QCOMPARE(watcher.seen.first().text, QStringLiteral("请至少选择一个比较的条件"));

        QSettings file(kCfgFile, QSettings::IniFormat);
        // Compares the stored text, so a missing key, which reads as an empty string, fails as
        // well as a true one.
        for (const char* key : kCriteriaKeys)
            QVERIFY2(file.value(QStringLiteral("Find/") + QLatin1String(key)).toString() == QLatin1String("false"), key);
        QCOMPARE(file.value(QStringLiteral("FindPath/Count")).toInt(), 2);
        QCOMPARE(file.value(QStringLiteral("FindPath/Path0")).toString(), dir.path());
        QCOMPARE(file.value(QStringLiteral("FindPath/Path1")).toString(), QStringLiteral("/其他/目录"));

        QVERIFY(h.btStart->isEnabled());
        QCOMPARE(h.status(), kWelcome);
        QCOMPARE(h.movie()->state(), QMovie::NotRunning);
        // Lets the event loop run for a moment. Had a search been started after all, its results
        // or status would turn up within this time and fail the checks below.
        QTest::qWait(100);
        QCOMPARE(h.tree->topLevelItemCount(), 0);
        QCOMPARE(h.status(), kWelcome);
        QVERIFY(!QFile::exists(kDbFile));
    }

    // @Invalid() is how QSettings writes an empty variant. In the second row the file starts with
    // a Filter group that holds no real setting, and a start is expected to take the group out.
    void startKeepsOnlyTheSearchSettings_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("no settings file") << QByteArray();
        QTest::newRow("an empty filter an earlier start wrote")
            << QByteArray("[Filter]\nExclude=@Invalid()\nInclude=@Invalid()\nMinSize=0\n");
    }

    void startKeepsOnlyTheSearchSettings()
    {
        QFETCH(QByteArray, before);
        if (!before.isEmpty())
            QVERIFY(makeFile(kCfgFile, before));
        TwinFolder twins(7);
        QVERIFY(twins.ok);
        {
            REQUIRE_HARNESS(h);
            h.window->show();
            QVERIFY(QTest::qWaitForWindowExposed(h.window));
            h.addFolder(twins.dir.path());
            h.search();
            QCOMPARE(h.captions(), twins.expectedCaptions);
            QVERIFY(h.window->close());
        }
        QSettings file(kCfgFile, QSettings::IniFormat);
        QStringList groups = file.childGroups();
        groups.sort();
        QCOMPARE(groups, (QStringList {QStringLiteral("Find"), QStringLiteral("FindPath")}));
        // The eight criteria, and Count with Path0 for the single folder.
        QCOMPARE(file.allKeys().size(), 8 + 2);
        const QByteArray text = TestSupport::readAll(kCfgFile);
        // The raw text is searched too, because a section header without keys would not be listed
        // by childGroups().
        QVERIFY(!text.contains("[Filter]"));
        QVERIFY(!text.contains("[Window]"));
    }

    void searchFillsTheTree()
    {
        QTemporaryDir root;
        const QByteArray twin = pattern(100, 1);
        // Flips the lowest bit of the last byte. Size and type stay the same, so nothing short of
        // a full comparison of the content tells this file from its twin.
        QByteArray nearTwin = twin;
        nearTwin[nearTwin.size() - 1] = static_cast<char>(nearTwin.at(nearTwin.size() - 1) ^ 0x01);
        const QByteArray triple = pattern(3000, 2);
        struct Entry
        {
            const char* path;
            QByteArray bytes;
        };
        const QList<Entry> files = {
            {"a/x1.txt", twin},
            {"b/x2.txt", twin},
            {"x3.dat", twin},          // same bytes, other type
            {"n1.txt", nearTwin},      // same size and type, one bit apart
            {"d1.bin", triple},
            {"d2.bin", triple},
            {"sub/deeper/d3.bin", triple},
            {"e1.txt", QByteArray()},
            {"b/e2.txt", QByteArray()},
            {"u.txt", pattern(100, 3)},
            {".x4.txt", twin},         // hidden: never recorded
            {".hid/x5.txt", twin},     // inside a hidden folder
        };
        for (const Entry& entry : files)
            QVERIFY(makeFixtureFile(root.filePath(QLatin1String(entry.path)), entry.bytes));

        REQUIRE_HARNESS(h);
        h.addFolder(root.path());
        h.search();
        // The checks inside search() could not end this test, and without a finished search the
        // tree below would not hold the rows expected.
        if (QTest::currentTestFailed())
            return;

        // Twelve files are written and two are hidden, which leaves 10. The groups are the two
        // empty files, the txt twins and the three bin files, together 7 files in 3 groups.
        QCOMPARE(h.status(), summary(10, 3, 7));
        // Rising size again: 0, 100, 3000. x3.dat has the bytes of the twins but is missing from
        // their group, since the type is compared by default.
        QCOMPARE(h.captions(),
                 (QStringList {caption(0, QStringLiteral("txt"), QByteArray()), caption(100, QStringLiteral("txt"), twin), caption(3000, QStringLiteral("bin"), triple)}));
        QCOMPARE(h.groupFiles(),
                 (QList<QStringList> {{root.filePath(QStringLiteral("b/e2.txt")), root.filePath(QStringLiteral("e1.txt"))},
                                      {root.filePath(QStringLiteral("a/x1.txt")), root.filePath(QStringLiteral("b/x2.txt"))},
                                      {root.filePath(QStringLiteral("d1.bin")), root.filePath(QStringLiteral("d2.bin")),
                                       root.filePath(QStringLiteral("sub/deeper/d3.bin"))}}));

        for (int i = 0; i < h.tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* group = h.tree->topLevelItem(i);
            QVERIFY(group->isExpanded());
            QCOMPARE(group->checkState(0), Qt::Unchecked);
            // Group rows carry no record, and their caption fills the first column alone. Code
            // that walks the tree has to be ready for the null.
            QVERIFY(!recordOf(group));
            for (int column = 1; column < 7; ++column)
                QVERIFY2(group->text(column).isEmpty(), qPrintable(QString::number(column)));
            for (int j = 0; j < group->childCount(); ++j) {
                const QTreeWidgetItem* item = group->child(j);
                const QString path = item->text(0) + QLatin1Char('/') + item->text(1);
                const QFileInfo info(path);
                QCOMPARE(item->childCount(), 0);
                QCOMPARE(item->checkState(0), Qt::Unchecked);
                QCOMPARE(item->text(0), info.absolutePath());
                QCOMPARE(item->text(1), info.fileName());
                QCOMPARE(item->text(2), QString::number(info.size()));
                QCOMPARE(item->text(3), info.suffix());
                // Some file systems do not record a creation time. The column is then expected to
                // be empty, not to show a substitute.
                const QDateTime born = info.birthTime();
                QCOMPARE(item->text(4), born.isValid() ? born.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QString());
                QCOMPARE(item->text(5), kWrittenText);
                // The digest is worked out afresh from the file on disk, independently of what the
                // search stored.
                QCOMPARE(item->text(6), md5(TestSupport::readAll(path)));
                // The record behind the row must name the same file as the visible text, since the
                // row's pointer and its text are set apart from each other.
                const CFileInfo* record = recordOf(item);
                QVERIFY(record);
                QCOMPARE(record->FilePath, item->text(0));
                QCOMPARE(record->FileName, item->text(1));
            }
        }

        QVERIFY(h.btStart->isEnabled());
        QCOMPARE(h.movie()->state(), QMovie::NotRunning);
        QVERIFY(QFile::exists(kDbFile));
    }

    void searchWithoutDuplicatesLeavesTreeEmpty()
    {
        QTemporaryDir root;
        // Both files have three bytes and the same type, so they differ in nothing but content.
        // Two files are found, with no group and no file in one.
        QVERIFY(makeFixtureFile(root.filePath(QStringLiteral("one.txt")), "one"));
        QVERIFY(makeFixtureFile(root.filePath(QStringLiteral("two.txt")), "two"));
        REQUIRE_HARNESS(h);
        h.addFolder(root.path());
        h.search();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(h.status(), summary(2, 0, 0));
        QCOMPARE(h.tree->topLevelItemCount(), 0);
    }

    void secondSearchReplacesTheResults()
    {
        TwinFolder first(1);
        // Seeds 1 and 5 give sizes of 51 and 91 against 55 and 95, so no caption of the first
        // search could pass for one of the second.
        TwinFolder second(5);
        QVERIFY(first.ok && second.ok);
        REQUIRE_HARNESS(h);
        h.addFolder(first.dir.path());
        h.search();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(h.captions(), first.expectedCaptions);
        // Left checked on purpose: the rows of the next search have to start unchecked.
        h.tree->topLevelItem(0)->setCheckState(0, Qt::Checked);

        h.list->item(0)->setSelected(true);
        h.btDel->click();
        h.addFolder(second.dir.path());
        // Created after the first search, so that only rows of the second one are counted.
        InsertCounter counter(h.tree);
        // Clicks directly instead of calling search(), because the tree has to be looked at before
        // the event loop gets a chance to run.
        h.btStart->click();
        // The old results point into the old worker's records: they must be gone at once.
        QCOMPARE(h.tree->topLevelItemCount(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(h.btStart->isEnabled() && h.status().startsWith(kDone), kSearchTimeout);

        QCOMPARE(h.status(), summary(5, 2, 4));
        QCOMPARE(h.captions(), second.expectedCaptions);
        QCOMPARE(h.groupFiles(), second.expectedFiles);
        QCOMPARE(counter.groups(), 2);
        QCOMPARE(counter.files(), 4);
        for (int i = 0; i < h.tree->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* group = h.tree->topLevelItem(i);
            QCOMPARE(group->checkState(0), Qt::Unchecked);
            // Follows each pointer into its record, which shows that the new rows belong to the
            // records of the new search.
            for (int j = 0; j < group->childCount(); ++j)
                QCOMPARE(recordOf(group->child(j))->FilePath, group->child(j)->text(0));
        }
    }

    void doubleClickStartsOneSearch_data()
    {
        QTest::addColumn<bool>("afterEarlierSearch");
        QTest::newRow("first search") << false;
        QTest::newRow("after an earlier search") << true;
    }

    void doubleClickStartsOneSearch()
    {
        QFETCH(bool, afterEarlierSearch);
        TwinFolder folder(3);
        QVERIFY(folder.ok);
        REQUIRE_HARNESS(h);
        h.addFolder(folder.dir.path());
        if (afterEarlierSearch) {
            h.search();
            if (QTest::currentTestFailed())
                return;
        }

        InsertCounter counter(h.tree);
        // No events are handled between the two clicks, so the first one must lock the button
        // before it returns. The second then lands on a disabled button and does nothing.
        h.btStart->click();
        h.btStart->click();
        QVERIFY(!h.btStart->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(h.btStart->isEnabled() && h.status().startsWith(kDone), kSearchTimeout);
        // Anything still queued from a second search would arrive now.
        QVERIFY(!counter.inserted.wait(200));

        // Totals over the whole time and not the final state: a second search that cleared and
        // refilled the tree would leave the same rows but double these numbers.
        QCOMPARE(counter.groups(), 2);
        QCOMPARE(counter.files(), 4);
        QCOMPARE(h.captions(), folder.expectedCaptions);
        QCOMPARE(h.groupFiles(), folder.expectedFiles);
        QCOMPARE(h.status(), summary(5, 2, 4));
        QVERIFY(h.btStart->isEnabled());
    }

    void unsavableSettingsStopTheStart()
    {
        TwinFolder folder(2);
        QVERIFY(folder.ok);
        REQUIRE_HARNESS(h);
        h.addFolder(folder.dir.path());
        h.search();
        if (QTest::currentTestFailed())
            return;
        // Status and rows of a finished search, kept to show that a failed start changes neither.
        const QString before = h.status();
        const QList<QStringList> shown = h.groupFiles();
        // The name has to be free before the folder can be made. The database is removed so that a
        // new one would give away a search that ran all the same.
        QVERIFY(QFile::remove(kCfgFile));
        QVERIFY(QFile::remove(kDbFile));
        // Root ignores permission bits; a folder in the file's place cannot be written by anyone.
        QVERIFY(QDir().mkdir(kCfgFile));

        ModalWatcher watcher;
        h.btStart->click();
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen.first().kind, QStringLiteral("message"));
        QCOMPARE(watcher.seen.first().title, QStringLiteral("提示"));
        QVERIFY2(watcher.seen.first().text.contains(QStringLiteral("配置文件")), qPrintable(watcher.seen.first().text));
        QVERIFY(h.btStart->isEnabled());
        // Time for a search started by mistake to report something.
        QTest::qWait(200);
        QCOMPARE(h.groupFiles(), shown);
        QCOMPARE(h.status(), before);
        QCOMPARE(h.movie()->state(), QMovie::NotRunning);
        QVERIFY(!QFile::exists(kDbFile));
        QVERIFY(QFileInfo(kCfgFile).isDir());
        // The old rows are still shown, so the records they point to must still be alive; a start
        // that fails may not release them.
        for (int i = 0; i < h.tree->topLevelItemCount(); ++i)
            QCOMPARE(recordOf(h.tree->topLevelItem(i)->child(0))->FilePath, h.tree->topLevelItem(i)->child(0)->text(0));
    }

    void stopDuringComparisonKeepsThePreviousResultsFile()
    {
        TwinFolder folder(4);
        QVERIFY(folder.ok);
        REQUIRE_HARNESS(h);
        auto* stop = h.window->findChild<QPushButton*>(QStringLiteral("btStopFind"));
        auto* progress = h.window->findChild<QLabel*>(QStringLiteral("lbProgress"));
        QVERIFY(stop && progress);
        QCOMPARE(stop->text(), QStringLiteral("停止查找"));
        QVERIFY(!stop->isEnabled());
        QVERIFY(progress->text().isEmpty());

        h.addFolder(folder.dir.path());
        h.search();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!stop->isEnabled());
        QVERIFY(progress->text().isEmpty());
        // The results of a complete search, to be compared byte for byte after the stopped one.
        const QByteArray previous = TestSupport::readAll(kDbFile);
        QVERIFY(!previous.isEmpty());

        // Two big sparse twins: comparing them takes far longer than the stop.
        QTemporaryDir big;
        for (const char* name : {"big1.img", "big2.img"}) {
            QFile file(big.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Growing an empty file to 1 GiB makes it read as zeros throughout, so the two files
            // are equal to the end and no early difference cuts the comparison short.
            QVERIFY(file.resize(qint64(1) << 30));
        }
        h.addFolder(big.path());
        h.btStart->click();
        QVERIFY(stop->isEnabled());
        QVERIFY(!h.btStart->isEnabled());
        // The small twins are still in the list of folders, but their 296 bytes vanish in the
        // rounding, so the total reads 2.0 GB for the two big files.
        const QRegularExpression comparing(QStringLiteral("^已比较 \\d+ / \\d+ 个文件，\\d+\\.\\d (KB|MB|GB) / 2\\.0 GB$"));
        // Waits for the comparison itself. While files are still being collected the label has
        // another text, and a stop would then test a different phase.
        QTRY_VERIFY2_WITH_TIMEOUT(comparing.match(progress->text()).hasMatch(), qPrintable(progress->text()), kSearchTimeout);
        QCOMPARE(h.status(), QStringLiteral("开始比较文件内容..."));

        QElapsedTimer stopping;
        stopping.start();
        stop->click();
        // Locked at once by the click, before the worker has reacted; the start button is unlocked
        // later, when the search has really ended.
        QVERIFY(!stop->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(h.btStart->isEnabled(), kSearchTimeout);
        // A full second is generous for a stop but is meant to be far too short for reading both
        // files to the end.
        QVERIFY2(stopping.elapsed() < 1000, qPrintable(QString::number(stopping.elapsed())));
        QCOMPARE(h.status(), QStringLiteral("查找已停止。"));
        // The tree was cleared when the search began, and a stopped search neither fills it nor
        // brings the earlier rows back.
        QCOMPARE(h.tree->topLevelItemCount(), 0);
        QVERIFY(progress->text().isEmpty());
        QVERIFY(!stop->isEnabled());
        // Saving belongs to a finished search. After a stop the file must still hold the earlier
        // results unchanged.
        QCOMPARE(TestSupport::readAll(kDbFile), previous);
        QCOMPARE(h.movie()->state(), QMovie::NotRunning);
    }

    void progressShowsTheFilesFound()
    {
        TwinFolder folder(5);
        QVERIFY(folder.ok);
        REQUIRE_HARNESS(h);
        auto* progress = h.window->findChild<QLabel*>(QStringLiteral("lbProgress"));
        QVERIFY(progress);
        h.addFolder(folder.dir.path());
        // The label is written as soon as a search starts, before the worker has found anything.
        h.btStart->click();
        QCOMPARE(progress->text(), QStringLiteral("已找到 0 个文件"));
        // Waits for the button alone; that the search was completed and not stopped is shown by
        // the summary checked below.
        QTRY_VERIFY_WITH_TIMEOUT(h.btStart->isEnabled(), kSearchTimeout);
        QVERIFY(progress->text().isEmpty());
        QCOMPARE(h.status(), summary(5, 2, 4));
    }

    void closingDuringSearchStopsIt()
    {
        // Two big sparse twins: comparing them takes far longer than closing the window.
        QTemporaryDir root;
        for (const char* name : {"big1.img", "big2.img"}) {
            QFile file(root.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(qint64(1) << 30));
        }
        // Held by pointer and not through REQUIRE_HARNESS, because the window has to be destroyed
        // in the middle of the test while the search is running.
        auto h = std::make_unique<Harness>();
        QVERIFY(h->complete());
        h->addFolder(root.path());
        h->btStart->click();
        // Closing has to fall into the long comparison; any sooner and the test could pass without
        // a comparison to interrupt.
        QTRY_VERIFY_WITH_TIMEOUT(h->status() == QStringLiteral("开始比较文件内容..."), kSearchTimeout);
        // A QPointer turns null when its object is destroyed, so it can be asked about the tree
        // after the window has gone, which the plain pointer in the Harness could not.
        QPointer<QTreeWidget> tree = h->tree;
        h.reset();
        QVERIFY(!tree);
        // Had the window waited for the search to end, the search would have saved its database.
        QVERIFY(!QFile::exists(kDbFile));
        // Results still queued for the window must not reach it after it is gone.
        QTest::qWait(50);
    }

    void aboutDialog()
    {
        {
            MainWindow window;
            auto* about = window.findChild<QToolButton*>(QStringLiteral("tbAbout"));
            QVERIFY(about && about->menu());
            // Opening the dialog from the menu is modal, so the watcher has to be there before the
            // action is triggered.
            ModalWatcher watcher;
            about->menu()->actions().first()->trigger();
            QCOMPARE(watcher.seen.size(), 1);
            QCOMPARE(watcher.seen.first().kind, QStringLiteral("dialog"));
            QCOMPARE(watcher.seen.first().title, QStringLiteral("关于 Vantrel重复文件清理"));
        }

        // A second dialog, made directly and not shown, so that its widgets can be examined
        // without a modal loop.
        AboutDlg dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("关于 Vantrel重复文件清理"));
        // Minimum and maximum are the same, which is what makes the dialog impossible to resize.
        QCOMPARE(dialog.minimumSize(), QSize(440, 360));
        QCOMPARE(dialog.maximumSize(), QSize(440, 360));
        QCOMPARE(dialog.size(), QSize(440, 360));

        auto* title = dialog.findChild<QLabel*>(QStringLiteral("lb2"));
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("Vantrel重复文件清理 v1.0"));

        auto* home = dialog.findChild<QLabel*>(QStringLiteral("lb4"));
        QVERIFY(home);
        QVERIFY(home->openExternalLinks());
        QVERIFY(home->text().contains(QStringLiteral("主页")));
        // Takes the link apart into its target and its visible text. The two must be equal, so
        // that the user sees where a click leads.
        const QRegularExpressionMatch link =
            QRegularExpression(QStringLiteral("<a href=\"([^\"]+)\">([^<]*)</a>")).match(home->text());
        QVERIFY2(link.hasMatch(), qPrintable(home->text()));
        QCOMPARE(link.captured(2), link.captured(1));
        const QUrl url(link.captured(1));
        QVERIFY(url.isValid());
        QVERIFY2(url.host().endsWith(QStringLiteral("example.com")), qPrintable(url.toString()));

        auto* notice = dialog.findChild<QTextEdit*>(QStringLiteral("teCopyright"));
        QVERIFY(notice);
        // Read-only but still enabled: a disabled field would not let the user select and copy
        // from the text.
        QVERIFY(notice->isReadOnly());
        QVERIFY(notice->isEnabled());
        const QString text = notice->toPlainText();
        for (const QString& part : {QStringLiteral("操作前请做好数据备份，数据无价，请谨慎操作。"), QStringLiteral("邮箱："),
                                    QStringLiteral("QQ：")})
            QVERIFY2(text.contains(part), qPrintable(part));
    }
};

// The tests create widgets, so a QApplication is needed; a QCoreApplication would not do.
KELVANE_TEST_MAIN(QApplication, TestMainWindow)
#include "tst_mainwindow.moc"
