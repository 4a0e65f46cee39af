#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QAbstractButton>
#include <QAction>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QImage>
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
#include <QSpinBox>
#include <QScreen>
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
#include "shell/MainWindow.h"
#include "shell/MessageFilter.h"
#include "shell/SearchFilter.h"
#include "shell/WindowGeometry.h"
#include "GuiSupport.h"
#include "TestSupport.h"

// Qt 5 knows QMargins as no metatype of its own, and a test table needs one.
Q_DECLARE_METATYPE(QMargins)

namespace {
const QString kCfgFile = QStringLiteral("./kelvane.cfg");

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
    QSettings file(kCfgFile, QSettings::IniFormat);
    file.setValue(QStringLiteral("FindPath/Count"), 1);
    file.setValue(QStringLiteral("FindPath/Path0"), folder);
}

// Puts the named environment variables back as they were when it goes.
class EnvironmentGuard
{
public:
    explicit EnvironmentGuard(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            m_saved.append({name, qgetenv(name)});
    }
    ~EnvironmentGuard()
    {
        for (const auto& saved : qAsConst(m_saved))
            qputenv(saved.first, saved.second);
    }
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

private:
    QList<QPair<const char*, QByteArray>> m_saved;
};

// The lines of a section of an INI file, its header included.
QByteArray iniSection(const QByteArray& text, const QByteArray& name)
{
    const int start = text.indexOf('[' + name + "]\n");
    if (start < 0)
        return QByteArray();
    const int next = text.indexOf("\n[", start);
    return next < 0 ? text.mid(start) : text.mid(start, next + 1 - start);
}

// Two equal files in the folder, listed for the search.
bool makeTwins(const QTemporaryDir& folder)
{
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
    auto* start = window.findChild<QAbstractButton*>(QStringLiteral("btStartFind"));
    start->click();
    return QTest::qWaitFor([start] { return start->isEnabled(); }, 20000);
}

// The folder each file chooser the window opens starts in; every chooser is cancelled.
class ChooserWatcher : public QObject
{
public:
    ChooserWatcher()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            startFolders << QFileInfo(dialog->directory().absolutePath()).canonicalFilePath();
            dialog->reject();
        });
        m_timer.start(5);
    }

    QStringList startFolders;

private:
    QTimer m_timer;
};
}

