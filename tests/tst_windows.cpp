// What only Windows shows: names in every script through the walk, long
// paths, file attributes, the recycle bin, the file manager, and the digest
// cache on Windows' own digests. Run under Wine on the build machine, with
// the ANSI code page of Chinese Windows (936).
#include <deque>
#include <memory>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <shlwapi.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "actions/ActionReport.h"
#include "actions/FileOperation.h"
#include "actions/ResultExport.h"
#include "engine/CFileInfo.h"
#include "engine/cache/DigestCache.h"
#include "engine/cache/DigestKey.h"
#include "engine/FindWorker.h"
#include "engine/sys/SettleWindow.h"
#include "engine/sys/WinPath.h"
#include "results/ResultTree.h"
#include "shell/CCfg.h"
#include "shell/MainWindow.h"
#include "GuiSupport.h"
#include "TestSupport.h"

namespace {
using TestSupport::pattern;

const QString kCacheFile = QStringLiteral("kelvane-digests.db");

const wchar_t* wide(const QString& text)
{
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

// Every file access of the test goes through the system's own calls in the
// extended form, so that a path of any length is reached whatever Qt does.
QString extended(const QString& path)
{
    return WinPath::forSystem(path);
}

bool makeFolder(const QString& path)
{
    const QString parent = QFileInfo(path).path();
    if (parent != path && GetFileAttributesW(wide(extended(parent))) == INVALID_FILE_ATTRIBUTES && !makeFolder(parent))
        return false;
    return CreateDirectoryW(wide(extended(path)), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool makeFile(const QString& path, const QByteArray& bytes)
{
    if (!makeFolder(QFileInfo(path).path()))
        return false;
    const HANDLE file = CreateFileW(wide(extended(path)), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.constData(), static_cast<DWORD>(bytes.size()), &written, nullptr)
        && written == static_cast<DWORD>(bytes.size());
    CloseHandle(file);
    return ok;
}

QByteArray readAll(const QString& path)
{
    const HANDLE file = CreateFileW(wide(extended(path)), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return QByteArray();
    QByteArray bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, static_cast<int>(got));
    CloseHandle(file);
    return bytes;
}

bool exists(const QString& path)
{
    return GetFileAttributesW(wide(extended(path))) != INVALID_FILE_ATTRIBUTES;
}

bool addAttributes(const QString& path, DWORD attributes)
{
    const DWORD now = GetFileAttributesW(wide(extended(path)));
    return now != INVALID_FILE_ATTRIBUTES && SetFileAttributesW(wide(extended(path)), now | attributes)
        && (GetFileAttributesW(wide(extended(path))) & attributes) == attributes;
}

FILETIME writeTimeOf(const QString& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data {};
    if (!GetFileAttributesExW(wide(extended(path)), GetFileExInfoStandard, &data))
        return FILETIME {};
    return data.ftLastWriteTime;
}

bool setWriteTime(const QString& path, const FILETIME& time)
{
    const HANDLE file = CreateFileW(wide(extended(path)), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
    return ok;
}

QString summary(int files, int groups, int reported)
{
    return QStringLiteral("完成查找。在 %1 个文件中找到了 %2 个重复的文件组, 总共有 %3 个文件。")
        .arg(files)
        .arg(groups)
        .arg(reported);
}

int cacheRows()
{
    if (!QFileInfo::exists(kCacheFile))
        return 0;
    SQLite::Database db(kCacheFile.toUtf8().constData(), SQLite::OPEN_READONLY);
    return db.execAndGet("SELECT count(*) FROM digest").getInt();
}

// The MD5 and, where kept, the SHA-256 of bytes, in hexadecimal, as one text.
QByteArray digestsOf(const QByteArray& bytes, bool bSha256)
{
    const QByteArray md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
    return bSha256 ? md5 + ' ' + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() : md5;
}

// Every entry of the cache, as digestsOf writes it.
QSet<QByteArray> cachedDigests()
{
    QSet<QByteArray> entries;
    if (!QFileInfo::exists(kCacheFile))
        return entries;
    SQLite::Database db(kCacheFile.toUtf8().constData(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db, "SELECT hex(md5), hex(sha256) FROM digest");
    while (query.executeStep()) {
        const QByteArray md5 = QByteArray(query.getColumn(0).getText()).toLower();
        const QByteArray sha256 = QByteArray(query.getColumn(1).getText()).toLower();
        entries.insert(sha256.isEmpty() ? md5 : md5 + ' ' + sha256);
    }
    return entries;
}

// Gives the file's present state the digests of other bytes in the cache: a
// stale entry, as a write that moved no time would leave.
bool vouchFor(const QString& path, const QByteArray& bytes)
{
    const HANDLE file = CreateFileW(wide(extended(path)), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DigestKey key;
    const bool keyed = DigestKey::ofOpenFile(reinterpret_cast<qintptr>(file), &key);
    CloseHandle(file);
    return keyed && TestSupport::storeDigests(kCacheFile, key, bytes);
}

// The names of what the recycle bin holds, as the shell shows them.
QStringList recycleBinNames()
{
    QStringList names;
    IShellFolder* desktop = nullptr;
    if (FAILED(SHGetDesktopFolder(&desktop)))
        return names;
    LPITEMIDLIST binId = nullptr;
    IShellFolder* bin = nullptr;
    if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, CSIDL_BITBUCKET, &binId))
        && SUCCEEDED(desktop->BindToObject(binId, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&bin)))) {
        IEnumIDList* items = nullptr;
        if (bin->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN, &items) == S_OK) {
            LPITEMIDLIST item = nullptr;
            while (items->Next(1, &item, nullptr) == S_OK) {
                STRRET name {};
                wchar_t* text = nullptr;
                if (SUCCEEDED(bin->GetDisplayNameOf(item, SHGDN_INFOLDER, &name))
                    && SUCCEEDED(StrRetToStrW(&name, item, &text))) {
                    names << QString::fromWCharArray(text);
                    CoTaskMemFree(text);
                }
                CoTaskMemFree(item);
            }
            items->Release();
        }
        bin->Release();
    }
    CoTaskMemFree(binId);
    desktop->Release();
    return names;
}

// Writes a shell shortcut to the target, as Explorer makes one.
bool makeShortcut(const QString& path, const QString& target)
{
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        return false;
    IPersistFile* file = nullptr;
    const bool saved = SUCCEEDED(link->SetPath(wide(QDir::toNativeSeparators(target))))
        && SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))
        && SUCCEEDED(file->Save(wide(QDir::toNativeSeparators(path)), TRUE));
    if (file)
        file->Release();
    link->Release();
    return saved;
}

