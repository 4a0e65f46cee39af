#include <deque>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStorageInfo>
#include <QToolButton>
#include <QTreeWidget>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

#include "actions/ResultExport.h"
#include "engine/CFileInfo.h"
#include "engine/FindWorker.h"
#include "shell/CCfg.h"
#include "GuiSupport.h"
#include "TestSupport.h"

using GuiSupport::recordOf;
using GuiSupport::StubDesktop;
using TestSupport::makeFile;
using TestSupport::pattern;
using TestSupport::readAll;

namespace {
const QString kMove = QStringLiteral("移动到目录");
const QString kCopy = QStringLiteral("复制到目录");
const QString kTrash = QStringLiteral("移动到回收站");
const QString kDelete = QStringLiteral("直接删除");
const QString kExportAll = QStringLiteral("导出全部");

QString fullPath(const CFileInfo* info)
{
    return info->FilePath + QLatin1Char('/') + info->FileName;
}

// The window with its result tree, filled either by a real search or by hand.
struct Window : ResultWindow
{
    // Runs the engine on this thread over the saved settings; the results
    // arrive through the same slots a search on the worker thread feeds.
    void search(const QStringList& folders)
    {
        CCfg cfg;
        cfg.bFileTypeIsSame = false;
        cfg.bFileSizeIsSame = true;
        cfg.bFullContentIsSame = true;
        cfg.lstFindPath = folders;
        QVERIFY(cfg.save(QString()));
        worker.reset(new FindWorker);
        QObject::connect(worker.get(), &FindWorker::resultInit, &window, &MainWindow::handleFindInit);
        QObject::connect(worker.get(), &FindWorker::resultGroup, &window, &MainWindow::handleFindGroup);
        QObject::connect(worker.get(), &FindWorker::resultItem, &window, &MainWindow::handleFindItem);
        QObject::connect(worker.get(), &FindWorker::resultFini, &window, &MainWindow::handleFindFini);
        worker->doWork();
    }
};

#ifdef Q_OS_LINUX
// A small tmpfs over a folder, taken down again however the test ends.
class TinyDevice
{
public:
    TinyDevice(const QString& folder, const QByteArray& size)
        : m_folder(QFile::encodeName(folder))
    {
        const QByteArray options = "size=" + size + ",mode=0755";
        if (::mount("tmpfs", m_folder.constData(), "tmpfs", 0, options.constData()) == 0)
            m_mounted = true;
        else
            m_error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~TinyDevice()
    {
        if (m_mounted && ::umount2(m_folder.constData(), 0) != 0)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    TinyDevice(const TinyDevice&) = delete;
    TinyDevice& operator=(const TinyDevice&) = delete;

    bool mounted() const { return m_mounted; }
    QString error() const { return m_error; }

private:
    QByteArray m_folder;
    bool m_mounted = false;
    QString m_error;
};

// Makes a folder immutable: no entry can be added to it, renamed or removed,
// not even by root. The flag is cleared again however the test ends.
class LockedFolder
{
public:
    explicit LockedFolder(const QString& folder)
        : m_folder(QFile::encodeName(folder))
    {
        if (!setImmutable(true))
            m_error = QString::fromLocal8Bit(std::strerror(errno));
        else
            m_locked = true;
    }
    ~LockedFolder()
    {
        if (m_locked)
            setImmutable(false);
    }
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;

    bool locked() const { return m_locked; }
    QString error() const { return m_error; }

private:
    bool setImmutable(bool on)
    {
        const int fd = ::open(m_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return ok;
    }

    QByteArray m_folder;
    bool m_locked = false;
    QString m_error;
};
#endif

// Names that break anything passing them through a shell, a format, a
// line-based record or UTF-16 code units.
QList<QPair<QByteArray, QString>> awkwardNames()
{
    return {
        {"spaces", QStringLiteral("  two  spaces .txt")},
        {"single quotes", QStringLiteral("it's 'quoted'.txt")},
        {"double quotes", QStringLiteral("say \"hi\".txt")},
        {"dollar", QStringLiteral("$HOME $(id) ${x} `id`.txt")},
        {"backslashes", QStringLiteral("back\\slash\\n\\\\.txt")},
        {"newline", QStringLiteral("line\nbreak.txt")},
        {"leading dash", QStringLiteral("-rf x")},
        {"emoji", QString::fromUtf8("\xF0\x9F\x98\x80.txt")},
        {"musical symbol", QString::fromUtf8("\xF0\x9D\x84\x9E clef.bin")},
    };
}

void addAwkwardNames()
{
    QTest::addColumn<QString>("name");
    for (const auto& name : awkwardNames())
        QTest::newRow(name.first.constData()) << name.second;
}
}

class TestFaultsActions : public QObject
{
    Q_OBJECT

    StubDesktop m_desktop;
    std::unique_ptr<QTemporaryDir> m_dir;

    QString path(const QString& relative) const { return m_dir->filePath(relative); }
    QString trashed(const QString& name) const { return m_desktop.trashed(name); }

    // Searches src/, twin/ and other/, each holding a file of the given name:
    // the first two alike, the third of the same size but other bytes.
    void searchTwins(Window& w, const QString& name)
    {
        QVERIFY(makeFile(path(QStringLiteral("src/")) + name, pattern(3000, 1)));
        QVERIFY(makeFile(path(QStringLiteral("twin/")) + name, pattern(3000, 1)));
        QVERIFY(makeFile(path(QStringLiteral("other/")) + name, pattern(3000, 2)));
        w.search({m_dir->path()});
        if (QTest::currentTestFailed())
            return;

        // The names come from the engine, and must come back as they are on disk.
        QCOMPARE(w.tree->topLevelItemCount(), 1);
        QCOMPARE(w.paths(), (QStringList {path(QStringLiteral("src/")) + name, path(QStringLiteral("twin/")) + name}));
        QTreeWidgetItem* group = w.tree->topLevelItem(0);
        for (int i = 0; i < group->childCount(); ++i) {
            QCOMPARE(ResultTree::fileInfoOf(group->child(i))->FileName, name);
            QCOMPARE(group->child(i)->text(1), name);
        }
    }

    // The other two files of searchTwins, which nothing may touch.
    void verifyBystanders(const QString& name)
    {
        QCOMPARE(readAll(path(QStringLiteral("twin/")) + name), pattern(3000, 1));
        QCOMPARE(readAll(path(QStringLiteral("other/")) + name), pattern(3000, 2));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_desktop.install());
    }

    void init()
    {
        m_dir.reset(new QTemporaryDir(m_desktop.filePath(QStringLiteral("case-XXXXXX"))));
        QVERIFY(m_dir->isValid());
        QVERIFY(m_desktop.reset());
    }

    // ---- awkward file names, from the engine to every action ----

    void awkwardNameIsHandledExactly_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("name");

        for (const QString& command : {kMove, kCopy, kDelete, kTrash}) {
            for (const auto& name : awkwardNames())
                QTest::newRow(command.toUtf8() + ", " + name.first) << command << name.second;
        }
    }