class TestDesktopHabits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Qt remembers the last folder a chooser visited in its own settings:
        // keep that memory apart from the user's, and empty at the start.
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }

    void init()
    {
        QFile::remove(kCfgFile);
        QDir(kCfgFile).removeRecursively();
    }

    // ---- Where the choosers start ----

    void choosersNeverStartInThePrivateDataFolder_data()
    {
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
        const QString work = fromMenu ? data + QStringLiteral("/kelvane") : root.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(home));
        QVERIFY(QDir().mkpath(work));
        const EnvironmentGuard environment {"HOME", "XDG_DATA_HOME"};
        const QString savedWork = QDir::currentPath();
        auto restore = qScopeGuard([&] { QDir::setCurrent(savedWork); });
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
        QVERIFY(QDir::setCurrent(work));

        MainWindow window;
        ChooserWatcher watcher;
        if (chooser == QLatin1String("btSelPath")) {
            window.findChild<QAbstractButton*>(chooser)->click();
        } else {
            const char* slot = chooser == QStringLiteral("移动到目录")   ? "on_muMoveSelToPath_clicked"
                : chooser == QStringLiteral("复制到目录") ? "on_muCopySelToPath_clicked"
                                                          : "on_muExportAll_clicked";
            QVERIFY(QMetaObject::invokeMethod(&window, slot, Qt::DirectConnection));
        }
        QCOMPARE(watcher.startFolders.size(), 1);
        const QString start = watcher.startFolders.first();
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
        const QtMessageHandler before = qInstallMessageHandler(recordMessage);
        MessageFilter::install();
        {
            MainWindow window;
            window.show();
            QSignalSpy done(&window, &MainWindow::doFindWork);
            window.findChild<QAbstractButton*>(QStringLiteral("btStartFind"))->click();
            QCOMPARE(done.count(), 1);
            QTRY_VERIFY(window.findChild<QAbstractButton*>(QStringLiteral("btStartFind"))->isEnabled());
            QVERIFY(window.close());
        }
        qWarning("a warning of another kind");
        qInstallMessageHandler(before);
        QCOMPARE(g_messages.join(QLatin1Char('\n')), QStringLiteral("a warning of another kind"));
    }

    // ---- Keys and the row menu ----

    void keysActOnTheTreeOnly_data()
    {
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
        tree->topLevelItem(0)->setCheckState(0, Qt::Checked);
        auto* list = window.findChild<QListWidget*>(QStringLiteral("lwPathList"));
        list->setCurrentRow(0);

        QWidget* target = window.findChild<QWidget*>(focus);
        QVERIFY(target);
        target->setFocus();
        QTRY_VERIFY(target->hasFocus());
        ModalWatcher watcher;
        watcher.answer(QMessageBox::No);
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTest::qWait(50);

        QStringList titles;
        for (const auto& one : watcher.seen)
            titles << one.title;
        QCOMPARE(titles.join(QLatin1Char('|')), seen);
        for (const char* name : {"a.jpg", "b.jpg"})
            QVERIFY(QFile::exists(folder.filePath(QString::fromLatin1(name))));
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
        const EnvironmentGuard environment {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "DBUS_SESSION_BUS_ADDRESS", "PATH"};
        QVERIFY(desktop.install());
        QTemporaryDir folder;
        QVERIFY(makeTwins(folder));
        MainWindow window;
        QVERIFY(searchInWindow(window));
        auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("twDupFile"));
        QTreeWidgetItem* group = tree->topLevelItem(0);
        const QString first = folder.filePath(group->child(0)->text(1));
        const QString second = folder.filePath(group->child(1)->text(1));
        tree->setFocus();

        tree->setCurrentItem(group);
        QTest::keyClick(tree, Qt::Key_Return);
        QCOMPARE(desktop.takeOpenerLog(), QByteArray());
        tree->setCurrentItem(group->child(0));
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

    void menusShowTheKeys()
    {
        MainWindow window;
        QStringList shown;
        for (const char* name : {"tbSelFile", "tbDelFile", "tbExportResult"}) {
            for (const QAction* action : window.findChild<QToolButton*>(QString::fromLatin1(name))->menu()->actions()) {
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
            QTimer::singleShot(50, [&entries] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (!menu)
                    return;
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
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("PNG, fitted") << "png 1000x500" << QSize(256, 128);
        QTest::newRow("JPEG, read at reduced size") << "jpg 3000x2000" << QSize(256, 170);
        QTest::newRow("JPEG over 40 megapixels") << "jpg 7000x6000" << QSize();
        QTest::newRow("PNG over 16 megapixels") << "png 4100x4000" << QSize();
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
            const QStringList size = kind.mid(4).split(QLatin1Char('x'));
            QImage image(size.at(0).toInt(), size.at(1).toInt(), QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            QVERIFY(image.save(path, kind.left(3) == QLatin1String("png") ? "PNG" : "JPEG"));
        } else if (kind == QLatin1String("big")) {
            QImage image(100, 100, QImage::Format_RGB32);
            image.fill(Qt::red);
            QVERIFY(image.save(path, "PNG"));
            QVERIFY(QFile::resize(path, 51LL * 1024 * 1024));
        } else if (kind == QLatin1String("pipe")) {
#ifdef Q_OS_UNIX
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#else
            QSKIP("pipes are made the POSIX way");
#endif
        } else {
            QVERIFY(TestSupport::makeFile(path, "no picture here"));
        }
        const QImage image = PicturePreview::decode(QFile::encodeName(path));
        QCOMPARE(image.isNull() ? QSize() : image.size(), expected);
    }

    void restingOnAPictureNameShowsThePicture()
    {
        QTemporaryDir folder;
        QImage image(600, 300, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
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
        const QPoint onPath(tree->columnViewportPosition(0) + 5, rect.center().y());
        QHelpEvent pathHover(QEvent::ToolTip, onPath, tree->viewport()->mapToGlobal(onPath));
        QApplication::sendEvent(tree->viewport(), &pathHover);
        QTest::qWait(200);
        QVERIFY(!popup->isVisible());

        const QPoint onName(tree->columnViewportPosition(1) + 5, rect.center().y());
        QHelpEvent nameHover(QEvent::ToolTip, onName, tree->viewport()->mapToGlobal(onName));
        QApplication::sendEvent(tree->viewport(), &nameHover);
        QTRY_VERIFY(popup->isVisible());
        QCOMPARE(popup->pixmap(Qt::ReturnByValue).size(), QSize(256, 128));

        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(tree->viewport(), &leave);
        QVERIFY(!popup->isVisible());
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
        QString title;
        QStringList buttonTexts;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            title = dialog->windowTitle();
            auto* size = dialog->findChild<QSpinBox*>(QStringLiteral("spnMinSize"));
            QCOMPARE(size->suffix(), QStringLiteral(" KB"));
            QCOMPARE(size->maximum(), 2097151);
            size->setValue(24);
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
        buttonTexts.sort();
        QCOMPARE(buttonTexts, (QStringList {QStringLiteral("取消"), QStringLiteral("确定")}));

        SearchFilter saved;
        saved.load();
        if (accept) {
            QCOMPARE(button->text(), QStringLiteral("筛选（已启用）…"));
            QCOMPARE(button->toolTip(), QStringLiteral("忽略小于 24 KB\n排除：*.tmp、缓存\n只查找：JPG、png"));
            QCOMPARE(saved.iMinSize, qint64(24 * 1024));
            QCOMPARE(saved.lstExclude, (QStringList {QStringLiteral("*.tmp"), QStringLiteral("缓存")}));
            QCOMPARE(saved.lstInclude, (QStringList {QStringLiteral("JPG"), QStringLiteral("png")}));
            // The next start shows it too.
            MainWindow again;
            QCOMPARE(again.findChild<QPushButton*>(QStringLiteral("btFilter"))->text(), QStringLiteral("筛选（已启用）…"));
        } else {
            QCOMPARE(button->text(), QStringLiteral("筛选…"));
            QVERIFY(!saved.isActive());
        }
    }

    // A size written in bytes shows in the dialog's KB box rounded down; the
    // bytes stay unless another size is chosen.
    void minimumSizeInBytesSurvivesTheDialog_data()
    {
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
        MainWindow window;
        auto* button = window.findChild<QPushButton*>(QStringLiteral("btFilter"));
        QVERIFY(button);
        QCOMPARE(button->toolTip(), QStringLiteral("忽略小于 1500 字节"));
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
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        button->click();
        QCOMPARE(shownKb, 1);
        QCOMPARE(button->toolTip(), toolTip);
        SearchFilter saved;
        saved.load();
        QCOMPARE(saved.iMinSize, kept);
        QCOMPARE(QSettings(kCfgFile, QSettings::IniFormat).childGroups().contains(QStringLiteral("Filter")), kept > 0);
    }

    void filterShapesTheNextSearch()
    {
        QTemporaryDir folder;
        for (const char* name : {"a.jpg", "b.jpg"})
            QVERIFY(TestSupport::makeFile(folder.filePath(QString::fromLatin1(name)), TestSupport::pattern(300, 1)));
        for (const char* name : {"c.jpg", "d.jpg"})
            QVERIFY(TestSupport::makeFile(folder.filePath(QString::fromLatin1(name)), TestSupport::pattern(5000, 2)));
        listForSearch(folder.path());
        SearchFilter filter;
        filter.iMinSize = 1024;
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
        const int needed = tree->fontMetrics().horizontalAdvance(path);
        const int cap = availableArea().width() * 8 / 10;
        QVERIFY(tree->columnWidth(0) >= needed);
        QVERIFY(dialog.width() <= cap);
        if (needed + 200 < cap)
            QVERIFY(tree->viewport()->width() >= tree->columnWidth(0));
        else
            QCOMPARE(dialog.width(), cap);

        // Ctrl+C copies the selected rows, path and reason.
        tree->setFocus();
        tree->topLevelItem(0)->setSelected(true);
        tree->topLevelItem(1)->setSelected(true);
        QTest::keyClick(tree, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(),
                 path + QLatin1Char('\t') + reason + QStringLiteral("\n/b.txt\t文件只读\n"));

        auto* close = dialog.findChild<QPushButton*>(QStringLiteral("btClose"));
        QVERIFY(close);
        QCOMPARE(close->text(), QStringLiteral("关闭"));
        QTest::keyClick(tree, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        dialog.show();
        close->click();
        QVERIFY(!dialog.isVisible());
    }

    // ---- The window's place ----

    void firstStartFitsTheScreen()
    {
        MainWindow window;
        QVERIFY(availableArea().contains(window.geometry()));
        // The form's size wherever the screen has room for it.
        QCOMPARE(window.width(), qMin(969, availableArea().width()));
        QCOMPARE(window.height(), qMin(700, availableArea().height()));
    }

    void longStatusTextsDoNotWidenTheWindow()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.handleStepInfo(QStringLiteral("在 123456789 个文件中找到了 98765432 个重复的文件组，").repeated(8));
        QApplication::processEvents();
        const QSize minimum = window.minimumSizeHint().expandedTo(window.minimumSize());
        QVERIFY2(minimum.width() <= 760 && minimum.height() <= 480,
                 qPrintable(QStringLiteral("%1 x %2").arg(minimum.width()).arg(minimum.height())));
    }

    void fittedWindowLiesWhollyOnItsArea_data()
    {
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("expected");
        const QSize form(969, 700);
        QTest::newRow("room enough") << form << QRect(0, 0, 1920, 1080) << QMargins() << QRect(475, 190, 969, 700);
        QTest::newRow("room enough, framed")
            << form << QRect(0, 0, 1920, 1080) << QMargins(1, 30, 1, 1) << QRect(475, 204, 969, 700);
        QTest::newRow("too small a screen") << form << QRect(0, 0, 800, 500) << QMargins() << QRect(0, 0, 800, 500);
        QTest::newRow("too small a screen, framed")
            << form << QRect(0, 0, 800, 500) << QMargins(1, 30, 1, 1) << QRect(1, 30, 798, 469);
        // 1920 x 1080 at a scale of 1.5 is 1280 x 720, less a 40-pixel taskbar.
        QTest::newRow("scaled by 1.5, a taskbar below")
            << form << QRect(0, 0, 1280, 680) << QMargins(4, 37, 4, 4) << QRect(155, 37, 969, 639);
        QTest::newRow("large margins")
            << form << QRect(0, 0, 1366, 768) << QMargins(60, 120, 60, 60) << QRect(198, 120, 969, 588);
        QTest::newRow("a second screen to the right, a panel on top")
            << form << QRect(1920, 40, 800, 560) << QMargins() << QRect(1920, 40, 800, 560);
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
        QVERIFY(qAbs((framed.left() - available.left()) - (available.right() - framed.right())) <= 1);
        QVERIFY(qAbs((framed.top() - available.top()) - (available.bottom() - framed.bottom())) <= 1);
        QCOMPARE(WindowGeometry::frameMargins(framed, fitted), frame);
    }

    // The frame is known only once the window is shown; it then lies within
    // the screen, its edges and title bar included.
    void shownWindowLiesWithItsFrameOnTheScreen()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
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
            earlier.setGeometry(area.x() + 20, area.y() + 30, area.width() / 2, area.height() / 2);
            file.setValue(QStringLiteral("Window/Geometry"), QString::fromLatin1(earlier.saveGeometry().toBase64()));
        }
        const QByteArray section = iniSection(TestSupport::readAll(kCfgFile), "Window");
        QVERIFY(section.contains("Geometry="));

        {
            MainWindow window;
            QCOMPARE(window.width(), qMin(969, area.width()));
            QCOMPARE(window.height(), qMin(700, area.height()));
            QVERIFY(searchInWindow(window));
            QVERIFY(window.close());
        }
        const QByteArray after = TestSupport::readAll(kCfgFile);
        QCOMPARE(iniSection(after, "Window"), section);
        QCOMPARE(after.count("[Window]"), 1);
    }

    void settingsFileThatIsNoFileGetsNoGeometry()
    {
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
    QTemporaryDir m_config;
};

KELVANE_TEST_MAIN(QApplication, TestDesktopHabits)
#include "tst_desktophabits.moc"
