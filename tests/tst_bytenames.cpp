#include <algorithm>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include "actions/Desktop.h"
#include "actions/FileOperation.h"
#include "actions/KeptCopy.h"
#include "actions/ResultExport.h"
#include "engine/CFileCache.h"
#include "engine/CFileInfo.h"
#include "results/ResultTree.h"
#include "engine/scan/NameText.h"
#include "GuiSupport.h"
#include "TestSupport.h"

#include <glib.h>

using GuiSupport::openFolderBytes;
using GuiSupport::recordOfBytes;
using GuiSupport::StubDesktop;
using TestSupport::pattern;

Q_DECLARE_METATYPE(FileAction)
Q_DECLARE_METATYPE(FileOutcome)

// Files whose names are bytes that are not UTF-8, as archives from other
// systems leave them: the texts shown for them are decoded and two of them
// may read alike, so every action must reach its file by the record's bytes.
// The records are made here as a search makes them.
namespace {
// The child run that opens files with no default program at hand.
const char* const kNoDefaultProgram = "KELVANE_TEST_NO_DEFAULT_PROGRAM";

// A folder deep enough that its path is longer than the system takes at once.
QByteArray longFolder()
{
    QByteArray path = "deep";
    for (int i = 0; i < 40; ++i)
        path += '/' + QByteArray(118, char('a' + i % 26)) + (i == 20 ? "\xd5\xd5\xc6\xac" : "");
    return path;
}

// The folder the path names, made a name at a time, parents included.
int makeFolders(const QByteArray& path)
{
    int folder = ::open(path.startsWith('/') ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || folder < 0)
            continue;
        if (::mkdirat(folder, part.constData(), 0755) != 0 && errno != EEXIST) {
            ::close(folder);
            return -1;
        }
        const int next = ::openat(folder, part.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = next;
    }
    return folder;
}

QByteArray folderOf(const QByteArray& path)
{
    return path.left(path.lastIndexOf('/'));
}

QByteArray nameOf(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

bool makeFileBytes(const QByteArray& path, const QByteArray& bytes)
{
    const int folder = makeFolders(folderOf(path));
    const int file = folder < 0 ? -1
                                : ::openat(folder, nameOf(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool written = file >= 0 && ::write(file, bytes.constData(), bytes.size()) == bytes.size();
    if (file >= 0)
        ::close(file);
    if (folder >= 0)
        ::close(folder);
    return written;
}

bool makeLinkBytes(const QByteArray& path, const QByteArray& target)
{
    const int folder = makeFolders(folderOf(path));
    const bool made = folder >= 0 && ::symlinkat(target.constData(), folder, nameOf(path).constData()) == 0;
    if (folder >= 0)
        ::close(folder);
    return made;
}

// The file's bytes; a null array when there is no file.
QByteArray readBytes(const QByteArray& path)
{
    const int folder = openFolderBytes(folderOf(path));
    const int file = folder < 0 ? -1 : ::openat(folder, nameOf(path).constData(), O_RDONLY | O_CLOEXEC);
    if (folder >= 0)
        ::close(folder);
    if (file < 0)
        return QByteArray();
    QByteArray bytes("");
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(file, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<int>(count));
    ::close(file);
    return bytes;
}

// The names in the folder, as the system gives them, sorted.
QList<QByteArray> entriesOf(const QByteArray& path)
{
    QList<QByteArray> names;
    const int folder = openFolderBytes(path);
    DIR* dir = folder < 0 ? nullptr : ::fdopendir(folder);
    if (!dir) {
        if (folder >= 0)
            ::close(folder);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
            names << QByteArray(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

QByteArray fromUri(const QByteArray& uri)
{
    gchar* path = g_filename_from_uri(uri.constData(), nullptr, nullptr);
    const QByteArray bytes(path);
    g_free(path);
    return bytes;
}

// The original path a trash info file records, its escapes undone.
QByteArray trashedFrom(const QByteArray& info)
{
    for (const QByteArray& line : info.split('\n')) {
        if (line.startsWith("Path=")) {
            gchar* path = g_uri_unescape_string(line.mid(5).constData(), nullptr);
            const QByteArray bytes(path);
            g_free(path);
            return bytes;
        }
    }
    return QByteArray();
}

// Each kind of name, with a look-alike: another name in the same folder that
// shows the very same text.
struct ByteName
{
    const char* label;
    QByteArray folder;
    QByteArray name;
    QByteArray lookAlike;
};

QVector<ByteName> byteNames()
{
    return {
        // 照片/文件.txt from Chinese Windows, beside the same name in UTF-8.
        {"GBK", "\xd5\xd5\xc6\xac", "\xce\xc4\xbc\xfe.txt", "\xe6\x96\x87\xe4\xbb\xb6.txt"},
        // Latin-1, beside a UTF-8 name that holds the replacement character itself.
        {"Latin-1", "latin", "caf\xe9.txt", "caf\xef\xbf\xbd.txt"},
        {"two invalid bytes", "same", "a\xff.txt", "a\xfe.txt"},
        {"invalid byte at the end", "end", "end\xe4", "end\xe5"},
        {"path longer than the system takes", longFolder(), "long\xe9", "long\xe8"},
    };
}

void addNameColumns()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("lookAlike");
}
}

class TestByteNames : public QObject
{
    Q_OBJECT

    StubDesktop m_desktop;
    std::unique_ptr<QTemporaryDir> m_dir;

    QByteArray root() const { return QFile::encodeName(m_dir->path()); }
    QByteArray at(const QByteArray& relative) const { return root() + '/' + relative; }

    static bool noDefaultProgram() { return qEnvironmentVariableIsSet(kNoDefaultProgram); }

    // The record a search by size and content gives the file, which must be
    // grouped with its twin; the export of their group must be UTF-8.
    static CFileInfo foundBySearch(const QString& folder, const QByteArray& path, const QByteArray& twin)
    {
        CFileCache cache;
        cache.initDatabase();
        CCfg cfg;
        cfg.bFileTypeIsSame = false;
        cfg.lstFindPath = QStringList {folder};
        cache.runFind(cfg);
        for (const CFileGroup::Group* group : cache.resultGroups().groups()) {
            QList<QByteArray> paths;
            for (const CFileInfo* info : *group)
                paths << info->pathBytes();
            if (!paths.contains(path))
                continue;
            if (!paths.contains(twin) || paths.size() != 2)
                return CFileInfo();
            QTreeWidget tree;
            auto* groupItem = new QTreeWidgetItem(&tree);
            for (CFileInfo* info : *group)
                ResultTree::addFileItem(info, groupItem);
            const QByteArray exported = ResultExport::text(&tree, -1);
            if (!NameText::isValidUtf8(exported.constData(), exported.size()))
                return CFileInfo();
            return *group->at(paths.indexOf(path));
        }
        return CFileInfo();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_desktop.install(noDefaultProgram() ? StubDesktop::DefaultProgram::Absent
                                                     : StubDesktop::DefaultProgram::Present));
    }

    void init()
    {
        // Under the private home: the trash is then the home's, on the same file system.
        m_dir.reset(new QTemporaryDir(m_desktop.filePath(QStringLiteral("case-XXXXXX"))));
        QVERIFY(m_dir->isValid());
        QVERIFY(m_desktop.reset());
    }

    void cleanup()
    {
        GuiSupport::emptyFolderBytes(root());
        m_dir.reset();
    }

    void actionsReachTheRecordsOwnFile_data()
    {
        addNameColumns();
        QTest::addColumn<FileAction>("action");
        QTest::addColumn<FileOutcome>("outcome");

        const QPair<const char*, FileAction> actions[] = {{"move", FileAction::Move},
                                                          {"copy", FileAction::Copy},
                                                          {"delete", FileAction::Delete},
                                                          {"trash", FileAction::Trash}};
        for (const ByteName& name : byteNames()) {
            for (const auto& action : actions) {
                // The trash takes a path, and none longer than the system takes.
                const bool tooLong = name.folder.size() > PATH_MAX;
                const FileOutcome outcome = action.second == FileAction::Trash && tooLong ? FileOutcome::TrashFailed
                                                                                          : FileOutcome::Done;
                QTest::newRow(QByteArray(name.label) + ", " + action.first)
                    << name.folder << name.name << name.lookAlike << action.second << outcome;
            }
        }
    }

    void actionsReachTheRecordsOwnFile()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, lookAlike);
        QFETCH(FileAction, action);
        QFETCH(FileOutcome, outcome);

        const QByteArray source = at(folder + '/' + name);
        const QByteArray twin = at(folder + '/' + lookAlike);
        const QByteArray bytes = pattern(2000, 1);
        // The look-alike holds the same bytes: only its name tells it apart.
        QVERIFY(makeFileBytes(source, bytes));
        QVERIFY(makeFileBytes(twin, bytes));
        // The record as the search makes it, and as the scan would make it again.
        const CFileInfo record = foundBySearch(m_dir->path(), source, twin);
        QVERIFY(record.Stamp.isValid());
        QVERIFY(record.nameIsNotUtf8());
        QCOMPARE(record.FileName, recordOfBytes(twin).FileName);
        QCOMPARE(record.pathBytes(), source);
        QCOMPARE(record.FilePath, recordOfBytes(source).FilePath);
        QVERIFY(record.Stamp.sameState(recordOfBytes(source).Stamp));
        const QString target = m_dir->filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(target));

        QCOMPARE(applyFileAction(action, record, target), outcome);

        const bool stays = action == FileAction::Copy || outcome != FileOutcome::Done;
        QCOMPARE(readBytes(source), stays ? bytes : QByteArray());
        QCOMPARE(readBytes(twin), bytes);
        QList<QByteArray> left {lookAlike};
        if (stays)
            left << name;
        std::sort(left.begin(), left.end());
        QCOMPARE(entriesOf(at(folder)), left);
        const bool placed = outcome == FileOutcome::Done && (action == FileAction::Move || action == FileAction::Copy);
        QCOMPARE(entriesOf(QFile::encodeName(target)), placed ? QList<QByteArray> {name} : QList<QByteArray>());
        if (placed)
            QCOMPARE(readBytes(QFile::encodeName(target) + '/' + name), bytes);
        const QByteArray trash = QFile::encodeName(m_desktop.filePath(QStringLiteral("data/Trash")));
        const bool trashed = action == FileAction::Trash && outcome == FileOutcome::Done;
        QCOMPARE(entriesOf(trash + "/files"), trashed ? QList<QByteArray> {name} : QList<QByteArray>());
        if (trashed) {
            // Restored from the trash, it would come back to its own path.
            QCOMPARE(readBytes(trash + "/files/" + name), bytes);
            QCOMPARE(trashedFrom(readBytes(trash + "/info/" + name + ".trashinfo")), source);
        }
    }

    void replacedFileIsLeftAlone_data()
    {
        addNameColumns();
        for (const ByteName& name : byteNames())
            QTest::newRow(name.label) << name.folder << name.name << name.lookAlike;
    }

    // The record's name now leads to another file of the same size: the
    // search never compared it, so no action may take it.
    void replacedFileIsLeftAlone()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, lookAlike);

