/*
 * Drives the main window and its dialogs with clicks, keys and hover events, and checks what they
 * show, save and leave on disk. A case puts its folder or filter into the settings file in the
 * working folder before it creates a MainWindow; init clears that file each time. A modal dialog
 * or menu blocks the call that opens it, so a timer started beforehand reads and answers it from
 * within its own loop. Two semaphores can hold a picture's decode at its read, to test what
 * happens meanwhile. Scan counting, popup placement and window fitting are called directly with
 * tables of numbers.
 */
#include <atomic>
#include <cstdio>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QAbstractButton>
#include <QAction>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QImage>
#include <QImageWriter>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QMargins>
#include <QMap>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidget>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QScreen>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include "actions/FailedFilesDlg.h"
#include "results/PicturePreview.h"
#include "results/ResultTree.h"
#include "shell/MainWindow.h"
#include "shell/MessageFilter.h"
#include "shell/SearchFilter.h"
#include "shell/WindowGeometry.h"
#include "GuiSupport.h"
#include "TestSupport.h"

// Qt 5 knows QMargins as no metatype of its own, and a test table needs one.
Q_DECLARE_METATYPE(QMargins)

namespace {
// Relative, so it follows the current folder: a case that changes that folder works on another
// settings file.
const QString kCfgFile = QStringLiteral("./kelvane.cfg");

// Filled by recordMessage and emptied by the case that reads it.
QStringList g_messages;

void recordMessage(QtMsgType, const QMessageLogContext&, const QString& strMessage)
{
    // The offscreen platform the tests run on says this of every window; a desktop does not.
    if (!strMessage.startsWith(QLatin1String("This plugin does not support")))
        g_messages << strMessage;
}

QRect availableArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Lists the folder as the one to search, in the settings file the window reads.
void listForSearch(const QString& folder)
{
    // The file is written when this object is destroyed, so it is complete as soon as the function
    // returns.
    QSettings file(kCfgFile, QSettings::IniFormat);
    file.setValue(QStringLiteral("FindPath/Count"), 1);
    file.setValue(QStringLiteral("FindPath/Path0"), folder);
}

// Puts the named environment variables back as they were when it goes.
class EnvironmentGuard
{
public:
    // Keeps the pointers to the names and not copies, so the names must outlive the guard; string
    // literals do.
    explicit EnvironmentGuard(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            m_saved.append({name, qgetenv(name)});
    }
    ~EnvironmentGuard()
    {
        // qAsConst keeps the range-based loop from detaching the list, which would copy it.
        for (const auto& saved : qAsConst(m_saved))
            qputenv(saved.first, saved.second);
    }
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

private:
    QList<QPair<const char*, QByteArray>> m_saved;
};

// The lines of a section of an INI file, its header included.
QByteArray iniSection(const QByteArray& written, const QByteArray& name)
{
    // QSettings ends its lines with CR LF on Windows.
    const QByteArray text = QByteArray(written).replace("\r\n", "\n");
    // The closing bracket and line end are part of the search, so Window does not match a section
    // whose name merely begins with it.
    const int start = text.indexOf('[' + name + "]\n");
    if (start < 0)
        return QByteArray();
    // The section ends before the next line that starts with a bracket, and its own last line end
    // is kept. In "[A]\nx=1\n[B]\n" the section A starts at 0 and next is 7, so 8 bytes are taken.
    const int next = text.indexOf("\n[", start);
    return next < 0 ? text.mid(start) : text.mid(start, next + 1 - start);
}

// Two equal files in the folder, listed for the search.
bool makeTwins(const QTemporaryDir& folder)
{
    // The same arguments to pattern give the same 300 bytes, which makes the two files one group
    // of duplicates.
    for (const char* name : {"a.jpg", "b.jpg"}) {
        if (!TestSupport::makeFile(folder.filePath(QString::fromLatin1(name)), TestSupport::pattern(300, 1)))
            return false;
    }
    listForSearch(folder.path());
    return true;
}

// Shows the window, starts a search in it and waits for its end.
bool searchInWindow(MainWindow& window)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    // The button is off while a search runs, so its coming back on marks the end. The wait gives
    // up after 20 seconds and the function returns false.
    auto* start = window.findChild<QAbstractButton*>(QStringLiteral("btStartFind"));
    start->click();
    return QTest::qWaitFor([start] { return start->isEnabled(); }, 20000);
}

// The folder each file chooser the window opens starts in; every chooser is cancelled.
class ChooserWatcher : public QObject
{
public:
    // Looks for a modal file dialog every 5 ms. The chooser runs its own event loop, in which the
    // timer still fires, so the watcher must exist before the chooser is opened.
    ChooserWatcher()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // The canonical path is kept, because a temporary folder may lie behind a link and the
            // test compares canonical paths.
            startFolders << QFileInfo(dialog->directory().absolutePath()).canonicalFilePath();
            // Cancelling ends the chooser's loop and lets the blocked call return; no file or
            // folder is chosen.
            dialog->reject();
        });
        m_timer.start(5);
    }

    // One entry for each chooser, so its size also tells how many were opened.
    QStringList startFolders;

private:
    QTimer m_timer;
};

// ---- Pictures ----

const char* const kHeldDecodeChild = "KELVANE_TEST_HELD_DECODE";
// Printed by the child process right before it closes its window; the parent waits for it and
// measures the exit from there.
const char kClosingLine[] = "closing the window now";

// A JPEG segment: its marker, then its length, which counts itself.
QByteArray jpegSegment(uchar code, const QByteArray& payload)
{
    // The length counts its own two bytes but not the two of the marker: a payload of 9 bytes
    // gives 11. It is stored with the high byte first.
    const int length = payload.size() + 2;
    // The marker code and length are added as single characters, so a zero byte among them is
    // kept; a C string would end at it.
    return QByteArray("\xFF") + char(code) + char(length >> 8) + char(length & 0xFF) + payload;
}

// The start of a progressive JPEG of 8 x 8 gray pixels, up to its first scan.
QByteArray jpegHead()
{
    // The sizes are passed because the literals contain zero bytes, at which a plain C string
    // would end.
    return QByteArray("\xFF\xD8", 2) + jpegSegment(0xC2, QByteArray("\x08\x00\x08\x00\x08\x01\x01\x11\x00", 9));
}

// One scan of the gray component: its SOS segment, then its entropy-coded data.
QByteArray jpegScan(const QByteArray& data = QByteArray("\x12\x34", 2))
{
    // The default data holds no 0xFF byte, so nothing in it can be mistaken for a marker.
    return jpegSegment(0xDA, QByteArray("\x01\x01\x00\x00\x00\x00", 6)) + data;
}

// These pictures are made for counting only: the same scan is repeated, and the tests do not
// decode them.
QByteArray jpegOfScans(int scans, const QByteArray& data = QByteArray("\x12\x34", 2))
{
    return jpegHead() + jpegScan(data).repeated(scans) + QByteArray("\xFF\xD9", 2);
}

// Gives a real file from Qt's own writer, to check the counting against more than handmade bytes.
// The result is empty if the picture could not be written.
QByteArray jpegMadeByQt(bool progressive)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    return writer.write(image) ? buffer.data() : QByteArray();
}

