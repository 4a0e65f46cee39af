#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#endif

#include "engine/cache/DigestCache.h"
#include "engine/cache/DigestKey.h"
#include "engine/sys/SettleWindow.h"

// Small fixture helpers shared by the tests.
namespace TestSupport {

// The public MD5 collision pair: two contents of 128 bytes, a whole number of
// MD5 blocks, with different bytes and one MD5, which a common tail keeps.
inline QByteArray md5CollisionA()
{
    return QByteArray::fromHex(
        "d131dd02c5e6eec4693d9a0698aff95c2fcab58712467eab4004583eb8fb7f8955ad340609f4b30283e488832571415a"
        "085125e8f7cdc99fd91dbdf280373c5bd8823e3156348f5bae6dacd436c919c6dd53e2b487da03fd02396306d248cda0"
        "e99f33420f577ee8ce54b67080a80d1ec69821bcb6a8839396f9652b6ff72a70");
}
inline QByteArray md5CollisionB()
{
    return QByteArray::fromHex(
        "d131dd02c5e6eec4693d9a0698aff95c2fcab50712467eab4004583eb8fb7f8955ad340609f4b30283e4888325f1415a"
        "085125e8f7cdc99fd91dbd7280373c5bd8823e3156348f5bae6dacd436c919c6dd53e23487da03fd02396306d248cda0"
        "e99f33420f577ee8ce54b67080280d1ec69821bcb6a8839396f965ab6ff72a70");
}
// The MD5 both have.
inline QString md5OfCollision()
{
    return QStringLiteral("79054025255fb1a26e4bc422aef54eb4");
}

// Runs one test function of this test program again, in a child process
// that has the variable set to 1; true when it passed. Its output, both
// channels, goes to pOutput. A child that hangs is ended after the bound.
inline bool passesInChild(const char* pVariable, const QString& strFunction, QByteArray* pOutput,
                          int iBoundMs = 300000)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(pVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {strFunction});
    const bool finished = child.waitForFinished(iBoundMs);
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    *pOutput = child.readAll();
    return finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

inline bool makeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

#ifdef Q_OS_WIN
// In TestSupport_win.cpp, which keeps <windows.h> and its macros (far, near,
// small) away from the tests.
bool makeHardLink(const QString& existing, const QString& newName);
// Sets the file's modification time to the 100 ns step, past what QDateTime keeps.
bool setWriteTime(const QString& path, qint64 iSec, qint32 iNsec);
#else
// A second name for an existing file; both name the same bytes.
inline bool makeHardLink(const QString& existing, const QString& newName)
{
    return ::link(QFile::encodeName(existing).constData(), QFile::encodeName(newName).constData()) == 0;
}
#endif

// Whether Windows keeps no file of this name: it refuses " * : < > ? \ |
// and control characters in names.
inline bool forbiddenOnWindows(const QString& name)
{
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || QStringLiteral("\"*:<>?\\|").contains(c))
            return true;
    }
    return false;
}

// Why a case built on symbolic links is left out on Windows.
constexpr const char* kNeedsSymlinks =
    "needs symbolic links: Wine makes none, Windows only with a privilege, and QFile::link makes a shortcut there";

inline bool setMTime(const QString& path, const QDateTime& time)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    return file.setFileTime(time, QFileDevice::FileModificationTime);
}

#ifdef Q_OS_LINUX
// Whether the file's first page is in memory. Asked through mincore, since
// a read that must not wait would still start reading the page in.
inline bool inPageCache(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    void* mapped = ::mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED)
        return false;
    unsigned char resident = 0;
    const bool cached = ::mincore(mapped, 1, &resident) == 0 && (resident & 1);
    ::munmap(mapped, 1);
    return cached;
}

// Writes the file out and lets its pages go, so that the next read waits
// for the disk; a file system kept in memory (tmpfs) keeps them anyway.
inline bool dropFromPageCache(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::fdatasync(fd);
    const bool dropped = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return dropped && !inPageCache(path);
}
#endif

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A deterministic byte pattern, so twins are easy to make and to tell apart.
inline QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2166136261u ^ static_cast<quint32>(seed);
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

inline QString md5(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The settle window of the tests: the kernel's default writeback window and
// a second, whatever this machine's own setting is.
constexpr qint64 kSettleSeconds = 36;

// Every file written so far counts as settled, and none changed later: the
// settle clock stops the window after the change of a file written last.
inline void settleFilesWrittenSoFar(const QString& folder)
{
    const QString probe = folder + QStringLiteral("/.settle");
#ifdef Q_OS_WIN
    // The change time as the cache's key reads it, from the file's handle.
    DigestKey status;
    QFile opened(probe);
    if (!makeFile(probe, "x") || !opened.open(QIODevice::ReadOnly)
        || !DigestKey::readOpenFile(static_cast<DigestKey::Handle>(_get_osfhandle(opened.handle())), &status))
        QFAIL("The probe of the file system's clock could not be written");
    opened.close();
    const qint64 changeSec = status.ctimeSec;
    const qint64 changeNsec = status.ctimeNsec;
#else
    struct stat status {};
    if (!makeFile(probe, "x") || ::stat(QFile::encodeName(probe).constData(), &status) != 0)
        QFAIL("The probe of the file system's clock could not be written");
    const qint64 changeSec = status.st_ctim.tv_sec;
    const qint64 changeNsec = status.st_ctim.tv_nsec;
#endif
    QFile::remove(probe);
    SettleWindow::setWindowForTests(kSettleSeconds);
    SettleWindow::stopClockForTests(changeSec + kSettleSeconds, changeNsec);
}

// The status text a finished search ends with.
inline QString summary(int files, int groups, int reported)
{
    return QStringLiteral("完成查找。在 %1 个文件中找到了 %2 个重复的文件组, 总共有 %3 个文件。")
        .arg(files)
        .arg(groups)
        .arg(reported);
}

// Runs the test object inside a fresh temporary working directory, since the
// program reads and writes ./kelvane.cfg and ./kelvane.db there.
// Puts the MD5 and SHA-256 of the bytes into the digest cache under the key:
// an entry that vouches for those bytes, whatever the keyed file now holds.
inline bool storeDigests(const QString& cacheFile, const DigestKey& key, const QByteArray& bytes)
{
    const QByteArray md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
    const QByteArray sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    DigestCache cache(cacheFile);
    cache.store(key, reinterpret_cast<const unsigned char*>(md5.constData()),
                reinterpret_cast<const unsigned char*>(sha256.constData()));
    cache.finish();
    return cache.isUsable();
}

template<typename App, typename Test>
int runInTemporaryDir(int argc, char** argv)
{
    App app(argc, argv);
    QTemporaryDir workDir;
    if (!workDir.isValid() || !QDir::setCurrent(workDir.path()))
        return 1;
    Test test;
    const int result = QTest::qExec(&test, argc, argv);
    QDir::setCurrent(QDir::tempPath());
    return result;
}

}

#define KELVANE_TEST_MAIN(App, TestObject)                                                      \
    int main(int argc, char** argv)                                                               \
    {                                                                                             \
        return TestSupport::runInTemporaryDir<App, TestObject>(argc, argv);                       \
    }
