#pragma once

#include <functional>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <deque>
#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QAction>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidgetItemIterator>

#include "engine/CFileInfo.h"
#include "engine/scan/FileIdentity.h"
#include "engine/FindWorker.h"
#include "results/ResultTree.h"
#include "shell/MainWindow.h"

#ifdef Q_OS_LINUX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "engine/scan/NameText.h"
#endif

// Answers the modal dialogs a slot opens, so no test waits on a person.
// Each dialog that appears is recorded (title and text) and then handled:
// message boxes get the next queued answer (OK when none is queued), file
// dialogs get the next queued path (cancelled when none is queued).
class ModalWatcher : public QObject
{
public:
    struct Seen
    {
        QString title;
        QString text;
        QString kind;
    };

    ModalWatcher()
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, &ModalWatcher::poll);
        m_timer.start();
    }

    void answer(QMessageBox::StandardButton button) { m_buttons << button; }
    void choosePath(const QString& path) { m_paths << path; }

    QList<Seen> seen;

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == m_last)
            return;
        m_last = modal;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen.append({box->windowTitle(), box->text(), QStringLiteral("message")});
            const QMessageBox::StandardButton button =
                m_buttons.isEmpty() ? QMessageBox::Ok : m_buttons.takeFirst();
            QAbstractButton* target = box->button(button);
            if (!target)
                target = box->button(QMessageBox::Ok);
            if (target)
                target->click();
            else
                box->reject();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            seen.append({dialog->windowTitle(), QString(), QStringLiteral("file")});
            if (m_paths.isEmpty()) {
                dialog->reject();
            } else {
                const QString path = m_paths.takeFirst();
                dialog->selectFile(path);
                if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    edit->setText(path);
                // accept() is protected in QFileDialog; call it through the public base.
                static_cast<QDialog*>(dialog)->accept();
            }
        } else if (auto* other = qobject_cast<QDialog*>(modal)) {
            seen.append({other->windowTitle(), QString(), QStringLiteral("dialog")});
            other->reject();
        }
    }

    QTimer m_timer;
    QPointer<QWidget> m_last;
    QList<QMessageBox::StandardButton> m_buttons;
    QStringList m_paths;
};

// The save chooser asks before it takes the name of an existing file, and it
// asks from inside the ModalWatcher's answer, where that watcher's timer cannot
// fire again. This second timer confirms the replacement.
class ReplaceConfirmer : public QObject
{
public:
    ReplaceConfirmer()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !qobject_cast<QFileDialog*>(box->parentWidget()) || !box->button(QMessageBox::Yes))
                return;
            ++confirmed;
            box->button(QMessageBox::Yes)->click();
        });
        m_timer.start(5);
    }

    int confirmed = 0;

private:
    QTimer m_timer;
};

// Check states written one letter per item keep expectations readable: U, P, C.
namespace TreeStates {

inline QChar letter(Qt::CheckState state)
{
    return state == Qt::Checked ? QLatin1Char('C') : state == Qt::PartiallyChecked ? QLatin1Char('P')
                                                                                  : QLatin1Char('U');
}

inline QString fileStates(const QTreeWidgetItem* group)
{
    QString states;
    for (int i = 0; i < group->childCount(); ++i)
        states += letter(group->child(i)->checkState(0));
    return states;
}

// Clicks each file's box as the user would, one after the other.
inline void clickFiles(QTreeWidgetItem* group, const QString& states)
{
    for (int i = 0; i < states.size(); ++i)
        group->child(i)->setCheckState(0, states[i] == QLatin1Char('C') ? Qt::Checked : Qt::Unchecked);
}

}

// A result tree filled through the window's slots, as a search fills it.
// Whatever owns the records is declared first, so it outlives the items.
struct ResultWindow
{
    std::unique_ptr<FindWorker> worker;
    std::deque<CFileInfo> records;
    MainWindow window;
    QTreeWidget* tree = window.findChild<QTreeWidget*>(QStringLiteral("twDupFile"));

    // Rows reach the tree in batches: the tree is looked at through its owner,
    // which puts in every row that has arrived.
    QTreeWidgetItem* addGroup(const QString& caption)
    {
        window.handleFindGroup(caption);
        QTreeWidget* rows = window.results()->tree();
        return rows->topLevelItem(rows->topLevelItemCount() - 1);
    }

    QTreeWidgetItem* addFile(const CFileInfo& info)
    {
        records.push_back(info);
        window.handleFindItem(&records.back());
        QTreeWidget* rows = window.results()->tree();
        QTreeWidgetItem* group = rows->topLevelItem(rows->topLevelItemCount() - 1);
        return group ? group->child(group->childCount() - 1) : nullptr;
    }

