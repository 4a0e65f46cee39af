#include "engine/cache/DigestFile.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

namespace {
// Network file systems, on which the shared memory of SQLite's log does not
// reach the other computers that open the file.
bool networkFileSystem(quint64 type)
{
    switch (type & 0xFFFFFFFFu) {
    case 0x6969:      // NFS
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x517B:      // SMB
        return true;
    default:
        return false;
    }
}

// The user's own, and nobody else may write it: another user who could
// write the file could also write which files are equal.
bool ours(const struct stat& status)
{
    return S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_uid == geteuid()
        && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

enum class Journals { Ours, NotOurs, Unreadable };

// Whether each journal file SQLite would open beside the cache is missing or
// ours; a link there disqualifies, whatever it leads to.
Journals journalFiles(const QString& strFile)
{
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        struct stat status {};
        if (lstat(QFile::encodeName(strFile + QLatin1String(suffix)).constData(), &status) != 0) {
            if (errno == ENOENT)
                continue;
            return Journals::Unreadable;
        }
        if (!ours(status))
            return Journals::NotOurs;
    }
    return Journals::Ours;
}
}

DigestFile::Claim DigestFile::claim(const QString& strFile, Identity* pIdentity, bool* pOnNetworkShare,
                                    QByteArray* pHeader)
{
    const QByteArray name = QFile::encodeName(strFile);
    // Before the file is created: a journal file planted ahead of it would be replayed into it.
    switch (journalFiles(strFile)) {
    case Journals::Ours:
        break;
    case Journals::NotOurs:
        return Claim::NotOwnFile;
    case Journals::Unreadable:
        return Claim::Failed;
    }
    // Created private to the user, and SQLite gives its journal files the same mode.
    Claim outcome = Claim::Created;
    int fd = open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        outcome = Claim::Existing;
        // Non-blocking, so that a pipe of that name cannot hold the open.
        fd = open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return errno == ELOOP ? Claim::NotOwnFile : Claim::Failed;
    }
    if (fd < 0)
        return Claim::Failed;
    struct stat status {};
    struct statfs fileSystem {};
    bool read = fstat(fd, &status) == 0 && fstatfs(fd, &fileSystem) == 0;
    pHeader->clear();
    if (read && ours(status) && status.st_size > 0) {
        char bytes[HeaderBytes];
        const ssize_t got = pread(fd, bytes, sizeof bytes, 0);
        read = got >= 0;
        if (read)
            *pHeader = QByteArray(bytes, static_cast<int>(got));
    }
    // Closed before SQLite opens the file: closing any descriptor of a file
    // drops every lock this process holds on it.
    close(fd);
    if (!read)
        return Claim::Failed;
    if (!ours(status))
        return Claim::NotOwnFile;
    pIdentity->device = static_cast<quint64>(status.st_dev);
    pIdentity->index = static_cast<quint64>(status.st_ino);
    *pOnNetworkShare = networkFileSystem(static_cast<quint64>(fileSystem.f_type));
    return outcome;
}

bool DigestFile::stillOwn(const QString& strFile, const Identity& identity)
{
    struct stat status {};
    return lstat(QFile::encodeName(strFile).constData(), &status) == 0 && ours(status)
        && static_cast<quint64>(status.st_dev) == identity.device
        && static_cast<quint64>(status.st_ino) == identity.index && journalFiles(strFile) == Journals::Ours;
}

bool DigestFile::freeSpace(const QString& strFile, Space* pSpace)
{
    struct statvfs fileSystem {};
    if (statvfs(QFile::encodeName(QFileInfo(strFile).absolutePath()).constData(), &fileSystem) != 0)
        return false;
    pSpace->available = static_cast<quint64>(fileSystem.f_bavail) * fileSystem.f_frsize;
    pSpace->total = static_cast<quint64>(fileSystem.f_blocks) * fileSystem.f_frsize;
    return true;
}

bool DigestFile::replace(const QString& strFrom, const QString& strTo)
{
    return std::rename(QFile::encodeName(strFrom).constData(), QFile::encodeName(strTo).constData()) == 0;
}

QByteArray DigestFile::sqliteName(const QString& strFile)
{
    // SQLite hands the bytes to open() unchanged.
    return QFile::encodeName(strFile);
}