// A progressive JPEG of the size with as many scans as asked: its DC
// refinement scan comes again, which a decoder reads the same way each time,
// so the picture still decodes. Qt writes no 0xFF 0xDA but at its scans.
QByteArray progressiveJpegOfScans(const QSize& size, int scans)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    if (!writer.write(image))
        return QByteArray();
    const QByteArray bytes = buffer.data();
    QVector<int> starts;
    // Collects the offset of every scan marker; the step of 2 goes past the marker just found.
    for (int at = bytes.indexOf("\xFF\xDA"); at >= 0; at = bytes.indexOf("\xFF\xDA", at + 2))
        starts << at;
    // The end marker closes the list, so scan i reaches from starts[i] to starts[i + 1], and there
    // is one scan fewer than there are entries.
    starts << bytes.lastIndexOf("\xFF\xD9");
    for (int i = 0; i + 1 < starts.size(); ++i) {
        const int at = starts[i];
        // Counted from the marker: two bytes for it, two for the length, then the number of
        // components and two bytes for each. With 3 components the spectral start is at offset 11
        // and the approximation byte at 13.
        const int components = uchar(bytes[at + 4]);
        const int spectralStart = uchar(bytes[at + 5 + 2 * components]);
        const int highBit = uchar(bytes[at + 7 + 2 * components]) >> 4;
        // A spectral start of 0 means a DC scan; a high bit other than 0 means it refines values
        // already sent. The first DC scan has 0 there and is passed over.
        if (spectralStart == 0 && highBit != 0) {
            const QByteArray scan = bytes.mid(at, starts[i + 1] - at);
            // Only the missing scans are added: if Qt wrote 10, then asking for 100 inserts 90
            // copies.
            const int extra = scans - (starts.size() - 1);
            // The copies go right behind the original, so the scans after it still follow in their
            // old order.
            return bytes.left(starts[i + 1]) + scan.repeated(extra) + bytes.mid(starts[i + 1]);
        }
    }
    // No scan of that kind was found; an empty result makes the caller's check of the scan count
    // fail.
    return QByteArray();
}

// Two pictures of the same size and colour come out as equal files, which the search then reports
// as duplicates.
bool savePicture(const QString& path, const QSize& size, const QColor& color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image.save(path, "PNG");
}

// The first file row whose name is the one given.
QTreeWidgetItem* rowNamed(QTreeWidget* tree, const QString& strName)
{
    // The tree has two levels: groups on top and their files below. Group rows are not compared
    // with the name.
    for (int group = 0; group < tree->topLevelItemCount(); ++group) {
        for (int file = 0; file < tree->topLevelItem(group)->childCount(); ++file) {
            QTreeWidgetItem* row = tree->topLevelItem(group)->child(file);
            if (row->text(ResultTree::NameColumn) == strName)
                return row;
        }
    }
    // The callers pass names that the search has to have found; null means the row is missing.
    return nullptr;
}

// A pointer resting on the row's name, at the global position given, or at
// the one under it.
void hoverName(QTreeWidget* tree, const QTreeWidgetItem* row, const QPoint& globalPos = QPoint())
{
    // A point 5 pixels into the name column and halfway down the row, in the coordinates of the
    // viewport. The row has to be in view for this.
    const QPoint onName(tree->columnViewportPosition(ResultTree::NameColumn) + 5,
                        tree->visualItemRect(row).center().y());
    // Sends the event Qt creates when a pointer rests, without waiting for the tooltip delay. A
    // null point means no position was given, so (0, 0) cannot be asked for.
    QHelpEvent hover(QEvent::ToolTip, onName, globalPos.isNull() ? tree->viewport()->mapToGlobal(onName) : globalPos);
    QApplication::sendEvent(tree->viewport(), &hover);
}

// Holds the first read of a decode until freed, so a test finds the decode
// under way. The semaphores are never freed: a child process exits while a
// decode still waits on them.
std::atomic_int g_readsToHold {0};
// Released by a decode that has arrived at its read, so a test can wait for that moment. The
// semaphore below works the other way: the test releases it to let the decode go on.
QSemaphore* const g_readHeld = new QSemaphore;
QSemaphore* const g_readFreed = new QSemaphore;

void holdRead()
{
    // fetch_sub gives the value from before, so with a count of 1 the first read is held and the
    // ones after it see 0 or less and run on.
    if (g_readsToHold.fetch_sub(1) > 0) {
        g_readHeld->release();
        g_readFreed->acquire();
    }
}

// Holds the next read of a decode for as long as it lives.
class HeldRead
{
public:
    // The count is set before the hook is in place, so the first read that meets the hook is
    // already one to hold.
    HeldRead()
    {
        g_readsToHold = 1;
        PicturePreview::setBeforeReadForTests(holdRead);
    }
    ~HeldRead()
    {
        // First new reads are let through, then the one that waits is freed, so that no decode is
        // left hanging when a check fails halfway.
        PicturePreview::setBeforeReadForTests(nullptr);
        g_readsToHold = 0;
        release();
    }
    HeldRead(const HeldRead&) = delete;
    HeldRead& operator=(const HeldRead&) = delete;

    // Whether a decode reached the read and waits there.
    bool reached()
    {
        // Waits up to 10 seconds for the decode to arrive. The success is remembered, because a
        // second call would otherwise wait for a permit already taken.
        m_bHeld = m_bHeld || g_readHeld->tryAcquire(1, 10000);
        return m_bHeld;
    }
    void release()
    {
        // Released only for a read that was held: a spare permit would let the next held read run
        // straight through.
        if (m_bHeld)
            g_readFreed->release();
        // Makes a second call harmless, as the destructor calls release again after a test has
        // done so.
        m_bHeld = false;
    }

private:
    bool m_bHeld = false;
};
}

// The cases share one working folder with its settings file and a few globals, so they have to run
// one after the other.
class TestDesktopHabits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Qt remembers the last folder a chooser visited in its own settings:
        // keep that memory apart from the user's, and empty at the start.
        QVERIFY(m_config.isValid());
        // Set before the first case, so before any chooser is opened.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }

    void init()
    {
        QFile::remove(kCfgFile);
        // One case puts a folder in the place of the settings file, which QFile::remove leaves
        // standing.
        QDir(kCfgFile).removeRecursively();
    }

    // ---- Where the choosers start ----

    void choosersNeverStartInThePrivateDataFolder_data()
    {
        // A chooser is named by its button's object name or by the text of its menu entry, and
        // each is tried with two working folders.
        QTest::addColumn<QString>("chooser");
        QTest::addColumn<bool>("fromMenu");
        for (const char* chooser : {"btSelPath", "移动到目录", "复制到目录", "导出全部"}) {
            QTest::newRow(QByteArray(chooser) + ", started from the menu") << QString::fromUtf8(chooser) << true;
            QTest::newRow(QByteArray(chooser) + ", started from a terminal elsewhere")
                << QString::fromUtf8(chooser) << false;
        }
    }

    void choosersNeverStartInThePrivateDataFolder()
    {
#ifndef Q_OS_LINUX
        QSKIP("the menu's launcher and its private folder are the Linux desktop's");
#else
        QFETCH(QString, chooser);
        QFETCH(bool, fromMenu);
        QTemporaryDir root;
        const QString home = root.filePath(QStringLiteral("home"));
        const QString data = root.filePath(QStringLiteral("data"));
        // A start from the menu is imitated by working in the program's own folder below
        // XDG_DATA_HOME; a start from a terminal, by any other folder.
        const QString work = fromMenu ? data + QStringLiteral("/kelvane") : root.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(home));
        QVERIFY(QDir().mkpath(work));
        const EnvironmentGuard environment {"HOME", "XDG_DATA_HOME"};
        const QString savedWork = QDir::currentPath();
        // Declared after the temporary folder, so it runs first: the process has left that folder
        // by the time it is deleted.
        auto restore = qScopeGuard([&] { QDir::setCurrent(savedWork); });
        // The environment and the working folder are set before the window exists, so it sees them
        // from its first moment.
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
        QVERIFY(QDir::setCurrent(work));

        MainWindow window;
        ChooserWatcher watcher;
        if (chooser == QLatin1String("btSelPath")) {
            // Returns only after the watcher has cancelled the chooser.
            window.findChild<QAbstractButton*>(chooser)->click();
        } else {
            // The menu entries are reached through their slots, by name. The direct connection
            // runs the slot at once and returns after its chooser is closed; a slot that does not
            // exist makes invokeMethod give false.
            const char* slot = chooser == QStringLiteral("移动到目录")   ? "on_muMoveSelToPath_clicked"
                : chooser == QStringLiteral("复制到目录") ? "on_muCopySelToPath_clicked"
                                                          : "on_muExportAll_clicked";
            QVERIFY(QMetaObject::invokeMethod(&window, slot, Qt::DirectConnection));
        }
        // Exactly one chooser has to open; first() below relies on it.
        QCOMPARE(watcher.startFolders.size(), 1);
        const QString start = watcher.startFolders.first();
        // From the private folder the chooser has to move to the home folder. From anywhere else
        // the case asks only that it does not.
        if (fromMenu)
            QCOMPARE(start, QFileInfo(home).canonicalFilePath());
        else
            QVERIFY(start != QFileInfo(home).canonicalFilePath());
