#include "engine/CFileHash.h"

#include <cstring>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QHash>

#include "engine/CFileInfo.h"

namespace {
QString fullPath(const CFileInfo* pInfo)
{
    return pInfo->FilePath + QLatin1Char('/') + pInfo->FileName;
}

// Reads up to `size` bytes at `offset`; -1 on a read error.
qint64 readAt(QFile& file, qint64 offset, char* buffer, qint64 size)
{
    if (file.pos() != offset && !file.seek(offset))
        return -1;
    qint64 total = 0;
    while (total < size) {
        const qint64 got = file.read(buffer + total, size - total);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

// Files whose bytes agreed up to `offset`; `md5` holds the digest of those
// bytes when the class has been followed from the start.
struct Candidates
{
    std::vector<int> members;
    qint64 offset = 0;
    std::unique_ptr<QCryptographicHash> md5;
};

// Comparisons run on several threads; each keeps its two block buffers.
QByteArray& blockBuffer(int which)
{
    thread_local QByteArray buffers[2];
    QByteArray& buffer = buffers[which];
    if (buffer.size() < CFileHash::MaxBlockSize)
        buffer.resize(CFileHash::MaxBlockSize);
    return buffer;
}

QByteArray wholeFileMd5(QFile& file, QByteArray& buffer)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    qint64 offset = 0;
    for (;;) {
        const qint64 got = readAt(file, offset, buffer.data(), buffer.size());
        if (got < 0)
            return QByteArray();
        if (got == 0)
            return md5.result().toHex();
        md5.addData(buffer.constData(), static_cast<int>(got));
        offset += got;
    }
}
}

CFileHash::~CFileHash()
{
    clear();
}

void CFileHash::clear()
{
    qDeleteAll(files);
    files.clear();
}

bool CFileHash::stopRequested() const
{
    return m_pStop && m_pStop->load(std::memory_order_relaxed);
}

QList<CFileInfo*> CFileHash::takeSurvivors()
{
    QList<CFileInfo*> taken;
    taken.swap(files);
    return taken;
}

int CFileHash::compute(const QList<CFileInfo*>& lstGroup)
{
    for (const CFileInfo* pInfo : lstGroup) {
        if (pInfo)
            files.append(new CFileInfo(*pInfo));
    }
    if (files.size() > m_iMaxOpen)
        hashOneByOne();
    else
        compareSideBySide();
    return 0;
}

void CFileHash::compareSideBySide()
{
    const int count = files.size();
    std::vector<std::unique_ptr<QFile>> handles(count);
    Candidates all;
    for (int i = 0; i < count; ++i) {
        auto file = std::make_unique<QFile>(fullPath(files.at(i)));
        if (file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            handles[i] = std::move(file);
            all.members.push_back(i);
        }
    }
    all.md5 = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);

    QVector<QByteArray> digests(count);
    QByteArray& first = blockBuffer(0);
    QByteArray& other = blockBuffer(1);
    std::vector<Candidates> pending;
    if (all.members.size() >= 2)
        pending.push_back(std::move(all));

    while (!pending.empty()) {
        Candidates cls = std::move(pending.back());
        pending.pop_back();
        qint64 block = BlockSize;
        for (;;) {
            if (stopRequested()) {
                clear();
                return;
            }
            // The first member is the reference the others are compared with.
            const qint64 got = readAt(*handles[cls.members.front()], cls.offset, first.data(), block);
            if (got < 0) {
                cls.members.erase(cls.members.begin());
                if (cls.members.size() < 2)
                    break;
                continue;
            }
            std::vector<int> same {cls.members.front()};
            std::vector<int> differ;
            for (size_t m = 1; m < cls.members.size(); ++m) {
                const int index = cls.members[m];
                const qint64 len = readAt(*handles[index], cls.offset, other.data(), block);
                if (len < 0)
                    continue; // a read error matches nothing
                if (len == got && std::memcmp(first.constData(), other.constData(), static_cast<size_t>(got)) == 0)
                    same.push_back(index);
                else
                    differ.push_back(index);
            }
            // Files that left together may still be twins of each other.
            if (differ.size() >= 2) {
                Candidates rest;
                rest.members = std::move(differ);
                rest.offset = cls.offset;
                pending.push_back(std::move(rest));
            }
            cls.members = std::move(same);
            if (cls.members.size() < 2)
                break;
            if (cls.md5)
                cls.md5->addData(first.constData(), static_cast<int>(got));
            if (got == 0) {
                // Every member ended here with the same bytes: a set of twins.
                const QByteArray digest = cls.md5 ? cls.md5->result().toHex()
                                                  : wholeFileMd5(*handles[cls.members.front()], first);
                for (int index : cls.members)
                    digests[index] = digest;
                break;
            }
            cls.offset += got;
            block = qMin<qint64>(block * 4, MaxBlockSize);
        }
    }

    QList<CFileInfo*> survivors;
    for (int i = 0; i < count; ++i) {
        if (digests.at(i).isEmpty()) {
            delete files.at(i);
        } else {
            files.at(i)->FullMD5 = QString::fromLatin1(digests.at(i));
            survivors.append(files.at(i));
        }
    }
    files.swap(survivors);
}

void CFileHash::hashOneByOne()
{
    QList<QByteArray> fileDigests;
    QHash<QByteArray, int> counts;
    QByteArray& buffer = blockBuffer(0);
    for (int i = 0; i < files.size();) {
        if (stopRequested()) {
            clear();
            return;
        }
        QFile file(fullPath(files.at(i)));
        const QByteArray digest = file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)
            ? wholeFileMd5(file, buffer) : QByteArray();
        if (digest.isEmpty()) {
            delete files.takeAt(i);
            continue;
        }
        fileDigests.append(digest);
        ++counts[digest];
        ++i;
    }
    QList<CFileInfo*> survivors;
    for (int i = 0; i < files.size(); ++i) {
        if (counts.value(fileDigests.at(i)) >= 2) {
            files.at(i)->FullMD5 = QString::fromLatin1(fileDigests.at(i));
            survivors.append(files.at(i));
        } else {
            delete files.at(i);
        }
    }
    files.swap(survivors);
}