// What a search reported: its groups, each as the paths of its files.
struct Found
{
    QStringList steps;
    QList<QStringList> groups;
};

// The window, filled by a search that runs on this thread through the slots
// a search on the worker thread feeds. The worker owns the records, so it
// is declared before the window whose items point to them.
struct Window
{
    std::unique_ptr<FindWorker> worker;
    std::deque<CFileInfo> records;
    MainWindow window;
    QStringList steps;

    void search(const QStringList& folders)
    {
        CCfg cfg;
        cfg.lstFindPath = folders;
        QVERIFY(cfg.save(QString()));
        worker.reset(new FindWorker);
        GuiSupport::feedWindow(*worker, window);
        QObject::connect(worker.get(), &FindWorker::stepInfo, [this](const QString& text) { steps << text; });
        worker->doWork();
    }

    QTreeWidget* tree() const { return window.results()->tree(); }

    QList<QStringList> groups() const
    {
        QList<QStringList> found;
        for (int g = 0; g < tree()->topLevelItemCount(); ++g) {
            QStringList paths;
            const QTreeWidgetItem* group = tree()->topLevelItem(g);
            for (int i = 0; i < group->childCount(); ++i)
                paths << filePathOf(*ResultTree::fileInfoOf(group->child(i)));
            found << paths;
        }
        return found;
    }

    QTreeWidgetItem* itemOf(const QString& path) const
    {
        for (QTreeWidgetItemIterator it(tree()); *it; ++it) {
            const CFileInfo* info = ResultTree::fileInfoOf(*it);
            if (info && filePathOf(*info) == path)
                return *it;
        }
        return nullptr;
    }