    QAction* menuAction(const char* button, const QString& text) const
    {
        auto* tool = window.findChild<QToolButton*>(QLatin1String(button));
        if (!tool || !tool->menu())
            return nullptr;
        for (QAction* action : tool->menu()->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }

    bool trigger(const char* button, const QString& text)
    {
        QAction* action = menuAction(button, text);
        if (action)
            action->trigger();
        return action != nullptr;
    }

    static QString pathOf(const CFileInfo* info)
    {
        return info->FilePath + QLatin1Char('/') + info->FileName;
    }

    // The file paths still in the tree, in tree order.
    QStringList paths() const
    {
        QStringList list;
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            if (const CFileInfo* info = ResultTree::fileInfoOf(*it))
                list << pathOf(info);
        }
        return list;
    }

    QTreeWidgetItem* itemOf(const QString& path) const
    {
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            const CFileInfo* info = ResultTree::fileInfoOf(*it);
            if (info && pathOf(info) == path)
                return *it;
        }
        return nullptr;
    }
};

namespace GuiSupport {

// What a search would have recorded for the file as it is now.
inline CFileInfo recordOf(const QString& path)
{
    const QFileInfo file(path);
    CFileInfo info;
    info.FilePath = file.absolutePath();
    info.FileName = file.fileName();
    info.FileSize = file.size();
    info.FileType = file.suffix();
    info.CreationTime = CFileInfo::timeText(file.birthTime());
    info.LastAccessTime = CFileInfo::timeText(file.lastRead());
    info.LastWriteTime = CFileInfo::timeText(file.lastModified());
    FileIdentity::statEntry(path, &info.Stamp);
    return info;
}

#ifdef Q_OS_LINUX
// The folder the path names, opened a name at a time so that a path of any
// length is reached; -1 when it cannot be.
inline int openFolderBytes(const QByteArray& path)
{
    if (path.isEmpty())
        return -1;
    int folder = ::open(path.startsWith('/') ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || folder < 0)
            continue;
        const int next = ::openat(folder, part.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = next;
    }
    return folder;
}

// Removes what the folder holds, a level at a time through handles: names
// that are not UTF-8 and trees too deep for one path are beyond QDir.
inline void emptyFolderAt(int folder)
{
    DIR* dir = ::fdopendir(::dup(folder));
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat status {};
        if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
            const int inner = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0) {
                emptyFolderAt(inner);
                ::close(inner);
            }
            ::unlinkat(folder, name.constData(), AT_REMOVEDIR);
        } else {
            ::unlinkat(folder, name.constData(), 0);
        }
    }
    ::closedir(dir);
}

inline void emptyFolderBytes(const QByteArray& path)
{
    const int folder = openFolderBytes(path);
    if (folder >= 0) {
        emptyFolderAt(folder);
        ::close(folder);
    }
}