    void awkwardNameIsHandledExactly()
    {
        QFETCH(QString, command);
        QFETCH(QString, name);

        Window w;
        searchTwins(w, name);
        if (QTest::currentTestFailed())
            return;
        const QString source = path(QStringLiteral("src/")) + name;
        QTreeWidgetItem* chosen = w.itemOf(source);
        chosen->setCheckState(0, Qt::Checked);
        // The target folder's own name is awkward too; double quotes are left
        // out, as the folder chooser reads them as a list of names.
        const QString target = path(QStringLiteral("-to 'there' $x"));
        QVERIFY(QDir().mkpath(target));

        ModalWatcher watcher;
        const bool toFolder = command == kMove || command == kCopy;
        if (toFolder)
            watcher.choosePath(target);
        else
            watcher.answer(QMessageBox::Yes);
        QVERIFY(w.trigger("tbDelFile", command));
        QCOMPARE(watcher.seen.size(), 1);

        QCOMPARE(QFileInfo::exists(source), command == kCopy);
        if (command == kCopy)
            QCOMPARE(readAll(source), pattern(3000, 1));
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 toFolder ? QStringList {name} : QStringList {});
        if (toFolder)
            QCOMPARE(readAll(target + QLatin1Char('/') + name), pattern(3000, 1));
        const QDir trash(m_desktop.trashFolder());
        QCOMPARE(trash.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 command == kTrash ? QStringList {name} : QStringList {});
        if (command == kTrash)
            QCOMPARE(readAll(trashed(name)), pattern(3000, 1));
        verifyBystanders(name);
        QCOMPARE(w.paths(), QStringList {path(QStringLiteral("twin/")) + name});
    }