        const QByteArray source = at(folder + '/' + name);
        const QByteArray twin = at(folder + '/' + lookAlike);
        QVERIFY(makeFileBytes(source, pattern(2000, 1)));
        QVERIFY(makeFileBytes(twin, pattern(2000, 2)));
        const CFileInfo record = recordOfBytes(source);
        QVERIFY(record.Stamp.isValid());
        // The look-alike takes the name's place.
        const int listing = openFolderBytes(at(folder));
        QVERIFY(listing >= 0);
        QCOMPARE(::renameat(listing, lookAlike.constData(), listing, name.constData()), 0);
        ::close(listing);
        const QString target = m_dir->filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(target));

        QCOMPARE(stateSinceSearch(record), FileOutcome::ChangedSinceSearch);
        for (const FileAction action : {FileAction::Move, FileAction::Copy, FileAction::Delete, FileAction::Trash})
            QCOMPARE(applyFileAction(action, record, target), FileOutcome::ChangedSinceSearch);
        QCOMPARE(readBytes(source), pattern(2000, 2));
        QCOMPARE(entriesOf(QFile::encodeName(target)), QList<QByteArray>());

        // Gone altogether, it is missing.
        QVERIFY(makeFileBytes(twin, pattern(2000, 1)));
        const CFileInfo twinRecord = recordOfBytes(twin);
        const int again = openFolderBytes(at(folder));
        QCOMPARE(::unlinkat(again, lookAlike.constData(), 0), 0);
        ::close(again);
        QCOMPARE(stateSinceSearch(twinRecord), FileOutcome::Missing);
        QCOMPARE(readBytes(source), pattern(2000, 2));
    }

    void keptCopyGoesByBytes_data()
    {
        QTest::addColumn<QByteArray>("keptLink");
        QTest::addColumn<FileOutcome>("outcome");

        // The kept row and the removed one show alike, and are two files.
        QTest::newRow("kept look-alike file") << QByteArray() << FileOutcome::Done;
        // A kept link leading to the very file being removed keeps nothing.
        QTest::newRow("kept link to the removed file") << QByteArray("a\xff.txt") << FileOutcome::NoKeptCopy;
        // A kept link leading to the look-alike keeps a copy.
        QTest::newRow("kept link to the look-alike") << QByteArray("a\xfe.txt") << FileOutcome::Done;
    }

    void keptCopyGoesByBytes()
    {
        QFETCH(QByteArray, keptLink);
        QFETCH(FileOutcome, outcome);

        const QByteArray removed = at("same/a\xff.txt");
        const QByteArray lookAlike = at("same/a\xfe.txt");
        const QByteArray keptLinkPath = at("same/kept\xe9");
        const QByteArray bytes = pattern(1500, 1);
        QVERIFY(makeFileBytes(removed, bytes));
        QVERIFY(makeFileBytes(lookAlike, bytes));
        if (!keptLink.isEmpty())
            QVERIFY(makeLinkBytes(keptLinkPath, keptLink));
        const CFileInfo removedRecord = recordOfBytes(removed);
        const CFileInfo keptRecord = recordOfBytes(keptLink.isEmpty() ? lookAlike : keptLinkPath);
        QVERIFY(removedRecord.Stamp.isValid());
        QVERIFY(keptRecord.Stamp.isValid());
        QCOMPARE(keptRecord.Stamp.link, !keptLink.isEmpty());

        QCOMPARE(applyGroupAction(FileAction::Delete, {&removedRecord}, {&keptRecord}, QString()),
                 QVector<FileOutcome> {outcome});
        QCOMPARE(readBytes(removed), outcome == FileOutcome::Done ? QByteArray() : bytes);
        QCOMPARE(readBytes(lookAlike), bytes);
    }

    // A relative link moved elsewhere is given its target from the root,
    // named by the bytes of its folder.
    void movedLinkLeadsToTheSameFile()
    {
        const QByteArray file = at("\xd5\xd5\xc6\xac/\xce\xc4\xbc\xfe.txt");
        const QByteArray link = at("\xd5\xd5\xc6\xac/link\xe9");
        QVERIFY(makeFileBytes(file, pattern(1000, 1)));
        QVERIFY(makeLinkBytes(link, "\xce\xc4\xbc\xfe.txt"));
        const CFileInfo record = recordOfBytes(link);
        QVERIFY(record.Stamp.link);
        const QString target = m_dir->filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(target));

        QCOMPARE(applyFileAction(FileAction::Move, record, target), FileOutcome::Done);
        const QByteArray moved = QFile::encodeName(target) + "/link\xe9";
        struct stat movedStatus {};
        struct stat fileStatus {};
        QCOMPARE(::lstat(moved.constData(), &movedStatus), 0);
        QVERIFY(S_ISLNK(movedStatus.st_mode));
        QCOMPARE(::stat(moved.constData(), &movedStatus), 0);
        QCOMPARE(::stat(file.constData(), &fileStatus), 0);
        QCOMPARE(movedStatus.st_ino, fileStatus.st_ino);
        QCOMPARE(entriesOf(at("\xd5\xd5\xc6\xac")), QList<QByteArray> {"\xce\xc4\xbc\xfe.txt"});
    }

    void openerGetsTheExactBytes_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("folder");

        const struct
        {
            const char* label;
            QByteArray path;
        } names[] = {
            {"GBK", "\xd5\xd5\xc6\xac/\xce\xc4\xbc\xfe.txt"},
            {"Latin-1, invalid byte at the end", "latin/caf\xe9"},
            {"backslash and an escaped slash", "odd\\ %2F/a\\b%2F%25c.txt"},
        };
        for (const auto& name : names) {
            QTest::newRow(QByteArray("open file, ") + name.label) << name.path << false;
            QTest::newRow(QByteArray("open folder, ") + name.label) << name.path << true;
        }
    }

    // Opened through GIO, the default program gets the file's path back from
    // the URI, byte for byte; with none at hand, xdg-open gets the URI.
    void openerGetsTheExactBytes()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, folder);

        const QByteArray file = at(path);
        QVERIFY(makeFileBytes(file, "x"));
        const CFileInfo record = recordOfBytes(file);
        QVERIFY(record.Stamp.isValid());
        // No bus: the folder is opened for show-in-folder.
        if (folder)
            Desktop::showInFolder(record);
        else
            Desktop::openFile(record);
        const QByteArray opened = folder ? folderOf(file) : file;

        const QByteArray log = m_desktop.takeOpenerLog();
        if (!noDefaultProgram()) {
            QCOMPARE(log, StubDesktop::openerCall(opened));
            return;
        }
        const QByteArray prefix = StubDesktop::fallbackCall(QByteArray()).chopped(1);
        QVERIFY2(log.startsWith(prefix) && log.endsWith('\0') && log.count('\0') == 1, log.constData());
        const QByteArray uri = log.mid(prefix.size()).chopped(1);
        QVERIFY2(uri.startsWith("file:///"), uri.constData());
        // Nothing in the URI is left for xdg-open to read its own way.
        for (const char c : uri)
            QVERIFY2(c > ' ' && c < 127 && c != '\\', uri.constData());
        QCOMPARE(fromUri(uri), opened);
    }

    void fallbackOpenerGetsTheSameUri()
    {
        if (noDefaultProgram())
            QSKIP("run by the parent");
        QByteArray output;
        QVERIFY2(TestSupport::passesInChild(kNoDefaultProgram, QStringLiteral("openerGetsTheExactBytes"), &output),
                 output.constData());
    }
};

KELVANE_TEST_MAIN(QApplication, TestByteNames)
#include "tst_bytenames.moc"
