#include "engine/CFileHash.h"

#include <climits>

#include <QCryptographicHash>
#include <QFile>
#include <QHash>

#include "engine/CFileInfo.h"

namespace {
QString fullPath(const CFileInfo* pInfo)
{
    return pInfo->FilePath + QLatin1Char('/') + pInfo->FileName;
}

// Removes every entry whose key occurs only once, keeping the order of the rest.
template<typename Key, typename Remove>
int removeUnique(const QList<Key>& keys, Remove remove)
{
    QHash<Key, int> counts;
    for (const Key& key : keys)
        ++counts[key];
    int removed = 0;
    for (int i = keys.size() - 1; i >= 0; --i) {
        if (counts.value(keys.at(i)) < 2) {
            remove(i);
            ++removed;
        }
    }
    return removed;
}
}

CFileHash::CFileHash()
    : m_iMaxOpen(INT_MAX)
{
}

CFileHash::~CFileHash()
{
    clear();
}

bool CFileHash::stopRequested() const
{
    return m_pStop && m_pStop->load(std::memory_order_relaxed);
}

int CFileHash::compute(const QList<CFileInfo*>& lstGroup)
{
    for (const CFileInfo* pInfo : lstGroup) {
        if (pInfo)
            files.append(new CFileInfo(*pInfo));
    }
    if (files.size() > m_iMaxOpen) {
        hashOneByOne();
        return 0;
    }
    if (openFiles() != 0)
        return -1;

    while (!handles.isEmpty()) {
        if (stopRequested()) {
            clear();
            return 0;
        }
        readBlocks();
        dropUnmatched();
        bool allDone = true;
        for (qint64 len : qAsConst(readLens)) {
            if (len != 0) {
                allDone = false;
                break;
            }
        }
        if (allDone)
            break;
    }

    if (!files.isEmpty() && files.size() == digests.size()) {
        for (int i = 0; i < files.size(); ++i)
            files[i]->FullMD5 = QString::fromLatin1(digests.at(i));
    }
    return 0;
}

int CFileHash::openFiles()
{
    for (int i = 0; i < files.size();) {
        auto* pFile = new QFile(fullPath(files.at(i)));
        if (pFile->open(QIODevice::ReadOnly)) {
            handles.append(pFile);
            hashes.append(new QCryptographicHash(QCryptographicHash::Md5));
            ++i;
        } else {
            delete pFile;
            delete files.takeAt(i);
        }
    }
    for (int i = 0; i < handles.size(); ++i) {
        buffers.append(QByteArray(BlockSize, Qt::Uninitialized));
        readLens.append(0);
        digests.append(QByteArray());
    }
    const int n = files.size();
    if (hashes.size() != n || handles.size() != n || buffers.size() != n || readLens.size() != n
        || digests.size() != n)
        return -1;
    return 0;
}

void CFileHash::readBlocks()
{
    for (int i = 0; i < handles.size(); ++i) {
        QByteArray& buffer = buffers[i];
        const qint64 len = handles.at(i)->read(buffer.data(), BlockSize);
        readLens[i] = len;
        if (len < 0)
            continue; // a read error: dropUnmatched takes the file out
        hashes.at(i)->addData(buffer.constData(), static_cast<int>(len));
        digests[i] = hashes.at(i)->result().toHex();
    }
}

int CFileHash::dropUnmatched()
{
    int removed = 0;
    // A file that failed to read can match nothing, not even another failed one.
    for (int i = readLens.size() - 1; i >= 0; --i) {
        if (readLens.at(i) < 0) {
            removeEntry(i);
            ++removed;
        }
    }
    auto remove = [this](int i) { removeEntry(i); };
    removed += removeUnique(readLens, remove);
    removed += removeUnique(digests, remove);
    return removed;
}

void CFileHash::hashOneByOne()
{
    QList<QByteArray> fileDigests;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (int i = 0; i < files.size();) {
        if (stopRequested()) {
            qDeleteAll(files);
            files.clear();
            return;
        }
        QFile file(fullPath(files.at(i)));
        QCryptographicHash hash(QCryptographicHash::Md5);
        bool ok = file.open(QIODevice::ReadOnly);
        while (ok) {
            const qint64 len = file.read(buffer.data(), buffer.size());
            if (len < 0)
                ok = false;
            else if (len == 0)
                break;
            else
                hash.addData(buffer.constData(), static_cast<int>(len));
        }
        if (ok) {
            fileDigests.append(hash.result().toHex());
            ++i;
        } else {
            delete files.takeAt(i);
        }
    }
    removeUnique(fileDigests, [this, &fileDigests](int i) {
        delete files.takeAt(i);
        fileDigests.removeAt(i);
    });
    for (int i = 0; i < files.size(); ++i)
        files[i]->FullMD5 = QString::fromLatin1(fileDigests.at(i));
}

void CFileHash::removeEntry(int i)
{
    delete files.takeAt(i);
    delete hashes.takeAt(i);
    delete handles.takeAt(i);
    buffers.removeAt(i);
    readLens.removeAt(i);
    digests.removeAt(i);
}

void CFileHash::clear()
{
    while (!handles.isEmpty())
        removeEntry(handles.size() - 1);
    qDeleteAll(files);
    files.clear();
}