    void awkwardNameIsExportedAsIs_data() { addAwkwardNames(); }

    void awkwardNameIsExportedAsIs()
    {
        QFETCH(QString, name);

        Window w;
        searchTwins(w, name);
        if (QTest::currentTestFailed())
            return;

        ModalWatcher watcher;
        const QString file = path(QStringLiteral("out.txt"));
        watcher.choosePath(file);
        QVERIFY(w.trigger("tbExportResult", kExportAll));
        QCOMPARE(watcher.seen.size(), 1);

        // The name is written as UTF-8, byte for byte, even a newline in it.
        const QByteArray bytes = readAll(file);
        for (const char* folder : {"src", "twin"}) {
            const QTreeWidgetItem* item = w.itemOf(path(QLatin1String(folder)) + QLatin1Char('/') + name);
            QVERIFY(item);
            QByteArray line = "\r\n" + path(QLatin1String(folder)).toUtf8() + '\t' + name.toUtf8() + "\t3000\t";
            for (int column = 3; column < w.tree->columnCount(); ++column)
                line += item->text(column).toUtf8() + '\t';
            QVERIFY2(bytes.contains(line), bytes.constData());
        }
        QCOMPARE(bytes.count(name.toUtf8()), 2);
        verifyBystanders(name);
        QVERIFY(QFileInfo::exists(path(QStringLiteral("src/")) + name));
    }

    void awkwardNameReachesTheOpenerWhole_data() { addAwkwardNames(); }

    void awkwardNameReachesTheOpenerWhole()
    {
#ifndef Q_OS_LINUX
        QSKIP("the desktop is reached through xdg-open on Linux only");
#endif
        QFETCH(QString, name);

        Window w;
        searchTwins(w, name);
        if (QTest::currentTestFailed())
            return;
        const QString source = path(QStringLiteral("src/")) + name;
        w.tree->setCurrentItem(w.itemOf(source));

        auto* open = w.window.findChild<QToolButton*>(QStringLiteral("tbExplorerFile"));
        QVERIFY(open);
        open->click();
        QCOMPARE(m_desktop.takeOpenerLog(), StubDesktop::openerCall(source));
        QCOMPARE(readAll(source), pattern(3000, 1));
        verifyBystanders(name);
    }

    // ---- a target on another, nearly full file system ----

    void fullTargetKeepsTheSource_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("overshoot");