    ActionReport act(FileAction action, const QStringList& checked, const QString& target = QString())
    {
        for (const QString& path : checked) {
            if (QTreeWidgetItem* item = itemOf(path))
                item->setCheckState(0, Qt::Checked);
        }
        return MainWindow::processCheckedFiles(*window.results(), action, target);
    }

    QTreeWidgetItem* addFile(const QString& folder, const QString& name)
    {
        if (tree()->topLevelItemCount() == 0)
            window.handleFindGroup(QStringLiteral("组"));
        CFileInfo info;
        info.FilePath = folder;
        info.FileName = name;
        records.push_back(info);
        window.handleFindItem(&records.back());
        QTreeWidgetItem* group = tree()->topLevelItem(0);
        return group->child(group->childCount() - 1);
    }
};

QList<FileOutcome> outcomesOf(const ActionReport& report)
{
    QList<FileOutcome> outcomes;
    for (const FileFailure& failure : report.failures)
        outcomes << failure.outcome;
    return outcomes;
}

// A folder whose path runs past the 260 characters a plain Win32 call takes.
QString longFolder(const QString& base, const QString& leaf)
{
    QString path = base;
    for (int i = 0; path.size() < 300; ++i)
        path += QStringLiteral("/很长的文件夹名称之%1_abcdefghijklmnopqrstuvwxyz").arg(i);
    return path + QLatin1Char('/') + leaf;
}
}

class TestWindows : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;

    QString path(const QString& relative) const { return m_dir->path() + QLatin1Char('/') + relative; }