#endif
    }
    // ---- A quiet start ----

    void startSearchAndClosePrintNothing()
    {
        QTemporaryDir folder;
        QVERIFY(TestSupport::makeFile(folder.filePath(QStringLiteral("a.txt")), TestSupport::pattern(300, 1)));
        QVERIFY(TestSupport::makeFile(folder.filePath(QStringLiteral("b.txt")), TestSupport::pattern(300, 1)));
        listForSearch(folder.path());
        g_messages.clear();
        // The recorder goes in first and MessageFilter on top of it, so the filter has to hand on
        // what it does not drop. The warning at the end tests that.
        const QtMessageHandler before = qInstallMessageHandler(recordMessage);
        MessageFilter::install();
        {
            // The window lives in its own block, so messages from its destruction are recorded
            // too.
            MainWindow window;
            window.show();
            QSignalSpy done(&window, &MainWindow::doFindWork);
            window.findChild<QAbstractButton*>(QStringLiteral("btStartFind"))->click();
            // Checked right after the click: the signal must be sent by the click itself, and
            // once.
            QCOMPARE(done.count(), 1);
            QTRY_VERIFY(window.findChild<QAbstractButton*>(QStringLiteral("btStartFind"))->isEnabled());
            QVERIFY(window.close());
        }
        // Proves that recording works: without it an empty list could also mean that nothing was
        // heard.
        qWarning("a warning of another kind");
        // The old handler comes back before the comparison, so a failure is reported the usual
        // way.
        qInstallMessageHandler(before);
        QCOMPARE(g_messages.join(QLatin1Char('\n')), QStringLiteral("a warning of another kind"));
    }

    // ---- Keys and the row menu ----

    void keysActOnTheTreeOnly_data()
    {
        // focus names the widget that gets the key. seen holds the titles of the windows that
        // open, and an empty text means none may.
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("seen");
        const int del = Qt::Key_Delete;
        const int shift = Qt::ShiftModifier;
        QTest::newRow("Delete in the tree asks to trash") << "twDupFile" << del << 0 << "确认";
        QTest::newRow("Shift+Delete in the tree asks to delete") << "twDupFile" << del << shift << "确认";
        QTest::newRow("Ctrl+E in the tree asks where to export") << "twDupFile" << int(Qt::Key_E)
                                                                 << int(Qt::ControlModifier) << "请选择保存的文件";
        QTest::newRow("Ctrl+Shift+A in the tree unchecks") << "twDupFile" << int(Qt::Key_A)
                                                           << int(Qt::ControlModifier | Qt::ShiftModifier) << "";
        // The same keys in any other widget must neither remove files nor touch the checks.
        for (const char* other : {"lePath", "lwPathList", "cbFileNameIsSame", "tbDelFile", "tbSelFile",
                                  "tbExportResult", "btStartFind"}) {
            QTest::newRow(QByteArray("Delete in ") + other) << other << del << 0 << "";
            QTest::newRow(QByteArray("Shift+Delete in ") + other) << other << del << shift << "";
            QTest::newRow(QByteArray("Ctrl+Shift+A in ") + other)
                << other << int(Qt::Key_A) << int(Qt::ControlModifier | Qt::ShiftModifier) << "";
        }
    }

    void keysActOnTheTreeOnly()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, seen);
        QTemporaryDir folder;
        QVERIFY(makeTwins(folder));
        MainWindow window;
        QVERIFY(searchInWindow(window));
        auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("twDupFile"));
        QCOMPARE(tree->topLevelItemCount(), 1);
        // A checked group gives the delete keys something to act on; with nothing checked, a key
        // that wrongly works elsewhere might go unnoticed.
        tree->topLevelItem(0)->setCheckState(0, Qt::Checked);
        auto* list = window.findChild<QListWidget*>(QStringLiteral("lwPathList"));
        // Delete in the folder list needs a current row to take out.
        list->setCurrentRow(0);

        QWidget* target = window.findChild<QWidget*>(focus);
        QVERIFY(target);
        target->setFocus();
        QTRY_VERIFY(target->hasFocus());
        ModalWatcher watcher;
        // Every question is answered with No, so the files have to be there afterwards even where
        // the key works.
        watcher.answer(QMessageBox::No);
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Lets the event loop run for a moment, so that a window opened late is still seen.
        QTest::qWait(50);

        QStringList titles;
        for (const auto& one : watcher.seen)
            titles << one.title;
        QCOMPARE(titles.join(QLatin1Char('|')), seen);
        for (const char* name : {"a.jpg", "b.jpg"})
            QVERIFY(QFile::exists(folder.filePath(QString::fromLatin1(name))));
        // The only rows that use the A key do so with Ctrl+Shift, so focus and key are enough to
        // tell when the check has to go.
        const bool unchecks = focus == QLatin1String("twDupFile") && key == Qt::Key_A;
        QCOMPARE(tree->topLevelItem(0)->checkState(0), unchecks ? Qt::Unchecked : Qt::Checked);
        // Delete in the folder list takes the folder out of the list.
        QCOMPARE(list->count(), focus == QLatin1String("lwPathList") && key == Qt::Key_Delete && modifiers == 0 ? 0 : 1);
    }

    void enterAndDoubleClickOpenTheRow()
    {
#ifndef Q_OS_LINUX
        QSKIP("uses a stand-in xdg-open");
#else
        GuiSupport::StubDesktop desktop;
        // Made before install, so any of these variables that install changes is put back at the
        // end.
        const EnvironmentGuard environment {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "DBUS_SESSION_BUS_ADDRESS", "PATH"};
        QVERIFY(desktop.install());
        QTemporaryDir folder;
        QVERIFY(makeTwins(folder));
        MainWindow window;
        QVERIFY(searchInWindow(window));
        auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("twDupFile"));
        QTreeWidgetItem* group = tree->topLevelItem(0);
        // Column 1 holds the bare name, so the folder is put in front to get the path the opener
        // has to receive.
        const QString first = folder.filePath(group->child(0)->text(1));
        const QString second = folder.filePath(group->child(1)->text(1));
        tree->setFocus();

        // A group row is no file: Return on it must open nothing, so the log stays empty.
        tree->setCurrentItem(group);
        QTest::keyClick(tree, Qt::Key_Return);
        QCOMPARE(desktop.takeOpenerLog(), QByteArray());
        tree->setCurrentItem(group->child(0));
        // The keypad's Enter is a key of its own and arrives with the keypad modifier, as from a
        // real keyboard.
        QTest::keyClick(tree, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(desktop.takeOpenerLog(), GuiSupport::StubDesktop::openerCall(first));
        const QPoint at = tree->visualItemRect(group->child(1)).center();
        // A double-click comes after a press on the same row.
        QTest::mousePress(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(desktop.takeOpenerLog(), GuiSupport::StubDesktop::openerCall(second));
#endif
    }

    // Collects each menu entry that has a shortcut as text=keys, so an entry that gains, loses or
    // changes one fails the case.
    void menusShowTheKeys()
    {
        MainWindow window;
        QStringList shown;
        for (const char* name : {"tbSelFile", "tbDelFile", "tbExportResult"}) {
            for (const QAction* action : window.findChild<QToolButton*>(QString::fromLatin1(name))->menu()->actions()) {
                // The portable form is the same on every platform and in every language.
                if (!action->shortcut().isEmpty())
                    shown << action->text() + QLatin1Char('=') + action->shortcut().toString(QKeySequence::PortableText);
            }
        }
        QCOMPARE(shown, (QStringList {QStringLiteral("取消全部=Ctrl+Shift+A"), QStringLiteral("移动到回收站=Del"),
                                      QStringLiteral("直接删除=Shift+Del"), QStringLiteral("导出全部=Ctrl+E")}));
    }

    void rowMenuActsOnTheRowUnderThePointer()
    {
        QTemporaryDir folder;
        QVERIFY(makeTwins(folder));
        MainWindow window;
        QVERIFY(searchInWindow(window));
        auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("twDupFile"));
        QTreeWidgetItem* group = tree->topLevelItem(0);
        group->setCheckState(0, Qt::Checked);

        QMap<QString, QStringList> menus;
        for (QTreeWidgetItem* row : {group, group->child(1)}) {
            QStringList entries;
            // Opening the menu blocks sendEvent below, so the timer is started first; it fires
            // inside the menu's loop, reads the entries and closes the menu.
            QTimer::singleShot(50, [&entries] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                // With no menu open the list stays empty and the comparison at the end fails.
                if (!menu)
                    return;
                // Separators become a dash and disabled entries get a mark, so one list shows
                // order, grouping and state together.
                for (const QAction* action : menu->actions())
                    entries << (action->isSeparator() ? QStringLiteral("-")
                                                      : action->text() + QLatin1String(action->isEnabled() ? "" : " (off)"));
                menu->close();
            });
            const QPoint at = tree->visualItemRect(row).center();
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
            QApplication::sendEvent(tree->viewport(), &event);
            menus.insert(row == group ? QStringLiteral("group") : QStringLiteral("file"), entries);
        }
        // The menu key opens the menu of the current row.
        tree->setCurrentItem(group->child(0));
        QStringList keyed;
        QTimer::singleShot(50, [&keyed] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (const QAction* action : menu->actions())
                    keyed << action->text() + QLatin1String(action->isEnabled() ? "" : " (off)");
                menu->close();
            }
        });
        // The position lies in the corner, away from the current row: the menu has to go by the
        // current item. Its first entry being enabled shows that it was opened for a file and not
        // for the group.
        QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(1, 1), tree->mapToGlobal(QPoint(1, 1)));
        QApplication::sendEvent(tree, &key);
        QCOMPARE(keyed.first(), QStringLiteral("打开文件"));
        QCOMPARE(menus.value(QStringLiteral("group")),
                 (QStringList {QStringLiteral("打开文件 (off)"), QStringLiteral("打开文件目录 (off)"), QStringLiteral("-"),
                               QStringLiteral("保留此目录中的文件")}));
        QCOMPARE(menus.value(QStringLiteral("file")),
                 (QStringList {QStringLiteral("打开文件"), QStringLiteral("打开文件目录"), QStringLiteral("-"),
                               QStringLiteral("保留此目录中的文件")}));
        // Nothing was removed, and the checks stand.
        QCOMPARE(group->checkState(0), Qt::Checked);
        for (const char* name : {"a.jpg", "b.jpg"})
            QVERIFY(QFile::exists(folder.filePath(QString::fromLatin1(name))));
    }

    // ---- The picture of a row ----

    void picturesAreDecodedWithinBounds_data()
    {
        // kind gives the sort of file and its numbers, such as a size or a count of scans. An
        // invalid size as the result means that no picture may come back.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("expected");
        // The picture is fitted into a square of 256 pixels: 1000 x 500 becomes 256 x 128.
        QTest::newRow("PNG, fitted") << "png 1000x500" << QSize(256, 128);
        // 256 times 2000 / 3000 is 170.67, and the expected height is that rounded down.
        QTest::newRow("JPEG, read at reduced size") << "jpg 3000x2000" << QSize(256, 170);
        // 7000 x 6000 is 42 million pixels. The PNG in the next row has 16.4 million, above the
        // lower limit for that format.
        QTest::newRow("JPEG over 40 megapixels") << "jpg 7000x6000" << QSize();
        QTest::newRow("PNG over 16 megapixels") << "png 4100x4000" << QSize();
        // 100 scans are still read and 101 are refused; both pictures are otherwise alike.
        QTest::newRow("progressive JPEG of 100 scans") << "scans 100" << QSize(256, 170);
        QTest::newRow("progressive JPEG of 101 scans") << "scans 101" << QSize();
        QTest::newRow("a file over 50 MB") << "big" << QSize();
        QTest::newRow("a pipe") << "pipe" << QSize();
        QTest::newRow("not a picture") << "text" << QSize();
    }

    void picturesAreDecodedWithinBounds()
    {
        QFETCH(QString, kind);
        QFETCH(QSize, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("picture"));
        if (kind.startsWith(QLatin1String("png")) || kind.startsWith(QLatin1String("jpg"))) {
            // Skips the format and the blank: "png 1000x500" gives 1000 and 500.
            const QStringList size = kind.mid(4).split(QLatin1Char('x'));
            QImage image(size.at(0).toInt(), size.at(1).toInt(), QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            // The format is named because the path has no suffix to tell it; decode cannot go by
            // the name either.
            QVERIFY(image.save(path, kind.left(3) == QLatin1String("png") ? "PNG" : "JPEG"));
        } else if (kind.startsWith(QLatin1String("scans"))) {
            const QByteArray bytes = progressiveJpegOfScans(QSize(600, 400), kind.mid(6).toInt());
            // Makes sure the picture was built with the number of scans the row asks for, so the
            // limit is really what is tested.
            QCOMPARE(PicturePreview::jpegScanCount(bytes), kind.mid(6).toInt());
            // The picture decodes: only the count of its scans can refuse it.
            // The decoder warns once of the scans that come again.
            const QRegularExpression warning(QStringLiteral("^Inconsistent progression sequence"));
            QTest::ignoreMessage(QtWarningMsg, warning);
            QVERIFY(!QImage::fromData(bytes, "JPEG").isNull());
            // QTest fails a case when an announced message does not come. A second warning is
            // announced only where decode is to read the picture, since a refused one does not
            // reach the decoder.
            if (expected.isValid())
                QTest::ignoreMessage(QtWarningMsg, warning);
            QVERIFY(TestSupport::makeFile(path, bytes));
        } else if (kind == QLatin1String("big")) {
            QImage image(100, 100, QImage::Format_RGB32);
            image.fill(Qt::red);
            QVERIFY(image.save(path, "PNG"));
            // The file begins with a whole picture and only grows at its end, so its size is the
            // one reason to refuse it.
            QVERIFY(QFile::resize(path, 51LL * 1024 * 1024));
        } else if (kind == QLatin1String("pipe")) {
#ifdef Q_OS_UNIX
            // A plain open of a pipe without a writer would block, so decode has to see what it is
            // before it reads.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#else
            QSKIP("pipes are made the POSIX way");
#endif
        } else {
            QVERIFY(TestSupport::makeFile(path, "no picture here"));
        }
        const QImage image = PicturePreview::decode(QFile::encodeName(path));
        // The size of a null QImage is 0 x 0, while QSize() is invalid; the two are not equal, so
        // the null case is translated first.
        QCOMPARE(image.isNull() ? QSize() : image.size(), expected);
    }

    void restingOnAPictureNameShowsThePicture()
    {
        QTemporaryDir folder;
        QImage image(600, 300, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        // The same image saved twice gives two equal files, and so a group with rows to point at.
        for (const char* name : {"a.png", "b.png"})
            QVERIFY(image.save(folder.filePath(QString::fromLatin1(name)), "PNG"));
        listForSearch(folder.path());
        MainWindow window;
        QVERIFY(searchInWindow(window));
        auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("twDupFile"));
        QTreeWidgetItem* row = tree->topLevelItem(0)->child(0);
        auto* popup = window.findChild<QLabel*>(QStringLiteral("lbPicturePreview"));
        QVERIFY(popup);

        const QRect rect = tree->visualItemRect(row);
        // Column 0 shows no preview. The wait of 200 ms gives a popup that comes late the time to
        // appear.
        const QPoint onPath(tree->columnViewportPosition(0) + 5, rect.center().y());
        QHelpEvent pathHover(QEvent::ToolTip, onPath, tree->viewport()->mapToGlobal(onPath));
        QApplication::sendEvent(tree->viewport(), &pathHover);
        QTest::qWait(200);
        QVERIFY(!popup->isVisible());

        const QPoint onName(tree->columnViewportPosition(1) + 5, rect.center().y());
        QHelpEvent nameHover(QEvent::ToolTip, onName, tree->viewport()->mapToGlobal(onName));
        QApplication::sendEvent(tree->viewport(), &nameHover);
        QTRY_VERIFY(popup->isVisible());
        // 600 x 300 fitted into 256 pixels gives 256 x 128.
        QCOMPARE(popup->pixmap(Qt::ReturnByValue).size(), QSize(256, 128));

        // Checked without a wait: the popup has to be gone as soon as the event is handled.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(tree->viewport(), &leave);
        QVERIFY(!popup->isVisible());
    }

    // Each row is a stream of bytes and the number of scans that must be found. Many of them are
    // broken on purpose: the count has to end with a defined number whatever the bytes are.
    void jpegScansAreCountedByTheirMarkers_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("scans");
        const QByteArray eoi("\xFF\xD9", 2);
        QTest::newRow("one scan") << jpegOfScans(1) << 1;
        QTest::newRow("100 scans") << jpegOfScans(100) << 100;
        QTest::newRow("101 scans") << jpegOfScans(101) << 101;
        QTest::newRow("12000 scans") << jpegOfScans(12000) << 12000;
        QTest::newRow("a baseline picture made by Qt") << jpegMadeByQt(false) << 1;
        // This is the number jpegScanCountSurvivesEveryCut uses as its upper bound too.
        QTest::newRow("a progressive picture made by Qt") << jpegMadeByQt(true) << 10;
        // Inside a scan, 0xFF followed by 0x00 or by a restart code does not end the data. Each
        // 0xDA here follows such a pair, so none of them counts as a new scan.
        QTest::newRow("stuffed bytes, fill bytes and restart markers inside scans")
            << jpegOfScans(3, QByteArray("\x12\xFF\x00\xDA\xFF\xD0\xDA\xFF\xFF\xD7\xDA\xFF\x00", 13)) << 3;
        // Such segments have to be skipped by their length; a plain search for the two bytes would
        // count too many.
        QTest::newRow("SOS codes inside the data of other segments")
            << jpegHead() + jpegSegment(0xE1, QByteArray("\xFF\xDA\xFF\xDA", 4))
                   + jpegSegment(0xFE, QByteArray("\xFF\xDA\x00\x08", 4)) + jpegScan() + eoi
            << 1;
        // Any number of 0xFF bytes may stand before the marker code.
        QTest::newRow("fill bytes before each marker")
            << jpegOfScans(3).replace(QByteArray("\xFF\xDA", 2), QByteArray("\xFF\xFF\xFF\xDA", 4)) << 3;
        // Bytes that are no marker are passed over and the count goes on behind them, so 101 scans
        // cannot hide after garbage.
        QTest::newRow("garbage between segments")
            << jpegHead() + QByteArray("garbage\x00\xFF\x00", 10) + jpegScan().repeated(101) + eoi << 101;
        // Counting ends at the end marker: the 200 scans behind it do not matter.
        QTest::newRow("scans after the end marker") << jpegOfScans(2) + jpegScan().repeated(200) << 2;
        QTest::newRow("no end marker") << jpegHead() + jpegScan().repeated(5) << 5;
        // The three bytes left of the first scan are its marker and half its length; the marker
        // alone is enough to count.
        QTest::newRow("cut inside a length") << jpegOfScans(4).left(jpegHead().size() + 3) << 1;
        // The length of 0xFFF0, or 65520, leads beyond the last byte, so counting ends there and
        // the scan behind it is not seen.
        QTest::newRow("a length past the end")
            << jpegHead() + jpegScan() + QByteArray("\xFF\xC4\xFF\xF0\x01\x02", 6) + jpegScan() << 1;
        // A length counts its own two bytes, so 0 and 1 are impossible. Neither may stop the count
        // or make it stand still: the scan after them is still found.
        QTest::newRow("lengths below two")
            << jpegHead() + QByteArray("\xFF\xE0\x00\x00\xFF\xE1\x00\x01", 8) + jpegScan() + eoi << 1;
        // The long run has to be crossed to its end without a marker code turning up.
        QTest::newRow("a run of fill bytes") << QByteArray("\xFF\xD8", 2) + QByteArray(100000, '\xFF') << 0;
        QTest::newRow("ends in a marker's first byte") << jpegHead() + jpegScan() + QByteArray("\xFF") << 1;
        QTest::newRow("only the start marker") << QByteArray("\xFF\xD8", 2) << 0;
        QTest::newRow("empty") << QByteArray() << 0;
        // Without the start marker the bytes are no JPEG, and none of the 150 scans counts.
        QTest::newRow("scans, but no start marker") << jpegOfScans(150).mid(2) << 0;
        QTest::newRow("a PNG") << QByteArray("\x89PNG\r\n\x1A\n", 8) + TestSupport::pattern(2000, 3) << 0;
    }

    void jpegScansAreCountedByTheirMarkers()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, scans);
        QCOMPARE(PicturePreview::jpegScanCount(bytes), scans);
    }

    // Cuts a real picture at every length from 0 to the whole. More bytes may raise the count but
    // not lower it, and it must stay within the 10 of the full picture.
    void jpegScanCountSurvivesEveryCut()
    {
        const QByteArray whole = jpegMadeByQt(true);
        QCOMPARE(PicturePreview::jpegScanCount(whole), 10);
        int before = 0;
        for (int size = 0; size <= whole.size(); ++size) {
            const int scans = PicturePreview::jpegScanCount(whole.left(size));
            QVERIFY2(scans >= before && scans <= 10, qPrintable(QString::number(size)));
            before = scans;
        }
    }

    // The popup of 258 x 130 goes 16 pixels right of and below the pointer; where it would leave
    // the area, it changes to the other side of the pointer.
    void previewStaysInTheAvailableArea_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QPoint>("expected");
        const QRect desktop(0, 0, 1920, 1040);
        // 500 + 16 and 400 + 16.
        QTest::newRow("room below and right") << desktop << QPoint(500, 400) << QPoint(516, 416);
        // 1030 + 16 + 130 goes past 1040, so the popup goes above the pointer: 1030 - 16 - 130 =
        // 884.
        QTest::newRow("near the bottom") << desktop << QPoint(500, 1030) << QPoint(516, 884);
        // 1900 + 16 + 258 goes past 1920, so it goes to the left: 1900 - 16 - 258 = 1626.
        QTest::newRow("near the right edge") << desktop << QPoint(1900, 400) << QPoint(1626, 416);
        QTest::newRow("in the bottom right corner") << desktop << QPoint(1919, 1039) << QPoint(1645, 893);
        // The area reaches from 40 to 1080, so its own edges count and not those of a screen that
        // starts at 0.
        QTest::newRow("a panel above the area") << QRect(0, 40, 1920, 1040) << QPoint(500, 1070) << QPoint(516, 924);
        // Coordinates can be negative: -10 - 16 - 258 = -284 is still inside an area that starts
        // at -1280.
        QTest::newRow("a screen left of the primary one")
            << QRect(-1280, 0, 1280, 984) << QPoint(-10, 980) << QPoint(-284, 834);
        // Below needs 246 pixels of 150, and above would start at -46, so the popup is kept at the
        // top edge.
        QTest::newRow("no room above nor below") << QRect(0, 0, 800, 150) << QPoint(100, 100) << QPoint(116, 0);
        // It cannot fit at all, so it starts at the area's top left corner, where its beginning
        // can be seen.
        QTest::newRow("an area smaller than the popup") << QRect(10, 10, 200, 100) << QPoint(50, 50) << QPoint(10, 10);
    }

    void previewStaysInTheAvailableArea()
    {
        QFETCH(QRect, area);
        QFETCH(QPoint, pointer);
        QFETCH(QPoint, expected);
        const QSize popup(258, 130);
        const QPoint placed = PicturePreview::placement(popup, pointer, area);
        QCOMPARE(placed, expected);
        // Lying wholly inside can be asked only of an area large enough for the popup.
        if (area.width() >= popup.width() && area.height() >= popup.height())
            QVERIFY(area.contains(QRect(placed, popup)));
    }

    void previewNearTheScreenEdgeStaysOnIt()
    {
        QTemporaryDir folder;
        for (const char* name : {"a.png", "b.png"})
            QVERIFY(savePicture(folder.filePath(QString::fromLatin1(name)), QSize(600, 300), Qt::darkGreen));
        listForSearch(folder.path());
        MainWindow window;
        QVERIFY(searchInWindow(window));
        auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("twDupFile"));
        auto* popup = window.findChild<QLabel*>(QStringLiteral("lbPicturePreview"));
        const QRect area = availableArea();
        // The event names a point 2 pixels from the corner of the area while still pointing at the
        // row, so the popup has to change sides both ways.
        hoverName(tree, rowNamed(tree, QStringLiteral("a.png")), area.bottomRight() - QPoint(2, 2));
        QTRY_VERIFY(popup->isVisible());
        QVERIFY2(area.contains(popup->frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                        .arg(popup->x())
                                                                        .arg(popup->y())
                                                                        .arg(popup->width())
                                                                        .arg(popup->height())));
    }

    // A decode held at its read stands in for a slow file: the popup of the next row has to come
    // up while the first still waits.
    void aNewHoverDoesNotWaitForTheDecodeBefore()
    {
        QTemporaryDir folder;
        // The wide pair shows as 256 x 128 and the tall pair as 128 x 256, so the size of the
        // popup's picture tells which row it belongs to.
        for (const char* name : {"wide1.png", "wide2.png"})
            QVERIFY(savePicture(folder.filePath(QString::fromLatin1(name)), QSize(600, 300), Qt::darkGreen));
        for (const char* name : {"tall1.png", "tall2.png"})
            QVERIFY(savePicture(folder.filePath(QString::fromLatin1(name)), QSize(300, 600), Qt::darkRed));
        listForSearch(folder.path());
        MainWindow window;
        QVERIFY(searchInWindow(window));
        auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("twDupFile"));
        auto* popup = window.findChild<QLabel*>(QStringLiteral("lbPicturePreview"));
        QTreeWidgetItem* wide = rowNamed(tree, QStringLiteral("wide1.png"));
        QTreeWidgetItem* tall = rowNamed(tree, QStringLiteral("tall1.png"));
        QVERIFY(wide && tall);

        // Created after the window, so it goes first: if a check fails, the decode is freed before
        // the window is destroyed.
        HeldRead held;
        hoverName(tree, wide);
        // Without this wait the second hover could come first and be the one that is held.
        QVERIFY(held.reached());
        hoverName(tree, tall);
        QTRY_VERIFY(popup->isVisible());
        QCOMPARE(popup->pixmap(Qt::ReturnByValue).size(), QSize(128, 256));

        // The decode left behind ends, and its picture never shows.
        held.release();
        // Waits until the old decode is done and then delivers what it may have posted, so a late
        // picture would be in the popup before the last checks.
        QTRY_COMPARE(PicturePreview::runningDecodesForTests(), 0);
        QCoreApplication::sendPostedEvents();
        QVERIFY(popup->isVisible());
        QCOMPARE(popup->pixmap(Qt::ReturnByValue).size(), QSize(128, 256));
    }

    void closingDuringADecodeLetsTheProcessExit()
    {
        // One function plays both parts: the parent starts this program again with the variable
        // set, and the child finds it and goes on below.
        if (qEnvironmentVariableIsEmpty(kHeldDecodeChild)) {
            // Here the child is timed from the moment it closes its window.
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QLatin1String(kHeldDecodeChild), QStringLiteral("1"));
            child.setProcessEnvironment(environment);
            // Both streams in one, so that a failure shows all that the child said.
            child.setProcessChannelMode(QProcess::MergedChannels);
            // The child runs this one test function and no other.
            child.start(QCoreApplication::applicationFilePath(), {QLatin1String(QTest::currentTestFunction())});
            QVERIFY(child.waitForStarted());
            QByteArray output;
            QElapsedTimer untilClosing;
            untilClosing.start();
            // Ends when the line has come, when the child has died, or after 60 seconds. Starting
            // up and searching are not part of the time that is measured.
            while (!output.contains(kClosingLine) && child.state() != QProcess::NotRunning
                   && untilClosing.elapsed() < 60000) {
                child.waitForReadyRead(1000);
                output += child.readAll();
            }
            QVERIFY2(output.contains(kClosingLine), output.constData());
            // The child has one second from its line to its end. One still running then is killed,
            // so that none is left behind.
            const bool exited = child.waitForFinished(1000);
            if (!exited) {
                child.kill();
                child.waitForFinished();
            }
            output += child.readAll();
            QVERIFY2(exited, output.constData());
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QVERIFY2(child.exitCode() == 0, output.constData());
            return;
        }

        // The child: the decode waits in its read for good, and the process exits all the same.
        QTemporaryDir folder;
        for (const char* name : {"a.png", "b.png"})
            QVERIFY(savePicture(folder.filePath(QString::fromLatin1(name)), QSize(600, 300), Qt::darkGreen));
        listForSearch(folder.path());
        // On the heap, so that it is deleted at a fixed point below, while the decode still waits.
        auto* window = new MainWindow;
        QVERIFY(searchInWindow(*window));
        auto* tree = window->findChild<QTreeWidget*>(QStringLiteral("twDupFile"));
        // HeldRead is not used here, as its destructor would free the read, and the case is about
        // a read that does not end.
        g_readsToHold = 1;
        PicturePreview::setBeforeReadForTests(holdRead);
        hoverName(tree, rowNamed(tree, QStringLiteral("a.png")));
        // The window may close only once a decode is really under way.
        QVERIFY(g_readHeld->tryAcquire(1, 10000));
        std::printf("%s\n", kClosingLine);
        // The output goes into a pipe and would stay in the buffer, so the parent would start its
        // measurement too late.
        std::fflush(stdout);
        window->close();
        delete window;
    }

    // ---- The filter dialog ----

    void filterDialogSetsTheFilter_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("OK") << true;
        QTest::newRow("cancel") << false;
    }

    void filterDialogSetsTheFilter()
    {
        QFETCH(bool, accept);
        MainWindow window;
        auto* button = window.findChild<QPushButton*>(QStringLiteral("btFilter"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("筛选…"));
        // Both lists are filled by the timer below and checked after the dialog is gone; if no
        // dialog comes, they stay empty and the checks fail.
        QString title;
        QStringList buttonTexts;
        // The click further down blocks while the dialog is open, so this is queued before it and
        // runs inside the dialog's loop.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            title = dialog->windowTitle();
            auto* size = dialog->findChild<QSpinBox*>(QStringLiteral("spnMinSize"));
            QCOMPARE(size->suffix(), QStringLiteral(" KB"));
            // 2097151 KB are 2147482624 bytes, the last whole KB below 2 GiB.
            QCOMPARE(size->maximum(), 2097151);
            size->setValue(24);
            // A blank line and blanks around a pattern have to disappear on the way into the
            // filter.
            dialog->findChild<QPlainTextEdit*>(QStringLiteral("teExclude"))->setPlainText(QStringLiteral("*.tmp\n\n 缓存 "));
            dialog->findChild<QLineEdit*>(QStringLiteral("leInclude"))->setText(QStringLiteral(".JPG，png"));
            for (QAbstractButton* b : dialog->findChild<QDialogButtonBox*>()->buttons())
                buttonTexts << b->text();
            if (accept)
                dialog->accept();
            else
                dialog->reject();
        });
        button->click();
        QCOMPARE(title, QStringLiteral("筛选条件"));
        // The order of the buttons depends on the platform, so it is taken out of the comparison.
        buttonTexts.sort();
        QCOMPARE(buttonTexts, (QStringList {QStringLiteral("取消"), QStringLiteral("确定")}));

        SearchFilter saved;
        // Reads what the dialog saved and not what the window holds in memory.
        saved.load();
        if (accept) {
            QCOMPARE(button->text(), QStringLiteral("筛选（已启用）…"));
            QCOMPARE(button->toolTip(), QStringLiteral("忽略小于 24 KB\n排除：*.tmp、缓存\n只查找：JPG、png"));
            QCOMPARE(saved.iMinSize, qint64(24 * 1024));
            QCOMPARE(saved.lstExclude, (QStringList {QStringLiteral("*.tmp"), QStringLiteral("缓存")}));
            // The leading dot is taken off, but the type keeps the case it was typed in.
            QCOMPARE(saved.lstInclude, (QStringList {QStringLiteral("JPG"), QStringLiteral("png")}));
            // The next start shows it too.
            MainWindow again;
            QCOMPARE(again.findChild<QPushButton*>(QStringLiteral("btFilter"))->text(), QStringLiteral("筛选（已启用）…"));
        } else {
            QCOMPARE(button->text(), QStringLiteral("筛选…"));
            // Cancelling must save nothing, although the fields had been filled in.
            QVERIFY(!saved.isActive());
        }
    }

    // A size written in bytes shows in the dialog's KB box rounded down; the
    // bytes stay unless another size is chosen.
    void minimumSizeInBytesSurvivesTheDialog_data()
    {
        // -1 leaves the box alone. The box shows 1 for 1500 bytes, so choosing 1 counts as no
        // change, while 3 gives 3 * 1024 = 3072 and 0 takes the rule away.
        QTest::addColumn<int>("chosenKb");
        QTest::addColumn<qint64>("kept");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("left as it was") << -1 << qint64(1500) << QStringLiteral("忽略小于 1500 字节");
        QTest::newRow("set to what it showed") << 1 << qint64(1500) << QStringLiteral("忽略小于 1500 字节");
        QTest::newRow("another size") << 3 << qint64(3072) << QStringLiteral("忽略小于 3 KB");
        QTest::newRow("none") << 0 << qint64(0) << QString();
    }

    void minimumSizeInBytesSurvivesTheDialog()
    {
        QFETCH(int, chosenKb);
        QFETCH(qint64, kept);
        QFETCH(QString, toolTip);
        QVERIFY(TestSupport::makeFile(kCfgFile, "[Filter]\nMinSize=1500\n"));
        // QSettings keeps what it last read of a file while its size and time
        // stay the same; "MinSize=3072" saved by the row before has this size,
        // and within a clock tick this time too.
        static int iWrites = 0;
        // The counter lasts from row to row, so each row's file carries a time one second later
        // than the last.
        QVERIFY(TestSupport::setMTime(kCfgFile, QDateTime(QDate(2020, 1, 1), QTime(0, 0)).addSecs(++iWrites)));
        MainWindow window;
        auto* button = window.findChild<QPushButton*>(QStringLiteral("btFilter"));
        QVERIFY(button);
        QCOMPARE(button->toolTip(), QStringLiteral("忽略小于 1500 字节"));
        // Stays at -1 if the dialog is not found, and the check after the click then fails.
        int shownKb = -1;
        QTimer::singleShot(0, &window, [&] {
            // The dialog is the window's child and runs its own loop by now.
            auto* dialog = window.findChild<QDialog*>(QStringLiteral("FilterDlg"));
            if (!dialog)
                return;
            auto* size = dialog->findChild<QSpinBox*>(QStringLiteral("spnMinSize"));
            shownKb = size->value();
            if (chosenKb >= 0)
                size->setValue(chosenKb);
            // Goes through the OK button, as a user would, so whatever is tied to the button runs
            // too.
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        button->click();
        // 1500 / 1024 is about 1.46 and is rounded down.
        QCOMPARE(shownKb, 1);
        QCOMPARE(button->toolTip(), toolTip);
        SearchFilter saved;
        saved.load();
        QCOMPARE(saved.iMinSize, kept);
        // A minimum of 0 is no rule, and a filter without rules has no section in the file.
        QCOMPARE(QSettings(kCfgFile, QSettings::IniFormat).childGroups().contains(QStringLiteral("Filter")), kept > 0);
    }

    void filterShapesTheNextSearch()
    {
        QTemporaryDir folder;
        // This pair has 300 bytes, below the minimum of 1024 set further down; the next pair has
        // 5000. Both are duplicates, so only the filter can keep the first out of the result.
        for (const char* name : {"a.jpg", "b.jpg"})
            QVERIFY(TestSupport::makeFile(folder.filePath(QString::fromLatin1(name)), TestSupport::pattern(300, 1)));
        for (const char* name : {"c.jpg", "d.jpg"})
            QVERIFY(TestSupport::makeFile(folder.filePath(QString::fromLatin1(name)), TestSupport::pattern(5000, 2)));
        listForSearch(folder.path());
        SearchFilter filter;
        filter.iMinSize = 1024;
        // Saved before the window is created, which is how the window comes to know it.
        QVERIFY(filter.save());
        MainWindow window;
        QVERIFY(searchInWindow(window));
        auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("twDupFile"));
        QCOMPARE(tree->topLevelItemCount(), 1);
        QCOMPARE(tree->topLevelItem(0)->childCount(), 2);
        QCOMPARE(tree->topLevelItem(0)->child(0)->text(1), QStringLiteral("c.jpg"));
        // The summary counts only the files the search recorded.
        QVERIFY2(window.findChildren<QLabel*>().size() > 0, "status labels");
        bool counted = false;
        // Any label will do. A 4 in place of the 2 would mean that the small files were recorded
        // after all.
        for (const QLabel* label : window.findChildren<QLabel*>())
            counted = counted || label->text().contains(QStringLiteral("在 2 个文件中"));
        QVERIFY(counted);
    }

    // ---- The failed-files window ----

    void failedFilesWindowShowsWholePaths_data()
    {
        QTest::addColumn<int>("pathLength");
        QTest::newRow("a path that fits") << 20;
        QTest::newRow("a path wider than the screen") << 600;
    }

    void failedFilesWindowShowsWholePaths()
    {
        QFETCH(int, pathLength);
        const QString path = QStringLiteral("/data/") + QString(pathLength, QLatin1Char('x')) + QStringLiteral(".jpg");
        const QString reason = QStringLiteral("文件在查找后已改变");
        FailedFilesDlg dialog;
        dialog.setFailures({{path, reason}, {QStringLiteral("/b.txt"), QStringLiteral("文件只读")}});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* tree = dialog.findChild<QTreeWidget*>(QStringLiteral("twFailedFiles"));
        // The width is measured in the tree's own font, so the check holds whatever font the
        // machine has.
        const int needed = tree->fontMetrics().horizontalAdvance(path);
        // The window may take up to eight tenths of the screen's width.
        const int cap = availableArea().width() * 8 / 10;
        QVERIFY(tree->columnWidth(0) >= needed);
        QVERIFY(dialog.width() <= cap);
        // Only a path that leaves more than 200 pixels under the cap has to be seen without
        // scrolling; a longer one has to make the window as wide as the cap allows.
        if (needed + 200 < cap)
            QVERIFY(tree->viewport()->width() >= tree->columnWidth(0));
        else
            QCOMPARE(dialog.width(), cap);

        // Ctrl+C copies the selected rows, path and reason.
        tree->setFocus();
        tree->topLevelItem(0)->setSelected(true);
        tree->topLevelItem(1)->setSelected(true);
        QTest::keyClick(tree, Qt::Key_C, Qt::ControlModifier);
        // Each row is the path, a tab, the reason and a line end, the last row included.
        QCOMPARE(QApplication::clipboard()->text(),
                 path + QLatin1Char('\t') + reason + QStringLiteral("\n/b.txt\t文件只读\n"));

        auto* close = dialog.findChild<QPushButton*>(QStringLiteral("btClose"));
        QVERIFY(close);
        QCOMPARE(close->text(), QStringLiteral("关闭"));
        // Escape and the button are two ways to close, so the dialog is shown again in between.
        QTest::keyClick(tree, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        dialog.show();
        close->click();
        QVERIFY(!dialog.isVisible());
    }

    // ---- The window's place ----

    void firstStartFitsTheScreen()
    {
        // Not shown yet: the window must have its size and place from its construction.
        MainWindow window;
        QVERIFY(availableArea().contains(window.geometry()));
        // The form's size wherever the screen has room for it.
        QCOMPARE(window.width(), qMin(969, availableArea().width()));
        // On a smaller screen the window takes the height there is, as with the width above.
        QCOMPARE(window.height(), qMin(700, availableArea().height()));
    }

    void longStatusTextsDoNotWidenTheWindow()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Eight times the text is far wider than the window, so a label that asked for its whole
        // width would push the minimum up.
        window.handleStepInfo(QStringLiteral("在 123456789 个文件中找到了 98765432 个重复的文件组，").repeated(8));
        QApplication::processEvents();
        // The larger of the layout's minimum and the one set by hand, which is what a user meets
        // when shrinking the window.
        const QSize minimum = window.minimumSizeHint().expandedTo(window.minimumSize());
        QVERIFY2(minimum.width() <= 760 && minimum.height() <= 480,
                 qPrintable(QStringLiteral("%1 x %2").arg(minimum.width()).arg(minimum.height())));
    }

    // The size is cut to what the area leaves after the frame, then the framed window is centred.
    // The expected rectangle is the inside, without the frame.
    void fittedWindowLiesWhollyOnItsArea_data()
    {
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("expected");
        const QSize form(969, 700);
        // Half of 1920 - 969 is 475.5, rounded down to 475; half of 1080 - 700 is 190.
        QTest::newRow("room enough") << form << QRect(0, 0, 1920, 1080) << QMargins() << QRect(475, 190, 969, 700);
        // With the frame the height is 731 and half of the rest is 174; the title bar of 30 comes
        // on top, which gives 204.
        QTest::newRow("room enough, framed")
            << form << QRect(0, 0, 1920, 1080) << QMargins(1, 30, 1, 1) << QRect(475, 204, 969, 700);
        QTest::newRow("too small a screen") << form << QRect(0, 0, 800, 500) << QMargins() << QRect(0, 0, 800, 500);
        // 800 less 1 on each side is 798, and 500 less 30 and 1 is 469; the inside starts right
        // behind the frame at (1, 30).
        QTest::newRow("too small a screen, framed")
            << form << QRect(0, 0, 800, 500) << QMargins(1, 30, 1, 1) << QRect(1, 30, 798, 469);
        // 1920 x 1080 at a scale of 1.5 is 1280 x 720, less a 40-pixel taskbar.
        QTest::newRow("scaled by 1.5, a taskbar below")
            << form << QRect(0, 0, 1280, 680) << QMargins(4, 37, 4, 4) << QRect(155, 37, 969, 639);
        // The height is cut to 768 - 120 - 60 = 588. The width fits: half of 1366 - 1089 is 138,
        // and the left margin of 60 makes 198.
        QTest::newRow("large margins")
            << form << QRect(0, 0, 1366, 768) << QMargins(60, 120, 60, 60) << QRect(198, 120, 969, 588);
        QTest::newRow("a second screen to the right, a panel on top")
            << form << QRect(1920, 40, 800, 560) << QMargins() << QRect(1920, 40, 800, 560);
        // The area's own corner counts: 1920 + 2 and 40 + 24. What is left is 800 - 4 by 560 - 26.
        QTest::newRow("a second screen to the right, a panel on top, framed")
            << form << QRect(1920, 40, 800, 560) << QMargins(2, 24, 2, 2) << QRect(1922, 64, 796, 534);
    }

    void fittedWindowLiesWhollyOnItsArea()
    {
        QFETCH(QSize, wanted);
        QFETCH(QRect, available);
        QFETCH(QMargins, frame);
        QFETCH(QRect, expected);
        const QRect fitted = WindowGeometry::fitted(wanted, available, frame);
        QCOMPARE(fitted, expected);
        const QRect framed = fitted.marginsAdded(frame);
        QVERIFY(available.contains(framed));
        // The space left and right may differ by one pixel, because an odd rest cannot be halved;
        // the next line asks the same of top and bottom.
        QVERIFY(qAbs((framed.left() - available.left()) - (available.right() - framed.right())) <= 1);
        QVERIFY(qAbs((framed.top() - available.top()) - (available.bottom() - framed.bottom())) <= 1);
        // frameMargins goes the other way: from the outer and the inner rectangle it has to find
        // the same frame again.
        QCOMPARE(WindowGeometry::frameMargins(framed, fitted), frame);
    }

    // The frame is known only once the window is shown; it then lies within
    // the screen, its edges and title bar included.
    void shownWindowLiesWithItsFrameOnTheScreen()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Tried repeatedly, since the window system may report the frame and move the window some
        // time after it is first exposed.
        QTRY_VERIFY2(availableArea().contains(window.frameGeometry()),
                     qPrintable(QStringLiteral("%1,%2 %3 x %4")
                                    .arg(window.frameGeometry().x())
                                    .arg(window.frameGeometry().y())
                                    .arg(window.frameGeometry().width())
                                    .arg(window.frameGeometry().height())));
    }

    void windowSectionIsLeftAloneAndNotRead()
    {
        QTemporaryDir folder;
        QVERIFY(makeTwins(folder));
        const QRect area = availableArea();
        {
            // What the window wrote at its close when it kept its place.
            QSettings file(kCfgFile, QSettings::IniFormat);
            MainWindow earlier;
            // Half the size of the area and off its corner, so a window that read this value would
            // show another size than the one checked below.
            earlier.setGeometry(area.x() + 20, area.y() + 30, area.width() / 2, area.height() / 2);
            file.setValue(QStringLiteral("Window/Geometry"), QString::fromLatin1(earlier.saveGeometry().toBase64()));
        }
        const QByteArray section = iniSection(TestSupport::readAll(kCfgFile), "Window");
        // Makes sure there is a section to compare: two empty texts would be equal too.
        QVERIFY(section.contains("Geometry="));

        {
            MainWindow window;
            QCOMPARE(window.width(), qMin(969, area.width()));
            QCOMPARE(window.height(), qMin(700, area.height()));
            // A search and a close give the window its chances to write the settings; the section
            // has to come through byte for byte.
            QVERIFY(searchInWindow(window));
            QVERIFY(window.close());
        }
        const QByteArray after = TestSupport::readAll(kCfgFile);
        QCOMPARE(iniSection(after, "Window"), section);
        // Nor may the header be written a second time.
        QCOMPARE(after.count("[Window]"), 1);
    }

    void settingsFileThatIsNoFileGetsNoGeometry()
    {
        // With a folder in its place the settings cannot be written. The window has to start and
        // close all the same, and put nothing into the folder.
        QVERIFY(QDir().mkdir(kCfgFile));
        {
            MainWindow window;
            QVERIFY(window.close());
        }
        QVERIFY(QFileInfo(kCfgFile).isDir());
        QVERIFY(QDir(kCfgFile).isEmpty());
    }

    void otherSettingsSurviveTheGeometry()
    {
        {
            // The block makes QSettings write the file before the window is created.
            QSettings file(kCfgFile, QSettings::IniFormat);
            file.setValue(QStringLiteral("FindPath/Count"), 1);
            file.setValue(QStringLiteral("FindPath/Path0"), QStringLiteral("/data/photos"));
        }
        {
            MainWindow window;
            QVERIFY(window.close());
        }
        QSettings file(kCfgFile, QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("FindPath/Path0")).toString(), QStringLiteral("/data/photos"));
    }


private:
    // A member, so the folder lasts as long as the test object and XDG_CONFIG_HOME points to an
    // existing folder in every case.
    QTemporaryDir m_config;
};

// Widgets need a QApplication, where the settings tests do with a QCoreApplication.
KELVANE_TEST_MAIN(QApplication, TestDesktopHabits)
#include "tst_desktophabits.moc"