        // How far the big file exceeds the room left once the small one is in:
        // far beyond it, fails on one of the writes; a little beyond it, only
        // when the last buffered bytes are written out.
        QTest::newRow("move, far too big") << kMove << 192 * 1024;
        QTest::newRow("move, a page too big") << kMove << 4096;
        QTest::newRow("move, a byte too big") << kMove << 1;
        QTest::newRow("copy, far too big") << kCopy << 192 * 1024;
        QTest::newRow("copy, a page too big") << kCopy << 4096;
        QTest::newRow("copy, a byte too big") << kCopy << 1;
    }

    void fullTargetKeepsTheSource()
    {
#ifndef Q_OS_LINUX
        QSKIP("needs a tmpfs mount");
#else
        QFETCH(QString, command);
        QFETCH(int, overshoot);

        const QString target = path(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(target));
        TinyDevice device(target, "64k");
        if (!device.mounted())
            QSKIP(qPrintable(QStringLiteral("mounting a tmpfs was refused (%1); run as root").arg(device.error())));
        const QByteArray occupant = "was here before";
        QVERIFY(makeFile(target + QStringLiteral("/occupant.txt"), occupant));

        // The small file goes first, in tree order, and takes exactly one page.
        const int smallSize = 4096;
        const qint64 room = QStorageInfo(target).bytesAvailable() - smallSize;
        QVERIFY(room > 0);
        const int bigSize = int(room) + overshoot;
        Window w;
        w.addGroup(QStringLiteral("小"));
        QVERIFY(makeFile(path(QStringLiteral("src/small.bin")), pattern(smallSize, 1)));
        QTreeWidgetItem* small = w.addFile(recordOf(path(QStringLiteral("src/small.bin"))));
        w.addGroup(QStringLiteral("大"));
        QVERIFY(makeFile(path(QStringLiteral("src/big.bin")), pattern(bigSize, 2)));
        QTreeWidgetItem* big = w.addFile(recordOf(path(QStringLiteral("src/big.bin"))));
        small->setCheckState(0, Qt::Checked);
        big->setCheckState(0, Qt::Checked);

        ModalWatcher watcher;
        watcher.choosePath(target);
        QVERIFY(w.trigger("tbDelFile", command));
        QCOMPARE(watcher.seen.size(), 1);

        // The file that fits is handled as usual.
        QCOMPARE(readAll(target + QStringLiteral("/small.bin")), pattern(smallSize, 1));
        QCOMPARE(QFileInfo::exists(path(QStringLiteral("src/small.bin"))), command == kCopy);
        // The one that does not is still there, whole, and still checked.
        const QString bigSource = path(QStringLiteral("src/big.bin"));
        QVERIFY2(QFileInfo::exists(bigSource), "the file that did not fit is gone from its folder");
        QCOMPARE(QFileInfo(bigSource).size(), qint64(bigSize));
        QVERIFY2(readAll(bigSource) == pattern(bigSize, 2), "the file that did not fit has other bytes");
        QCOMPARE(w.paths(), QStringList {bigSource});
        QCOMPARE(w.itemOf(bigSource)->checkState(0), Qt::Checked);
        // A cut-off copy may be left behind, but never a complete-looking one.
        QVERIFY(QFileInfo(target + QStringLiteral("/big.bin")).size() < bigSize);
        QCOMPARE(readAll(target + QStringLiteral("/occupant.txt")), occupant);
#endif
    }

    // ---- export to a file system that fills up ----

    void exportToAFullDeviceIsReported_data()
    {
        QTest::addColumn<QByteArray>("deviceSize");
        QTest::addColumn<int>("overshoot");

        // The export is written at once when larger than the file buffer, and
        // through the buffer otherwise: both must notice the full device.
        QTest::newRow("many rows, far too big") << QByteArray("16k") << 48 * 1024;
        QTest::newRow("written at once, a byte too big") << QByteArray("16k") << 1;
        QTest::newRow("buffered, a byte too big") << QByteArray("8k") << 1;
        QTest::newRow("fits exactly") << QByteArray("16k") << 0;
    }

    void exportToAFullDeviceIsReported()
    {
#ifndef Q_OS_LINUX
        QSKIP("needs a tmpfs mount");
#else
        QFETCH(QByteArray, deviceSize);
        QFETCH(int, overshoot);

        const QString folder = path(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(folder));
        TinyDevice device(folder, deviceSize);
        if (!device.mounted())
            QSKIP(qPrintable(QStringLiteral("mounting a tmpfs was refused (%1); run as root").arg(device.error())));
        const qint64 wanted = QStorageInfo(folder).bytesAvailable() + overshoot;

        // Whole rows up to near the wanted size, then one group row padded to hit it.
        Window w;
        for (int i = 0; ResultExport::text(w.tree, -1).size() + 400 < wanted; ++i) {
            w.addGroup(QStringLiteral("文件大小 : %1    ").arg(i));
            CFileInfo info;
            info.FilePath = QStringLiteral("/data/照片/%1").arg(i);
            info.FileName = QStringLiteral("海边 %1.jpg").arg(i);
            info.FileSize = i;
            info.FileType = QStringLiteral("jpg");
            info.CreationTime = QStringLiteral("2020-01-02 03:04:05");
            info.LastWriteTime = QStringLiteral("2020-06-07 08:09:10");
            info.FullMD5 = QStringLiteral("0123456789abcdef0123456789abcdef");
            w.addFile(info);
        }
        const int pad = int(wanted - ResultExport::text(w.tree, -1).size()) - 9;
        QVERIFY(pad >= 0);
        w.addGroup(QString(pad, QLatin1Char('p')));
        const QByteArray expected = ResultExport::text(w.tree, -1);
        QCOMPARE(expected.size(), int(wanted));

        ModalWatcher watcher;
        const QString file = folder + QStringLiteral("/结果.txt");
        watcher.choosePath(file);
        QVERIFY(w.trigger("tbExportResult", kExportAll));

        if (overshoot == 0) {
            QCOMPARE(watcher.seen.size(), 1);
            QCOMPARE(readAll(file), expected);
        } else {
            QCOMPARE(watcher.seen.size(), 2);
            QCOMPARE(watcher.seen[1].kind, QStringLiteral("message"));
            QCOMPARE(watcher.seen[1].title, QStringLiteral("提示"));
            QCOMPARE(watcher.seen[1].text, QStringLiteral("导出到文件失败，数据没保存完整！"));
            QVERIFY(readAll(file).size() < expected.size());
        }
#endif
    }

    // ---- a source folder where nothing may be removed ----

    void lockedFolderKeepsItsFiles_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("move") << kMove;
        QTest::newRow("delete") << kDelete;
        QTest::newRow("trash") << kTrash;
    }

    void lockedFolderKeepsItsFiles()
    {
#ifndef Q_OS_LINUX
        QSKIP("needs the immutable flag of Linux file systems");
#else
        QFETCH(QString, command);

        Window w;
        QTreeWidgetItem* group = w.addGroup(QStringLiteral("组"));
        for (const char* file : {"locked/a.bin", "free/b.bin", "keep/c.bin"}) {
            QVERIFY(makeFile(path(QLatin1String(file)), pattern(5000, 1)));
            QVERIFY(w.addFile(recordOf(path(QLatin1String(file)))));
        }
        group->child(0)->setCheckState(0, Qt::Checked);
        group->child(1)->setCheckState(0, Qt::Checked);
        const QString target = path(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(target));

        LockedFolder lock(path(QStringLiteral("locked")));
        if (!lock.locked())
            QSKIP(qPrintable(QStringLiteral("the immutable flag was refused (%1)").arg(lock.error())));

        ModalWatcher watcher;
        if (command == kMove)
            watcher.choosePath(target);
        else
            watcher.answer(QMessageBox::Yes);
        QVERIFY(w.trigger("tbDelFile", command));
        QCOMPARE(watcher.seen.size(), 1);

        // The locked file stays, whole and checked; the other checked one is handled.
        QCOMPARE(readAll(path(QStringLiteral("locked/a.bin"))), pattern(5000, 1));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("free/b.bin"))));
        QCOMPARE(readAll(path(QStringLiteral("keep/c.bin"))), pattern(5000, 1));
        QCOMPARE(w.paths(), (QStringList {path(QStringLiteral("locked/a.bin")), path(QStringLiteral("keep/c.bin"))}));
        QCOMPARE(w.itemOf(path(QStringLiteral("locked/a.bin")))->checkState(0), Qt::Checked);
        // Nor is a copy of it left anywhere to be taken for a moved file.
        QCOMPARE(QDir(target).entryList(QDir::Files | QDir::Hidden), command == kMove ? QStringList {QStringLiteral("b.bin")} : QStringList {});
        QCOMPARE(QDir(m_desktop.trashFolder()).entryList(QDir::Files | QDir::Hidden),
                 command == kTrash ? QStringList {QStringLiteral("b.bin")} : QStringList {});
#endif
    }
};

KELVANE_TEST_MAIN(QApplication, TestFaultsActions)
#include "tst_faults_actions.moc"