// What a search would record for the file whose path is given as bytes, of
// any length: the texts decoded as the search shows them, the bytes kept
// where the texts are not the name itself, and the stamp as the scan fills it.
inline CFileInfo recordOfBytes(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    const QByteArray folderBytes = path.left(slash);
    const QByteArray name = path.mid(slash + 1);
    CFileInfo info;
    info.FilePath = NameText::decode(folderBytes);
    info.FileName = NameText::decode(name);
    if (NameText::needsFallback(path))
        info.PathBytes = path;
    const int dot = info.FileName.lastIndexOf(QLatin1Char('.'));
    info.FileType = dot > 0 ? info.FileName.mid(dot + 1) : QString();
    const int folder = openFolderBytes(folderBytes);
    struct stat entry {};
    struct stat file {};
    struct stat listing {};
    if (folder >= 0 && ::fstatat(folder, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0
        && ::fstatat(folder, name.constData(), &file, 0) == 0 && S_ISREG(file.st_mode)
        && ::fstat(folder, &listing) == 0) {
        info.FileSize = static_cast<qint64>(file.st_size);
        info.Stamp.size = info.FileSize;
        info.Stamp.mtimeSec = static_cast<qint64>(file.st_mtim.tv_sec);
        info.Stamp.mtimeNsec = static_cast<qint32>(file.st_mtim.tv_nsec);
        info.Stamp.device = static_cast<quint64>(file.st_dev);
        info.Stamp.index = static_cast<quint64>(file.st_ino);
        info.Stamp.link = S_ISLNK(entry.st_mode);
        info.Stamp.folderDevice = static_cast<quint64>(listing.st_dev);
        info.Stamp.folderIndex = static_cast<quint64>(listing.st_ino);
        info.LastWriteTime = CFileInfo::timeText(qint64(file.st_mtim.tv_sec) * 1000 + file.st_mtim.tv_nsec / 1000000);
    }
    if (folder >= 0)
        ::close(folder);
    return info;
}
#endif

// A private home, so the trash of the tests stays apart from the user's and
// on the same file system as their files, and a desktop of stand-ins that
// only log what they are handed: a default program, the one GIO finds for
// every file and folder, and an xdg-open on PATH for when GIO finds none.
// Each call is logged as the stand-in's name, its argument count, then each
// argument ended by a NUL, so a newline inside an argument cannot pass as two.
// GIO sees only the stub's folders and no session bus, so no test reaches a
// real program; install() fails when GLib has already read other folders,
// as it reads them once per process.
class StubDesktop
{
public:
    enum class DefaultProgram { Present, Absent };

    StubDesktop() = default;
    StubDesktop(const StubDesktop&) = delete;
    StubDesktop& operator=(const StubDesktop&) = delete;
#ifdef Q_OS_LINUX
    // The trash may hold names QTemporaryDir cannot remove.
    ~StubDesktop()
    {
        if (m_home.isValid())
            emptyFolderBytes(QFile::encodeName(m_home.path()));
    }
#endif

    bool install(DefaultProgram program = DefaultProgram::Present)
    {
        if (!m_home.isValid())
            return false;
#ifdef Q_OS_WIN
        // Windows opens files through explorer.exe and keeps its recycle bin
        // apart from the home and data folders: the private home serves as
        // the place of the cases' files only.
        Q_UNUSED(program);
        return true;
#else
        const QByteArray data = QFile::encodeName(filePath(QStringLiteral("data")));
        const QByteArray share = QFile::encodeName(filePath(QStringLiteral("share")));
        const QByteArray config = QFile::encodeName(filePath(QStringLiteral("config")));
        const QByteArray systemConfig = QFile::encodeName(filePath(QStringLiteral("xdg")));
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_DATA_HOME", data);
        qputenv("XDG_DATA_DIRS", share);
        qputenv("XDG_CONFIG_HOME", config);
        qputenv("XDG_CONFIG_DIRS", systemConfig);
        // A test that wants a bus starts its own.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(filePath(QStringLiteral("no-bus"))));
        const QString bin = filePath(QStringLiteral("bin"));
        const QString applications = filePath(QStringLiteral("share/applications"));
        // Qt makes the Trash folder but not the data folder it lives in.
        for (const QString& folder : {QStringLiteral("data"), QStringLiteral("config"), QStringLiteral("xdg")}) {
            if (!QDir().mkpath(filePath(folder)))
                return false;
        }
        if (!QDir().mkpath(bin) || !QDir().mkpath(applications))
            return false;
#ifdef Q_OS_LINUX
        if (QByteArray(g_get_user_data_dir()) != data || QByteArray(g_get_user_config_dir()) != config
            || QByteArray(g_get_home_dir()) != QFile::encodeName(m_home.path())
            || !onlyFolder(g_get_system_data_dirs(), share) || !onlyFolder(g_get_system_config_dirs(), systemConfig)) {
            qWarning("GLib read the desktop's folders before the stand-ins were in place");
            return false;
        }
#endif

        m_openerLog = filePath(QStringLiteral("opener.log"));
        // Each call is gathered first and then appended with one write, so a
        // reader never sees half a call.
        const QByteArray script = "#!/bin/sh\npart=$(mktemp)\n{ printf '%s\\n%s\\n' \"${0##*/}\" \"$#\"; for a in \"$@\"; do printf '%s' \"$a\"; printf '\\0'; done; } > \"$part\"\ncat \"$part\" >> '"
            + QFile::encodeName(m_openerLog) + "'\nrm -f \"$part\"\n";
        for (const char* name : {"xdg-open", "default-program"}) {
            const QString stub = bin + QLatin1Char('/') + QLatin1String(name);
            if (!writeFile(stub, script)
                || !QFile::setPermissions(stub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
                return false;
        }
        qputenv("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));
        if (program == DefaultProgram::Absent)
            return true;

        // The program for every file URI, and, should GIO look by type, for
        // each type it can tell without the system's type database.
        const QByteArray types = "x-scheme-handler/file;inode/directory;text/plain;application/octet-stream;"
                                 "application/x-zerosize;";
        const QByteArray entry = "[Desktop Entry]\nType=Application\nName=Stand-in\nExec=\""
            + QFile::encodeName(bin) + "/default-program\" %u\nMimeType=" + types + '\n';
        QByteArray defaults = "[Default Applications]\n";
        for (const QByteArray& type : types.split(';')) {
            if (!type.isEmpty())
                defaults += type + "=kelvane-stand-in.desktop\n";
        }
        return writeFile(applications + QStringLiteral("/kelvane-stand-in.desktop"), entry)
            && writeFile(applications + QStringLiteral("/mimeapps.list"), defaults)
            && writeFile(filePath(QStringLiteral("config/mimeapps.list")), defaults);
#endif
    }

    // Empties the trash and the opener's log between cases.
    bool reset()
    {
#ifdef Q_OS_WIN
        // Wine makes the recycle bin's folders once per process: only what they hold goes.
        bool emptied = true;
        for (const QString& folder : {trashFolder(), trashFolder() + QStringLiteral("/../info")}) {
            QDir dir(folder);
            for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
                emptied = (entry.isDir() ? QDir(entry.filePath()).removeRecursively() : QFile::remove(entry.filePath())) && emptied;
        }
        return emptied;
#else
        QFile::remove(m_openerLog);
#ifdef Q_OS_LINUX
        emptyFolderBytes(QFile::encodeName(filePath(QStringLiteral("data/Trash"))));
#endif
        return QDir(filePath(QStringLiteral("data/Trash"))).removeRecursively();
#endif
    }

    QString path() const { return m_home.path(); }
    QString filePath(const QString& relative) const { return m_home.filePath(relative); }
#ifdef Q_OS_WIN
    // Under Wine the recycle bin is the desktop trash of the Linux side, in
    // the data folder the test run gives (tests/CMakeLists.txt); without
    // it, a folder that nothing fills, so that trash cases fail.
    QString trashFolder() const
    {
        const QString bin = qEnvironmentVariable("KELVANE_RECYCLE_BIN");
        return bin.isEmpty() ? filePath(QStringLiteral("no-recycle-bin/files")) : bin;
    }
#else
    QString trashFolder() const { return filePath(QStringLiteral("data/Trash/files")); }
#endif
    QString trashed(const QString& name) const { return trashFolder() + QLatin1Char('/') + name; }

    // The opener's calls since the last look. The program does not wait for
    // the opener, so neither can the look: it waits until the log has been
    // still for a moment, or long enough that a call would have shown up.
    QByteArray takeOpenerLog()
    {
        QByteArray bytes;
        QElapsedTimer waited;
        waited.start();
        qint64 stillSince = 0;
        while (waited.elapsed() < 2000) {
            QTest::qWait(20);
            const QByteArray now = readLog();
            if (now != bytes) {
                bytes = now;
                stillSince = waited.elapsed();
            } else if (waited.elapsed() - stillSince >= (bytes.isEmpty() ? 500 : 100)) {
                break;
            }
        }
        QFile::remove(m_openerLog);
        return bytes;
    }

    // The default program's call for a file or folder, as the log shows it:
    // GIO hands a local file over by its path.
    static QByteArray openerCall(const QString& path) { return openerCall(QFile::encodeName(path)); }
    static QByteArray openerCall(const QByteArray& path) { return "default-program\n1\n" + path + '\0'; }
    // xdg-open's call, as the log shows it.
    static QByteArray fallbackCall(const QByteArray& argument) { return "xdg-open\n1\n" + argument + '\0'; }

private:
    static bool writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

#ifdef Q_OS_LINUX
    static bool onlyFolder(const gchar* const* folders, const QByteArray& folder)
    {
        return folders && folders[0] && QByteArray(folders[0]) == folder && !folders[1];
    }
#endif

    QByteArray readLog() const
    {
        QFile log(m_openerLog);
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    QTemporaryDir m_home;
    QString m_openerLog;
};

// Feeds the window from a worker whose search runs on this thread, through
// the slots a search on the worker thread feeds.
inline void feedWindow(FindWorker& worker, MainWindow& window)
{
    QObject::connect(&worker, &FindWorker::resultInit, &window, &MainWindow::handleFindInit);
    QObject::connect(&worker, &FindWorker::resultGroup, &window, &MainWindow::handleFindGroup);
    QObject::connect(&worker, &FindWorker::resultItem, &window, &MainWindow::handleFindItem);
    QObject::connect(&worker, &FindWorker::resultFini, &window, &MainWindow::handleFindFini);
}

}