private slots:
    void initTestCase()
    {
        QCOMPARE(GetACP(), 936u);
        QVERIFY(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Every file counts as settled once written: the cache takes files at once.
        SettleWindow::setWindowForTests(0);
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(kCacheFile + QLatin1String(suffix));
    }

    void cleanup()
    {
        SettleWindow::resetForTests();
        m_dir.reset();
    }

    // ---- names in every script, through the walk ----

    void listedFoldersWithNamesInAnyScriptFindTheirGroups_data()
    {
        QTest::addColumn<QStringList>("folders");

        // Code page 936 has no emoji, nor the kana of a Japanese name.
        QTest::newRow("Chinese") << QStringList {QStringLiteral("照片"), QStringLiteral("文档")};
        QTest::newRow("an emoji outside the BMP") << QStringList {QStringLiteral("照片 😀"), QStringLiteral("旅行🌏")};
        QTest::newRow("Japanese") << QStringList {QStringLiteral("写真フォルダ"), QStringLiteral("ドキュメント")};
    }

    void listedFoldersWithNamesInAnyScriptFindTheirGroups()
    {
        QFETCH(QStringList, folders);
        const QString first = path(folders.at(0));
        const QString second = path(folders.at(1));
        QVERIFY(makeFile(first + QStringLiteral("/海边.jpg"), pattern(3000, 1)));
        QVERIFY(makeFile(second + QStringLiteral("/副本 😀.jpg"), pattern(3000, 1)));
        QVERIFY(makeFile(first + QStringLiteral("/子目录/笔记.txt"), pattern(9000, 2)));
        QVERIFY(makeFile(second + QStringLiteral("/笔记.txt"), pattern(9000, 2)));
        QVERIFY(makeFile(second + QStringLiteral("/独一.txt"), pattern(9000, 3)));

        Window w;
        w.search({first, second});

        QCOMPARE(w.steps.last(), summary(5, 2, 4));
        const QList<QStringList> expected {
            {first + QStringLiteral("/海边.jpg"), second + QStringLiteral("/副本 😀.jpg")},
            {first + QStringLiteral("/子目录/笔记.txt"), second + QStringLiteral("/笔记.txt")}};
        QList<QStringList> groups = w.groups();
        std::sort(groups.begin(), groups.end());
        QList<QStringList> sorted = expected;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(groups, sorted);
        // Acted on too: the name reaches the system as it is.
        const QString copy = second + QStringLiteral("/副本 😀.jpg");
        const ActionReport report = w.act(FileAction::Delete, {copy});
        QCOMPARE(report.iDone, 1);
        QVERIFY(!exists(copy));
    }

    // ---- the content pass's running digests ----

    void filesPartingInTheirLastBlockStayApartWithTheCache_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("partAt");
        QTest::addColumn<bool>("sha256");
        // Equal up to the last block's start: they part there, where the
        // running digests are copied for the cache. Small ones gather their
        // bytes for a batch, and only their MD5 goes into the cache; large
        // ones carry running digests of both kinds all along.
        QTest::newRow("5 KB, after byte 4,096") << 5000 << 4500 << false;
        QTest::newRow("9 MiB, in the last block") << 9 * 1024 * 1024 << 9 * 1024 * 1024 - 100 << true;
    }

    void filesPartingInTheirLastBlockStayApartWithTheCache()
    {
        QFETCH(int, size);
        QFETCH(int, partAt);
        QFETCH(bool, sha256);
        QByteArray bytes = pattern(size, 4);
        QVERIFY(makeFile(path(QStringLiteral("a/x.bin")), bytes));
        const QByteArray first = bytes;
        bytes[partAt] = static_cast<char>(bytes.at(partAt) ^ 0x5a);
        QVERIFY(makeFile(path(QStringLiteral("b/x.bin")), bytes));

        for (int round = 0; round < 2; ++round) {
            Window w;
            w.search({m_dir->path()});
            QCOMPARE(w.steps.last(), summary(2, 0, 0));
            QCOMPARE(w.tree()->topLevelItemCount(), 0);
        }
        // The first search digested both to their ends, and the cache took both.
        QCOMPARE(cachedDigests(), (QSet<QByteArray> {digestsOf(first, sha256), digestsOf(bytes, sha256)}));
    }

    void digestsMatchKnownDigests_data()
    {
        QTest::addColumn<int>("size");
        for (int size : {1, 55, 64, 65, 4096, 4097, 100000, 9 * 1024 * 1024})
            QTest::newRow(QByteArray::number(size).constData()) << size;
    }

    // Found twins carry the MD5 of their whole content, and the cache the
    // MD5 and SHA-256 of it, whichever way they were digested.
    void digestsMatchKnownDigests()
    {
        QFETCH(int, size);
        const QByteArray bytes = pattern(size, 5);
        QVERIFY(makeFile(path(QStringLiteral("a/x.bin")), bytes));
        QVERIFY(makeFile(path(QStringLiteral("b/x.bin")), bytes));
        Window w;
        w.search({m_dir->path()});
        QCOMPARE(w.tree()->topLevelItemCount(), 1);
        const CFileInfo* info = ResultTree::fileInfoOf(w.tree()->topLevelItem(0)->child(0));
        QVERIFY(info);
        QCOMPARE(info->FullMD5, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
        // A file within one block is never cached.
        const QSet<QByteArray> cached = cachedDigests();
        if (size > 4096)
            QCOMPARE(cached, QSet<QByteArray> {digestsOf(bytes, true)});
        else
            QCOMPARE(cached, QSet<QByteArray>());
    }

    // ---- paths longer than 260 characters ----

    void longPathIsFoundAndActedOn_data()
    {
        QTest::addColumn<int>("action");
        QTest::newRow("move") << static_cast<int>(FileAction::Move);
        QTest::newRow("copy") << static_cast<int>(FileAction::Copy);
        QTest::newRow("delete") << static_cast<int>(FileAction::Delete);
    }

    void longPathIsFoundAndActedOn()
    {
        QFETCH(int, action);
        const QString deep = longFolder(path(QStringLiteral("深")), QStringLiteral("长路径文件.dat"));
        const QString shallow = path(QStringLiteral("浅/长路径文件.dat"));
        const QString target = QFileInfo(longFolder(path(QStringLiteral("目标")), QStringLiteral("x"))).path();
        QVERIFY(deep.size() > 300);
        QVERIFY(makeFile(deep, pattern(6000, 6)));
        QVERIFY(makeFile(shallow, pattern(6000, 6)));
        QVERIFY(makeFolder(target));

        Window w;
        w.search({m_dir->path()});
        QCOMPARE(w.steps.last(), summary(2, 1, 2));
        QCOMPARE(w.groups(), (QList<QStringList> {{shallow, deep}}));

        const ActionReport report = w.act(static_cast<FileAction>(action), {deep}, target);
        QCOMPARE(outcomesOf(report), QList<FileOutcome>());
        QCOMPARE(report.iDone, 1);
        const QString moved = target + QStringLiteral("/长路径文件.dat");
        QCOMPARE(exists(deep), static_cast<FileAction>(action) == FileAction::Copy);
        QCOMPARE(exists(moved), static_cast<FileAction>(action) != FileAction::Delete);
        if (exists(moved))
            QCOMPARE(readAll(moved), pattern(6000, 6));
    }

    // ---- removals the digest cache vouched for ----

    void removalOfAFileWhoseKeptCopyChangedIsRefused()
    {
        const QByteArray original = pattern(20000, 7);
        const QString removed = path(QStringLiteral("a/x.bin"));
        const QString kept = path(QStringLiteral("k/x.bin"));
        QVERIFY(makeFile(removed, original));
        QVERIFY(makeFile(kept, original));
        {
            Window first;
            first.search({m_dir->path()});
        }
        QCOMPARE(cacheRows(), 2);
        // The kept copy changes; the cache still holds the old bytes' digests for it.
        const QByteArray other = pattern(20000, 8);
        QVERIFY(makeFile(kept, other));
        QVERIFY(vouchFor(kept, original));

        Window w;
        w.search({m_dir->path()});
        QCOMPARE(w.groups(), (QList<QStringList> {{removed, kept}}));
        const ActionReport report = w.act(FileAction::Delete, {removed});
        QCOMPARE(report.iDone, 0);
        QCOMPARE(outcomesOf(report), QList<FileOutcome> {FileOutcome::ContentDiffers});
        QCOMPARE(outcomeReason(report.failures.at(0).outcome), QStringLiteral("内容与保留的副本不同"));
        QCOMPARE(readAll(removed), original);
        QCOMPARE(readAll(kept), other);
    }

    // ---- a move onto another drive ----

    void moveToAnotherDriveKeepsTheModificationTime()
    {
        // The test script maps a drive letter to a folder on another file system.
        const QString drive = qEnvironmentVariable("KELVANE_TEST_SECOND_DRIVE");
        if (drive.isEmpty())
            QSKIP("No second drive is configured (KELVANE_TEST_SECOND_DRIVE)");
        QTemporaryDir targetDir(drive + QStringLiteral("/kelvane-XXXXXX"));
        QVERIFY2(targetDir.isValid(), qPrintable(targetDir.errorString()));
        const QString source = path(QStringLiteral("源/照片.jpg"));
        QVERIFY(makeFile(source, pattern(70000, 9)));
        QVERIFY(makeFile(path(QStringLiteral("副本/照片.jpg")), pattern(70000, 9)));
        // 2001-02-03 04:05:06.7891234 UTC, to the tick.
        const FILETIME time {0x8a5f5c52u, 0x01c08d9bu};
        QVERIFY(setWriteTime(source, time));

        Window w;
        w.search({m_dir->path()});
        QCOMPARE(w.tree()->topLevelItemCount(), 1);
        const ActionReport report = w.act(FileAction::Move, {source}, targetDir.path());
        QCOMPARE(outcomesOf(report), QList<FileOutcome>());
        const QString moved = targetDir.path() + QStringLiteral("/照片.jpg");
        QVERIFY(!exists(source));
        QCOMPARE(readAll(moved), pattern(70000, 9));
        const FILETIME after = writeTimeOf(moved);
        QCOMPARE(after.dwHighDateTime, time.dwHighDateTime);
        QCOMPARE(after.dwLowDateTime, time.dwLowDateTime);
    }

    // ---- attributes ----

    void deleteOfAReadOnlyFileIsRefused()
    {
        const QString locked = path(QStringLiteral("a/只读.txt"));
        const QString other = path(QStringLiteral("b/只读.txt"));
        QVERIFY(makeFile(locked, pattern(3000, 10)));
        QVERIFY(makeFile(other, pattern(3000, 10)));
        QVERIFY(addAttributes(locked, FILE_ATTRIBUTE_READONLY));
        // The temporary folder goes only once nothing in it is read-only.
        const auto writable = qScopeGuard([&locked] { SetFileAttributesW(wide(extended(locked)), FILE_ATTRIBUTE_NORMAL); });

        Window w;
        w.search({m_dir->path()});
        const ActionReport report = w.act(FileAction::Delete, {locked, other});
        QCOMPARE(report.iDone, 1);
        QCOMPARE(outcomesOf(report), QList<FileOutcome> {FileOutcome::ReadOnly});
        QCOMPARE(outcomeReason(report.failures.at(0).outcome), QStringLiteral("文件只读"));
        QVERIFY(exists(locked));
        QVERIFY(!exists(other));
        QCOMPARE(w.itemOf(locked)->checkState(0), Qt::Checked);
    }

    void hiddenFilesAndFoldersAreLeftOut()
    {
        const QByteArray bytes = pattern(3000, 11);
        for (const char* name : {"a.txt", "b.txt", "隐藏.txt", "藏/c.txt"})
            QVERIFY(makeFile(path(QString::fromUtf8(name)), bytes));
        if (!addAttributes(path(QStringLiteral("隐藏.txt")), FILE_ATTRIBUTE_HIDDEN)
            || !addAttributes(path(QStringLiteral("藏")), FILE_ATTRIBUTE_HIDDEN))
            QSKIP("This file system keeps no hidden attribute");

        Window w;
        w.search({m_dir->path()});
        QCOMPARE(w.steps.last(), summary(2, 1, 2));
        QCOMPARE(w.groups(), (QList<QStringList> {{path(QStringLiteral("a.txt")), path(QStringLiteral("b.txt"))}}));
    }

    // A shell shortcut is a file of the shell: the walk records its own bytes,
    // never those of the file it points to.
    void shortcutsAreOrdinaryFiles()
    {
        const QString target = path(QStringLiteral("目标.bin"));
        QVERIFY(makeFile(target, pattern(8000, 12)));
        QVERIFY(makeFile(path(QStringLiteral("副本.bin")), pattern(8000, 12)));
        QVERIFY(makeShortcut(path(QStringLiteral("快捷方式.lnk")), target));
        const QByteArray shortcut = readAll(path(QStringLiteral("快捷方式.lnk")));
        QVERIFY(!shortcut.isEmpty());
        QVERIFY(shortcut.size() != 8000);
        QVERIFY(makeFile(path(QStringLiteral("另一个.lnk")), shortcut));

        Window w;
        w.search({m_dir->path()});
        QCOMPARE(w.steps.last(), summary(4, 2, 4));
        QList<QStringList> groups = w.groups();
        std::sort(groups.begin(), groups.end());
        QCOMPARE(groups, (QList<QStringList> {{path(QStringLiteral("副本.bin")), target},
                                              {path(QStringLiteral("另一个.lnk")), path(QStringLiteral("快捷方式.lnk"))}}));
        const CFileInfo* info = ResultTree::fileInfoOf(w.itemOf(path(QStringLiteral("快捷方式.lnk"))));
        QCOMPARE(info->FileSize, static_cast<qint64>(shortcut.size()));
        // Deleting it deletes the shortcut, never its target.
        const ActionReport report = w.act(FileAction::Delete, {path(QStringLiteral("快捷方式.lnk"))});
        QCOMPARE(report.iDone, 1);
        QVERIFY(!exists(path(QStringLiteral("快捷方式.lnk"))));
        QCOMPARE(readAll(target), pattern(8000, 12));
    }

    // ---- the recycle bin ----

    void trashTakesTheFileIntoTheRecycleBin()
    {
        const QString name = QStringLiteral("回收 %1.txt").arg(QDateTime::currentMSecsSinceEpoch());
        const QString trashed = path(QStringLiteral("a/") + name);
        QVERIFY(makeFile(trashed, pattern(3000, 13)));
        QVERIFY(makeFile(path(QStringLiteral("b/") + name), pattern(3000, 13)));
        QVERIFY(!recycleBinNames().contains(name));

        Window w;
        w.search({m_dir->path()});
        const ActionReport report = w.act(FileAction::Trash, {trashed});
        QCOMPARE(outcomesOf(report), QList<FileOutcome>());
        QCOMPARE(report.iDone, 1);
        QVERIFY(!exists(trashed));
        QVERIFY2(recycleBinNames().contains(name), qPrintable(recycleBinNames().join(QLatin1Char('|'))));
    }

    // ---- the file manager ----

    void fileManagerGetsThePathAsArguments_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("words");
        const QString native = QStringLiteral("D:\\my files\\照片 😀\\a b.txt");
        QTest::newRow("打开文件") << QStringLiteral("tbExplorerFile") << QStringList {native};
        QTest::newRow("打开文件目录") << QStringLiteral("tbFileLocation") << QStringList {QStringLiteral("/select,"), native};
    }

    void fileManagerGetsThePathAsArguments()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, words);
        const QString log = path(QStringLiteral("explorer.log"));
        qputenv("KELVANE_EXPLORER_LOG", QDir::toNativeSeparators(log).toUtf8());
        Window w;
        QTreeWidgetItem* item = w.addFile(QStringLiteral("D:/my files/照片 😀"), QStringLiteral("a b.txt"));
        w.tree()->setCurrentItem(item);
        auto* tool = w.window.findChild<QToolButton*>(button);
        QVERIFY(tool);
        tool->click();

        // The stand-in has ended: the program waits for the file manager.
        const QList<QByteArray> lines = QFile(log).exists() ? readAll(log).split('\n') : QList<QByteArray>();
        QCOMPARE(lines.size(), 2);
        QStringList got;
        for (const QByteArray& word : lines.at(1).split('\0')) {
            if (!word.isEmpty())
                got << QString::fromUtf8(word);
        }
        QCOMPARE(got, words);
        // The path with spaces reaches it quoted, as one word, without the long-path prefix.
        const QString line = QString::fromUtf8(lines.at(0));
        QVERIFY2(line.endsWith(QLatin1Char('"') + words.last() + QLatin1Char('"')), qPrintable(line));
        QVERIFY(!line.contains(QStringLiteral("\\\\?\\")));

        // Nothing selected: nothing is opened.
        QFile::remove(log);
        w.tree()->clearSelection();
        tool->click();
        QVERIFY(!QFile::exists(log));
    }

    // ---- the settings file and the export ----

    void settingsKeepChineseFoldersAndTheExportIsUtf8()
    {
        CCfg saved;
        saved.lstFindPath = QStringList {QStringLiteral("D:/照片"), QStringLiteral("E:/旅行 😀")};
        QVERIFY(saved.save(QString()));
        CCfg loaded;
        loaded.load(QString());
        QCOMPARE(loaded.lstFindPath, saved.lstFindPath);

        Window w;
        w.addFile(QStringLiteral("D:/照片"), QStringLiteral("海边 😀.jpg"));
        const QString file = path(QStringLiteral("导出 列表.txt"));
        QCOMPARE(ResultExport::write(file, w.tree(), -1), ExportFile::Outcome::Written);
        const QByteArray bytes = readAll(file);
        QVERIFY(bytes.contains(QStringLiteral("D:/照片\t海边 😀.jpg\t").toUtf8()));
        QVERIFY(bytes.startsWith(QStringLiteral("文件路径\t").toUtf8()));
        QVERIFY(!bytes.contains(QStringLiteral("\\\\?\\").toUtf8()));
    }
};

// Runs the tests inside a fresh temporary working directory, since the
// program reads and writes ./kelvane.cfg, ./kelvane.db and its cache there.
int main(int argc, char** argv)
{
    // Wine hands no variable starting with QT_ to a Windows program, so the
    // test program sets its own: offscreen, and QtTest's lines on stdout for
    // ctest rather than on the debugger's channel.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_FORCE_STDERR_LOGGING", "1");
    return TestSupport::runInTemporaryDir<QApplication, TestWindows>(argc, argv);
}

#include "tst_windows.moc"
