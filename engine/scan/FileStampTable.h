#pragma once

#include <utility>
#include <vector>

#include <QByteArray>
#include <QHash>
#include <QString>

#include "engine/scan/FileIdentity.h"

// The scan's stamp of every recorded file in little memory: each file is
// known only by a 64-bit key, so a million files cost tens of megabytes
// rather than a full path each, and a lookup touches a few cache lines. The
// scan keys each file by its row in FindFile, which is exact to the directory
// entry whatever its name shows.
class FileStampTable
{
public:
    // The stamp of the file of the FindFile row with the rowid; gives the file's key.
    quint64 insertRow(qint64 iRowid, const FileStamp& stamp);
    // For a file whose path's texts show a decoded form: the bytes of its
    // path, by its key. Such files are few, and are kept apart.
    void setPathBytes(quint64 iKey, const QByteArray& path);
    // The bytes set for the file, or none when its texts are its name.
    QByteArray pathBytes(quint64 iKey) const;
    // For a file the digest cache may be asked about: the change times the
    // scan saw, by its key. Kept apart, since most files never need them.
    void setChangeTimes(quint64 iKey, const ChangeTimes& times);
    // After seal: the times set for the file; not known when none were set.
    ChangeTimes changeTimes(quint64 iKey) const;
    // Done once after the last insert, before any lookup.
    void seal();
    // The stamp of the file known by its key, or an invalid stamp when the table has none.
    FileStamp value(quint64 iKey) const;
    // After seal: sets the digest of the bytes of a file known by its key;
    // false when the table has no stamp for it. Calls for different files
    // may run at once.
    bool setHead(quint64 iKey, quint64 iHead);
    // Distinct rowids give distinct keys, spread evenly over the buckets.
    static quint64 keyOfRow(qint64 iRowid);
    void clear();

private:
    // A stamp without its folder's identity, which the files of a folder
    // share, nor its device, which is nearly always the folder's: 48 bytes
    // (about 60 a file with the room reserved and the lookup index), the
    // largest share of what a search holds per file after its row.
    struct Entry
    {
        quint64 key;
        qint64 size;
        qint64 mtimeSec;
        quint64 index;
        quint64 head;
        qint32 mtimeNsec;
        // The folder's place in m_folders, and in the top bits whether the
        // entry is a link and whether the file lies on another device than
        // its folder (a link to another file system, a mount point).
        quint32 folderAndFlags;
    };
    static constexpr quint32 kLinkBit = 0x80000000u;
    static constexpr quint32 kOtherDeviceBit = 0x40000000u;
    static constexpr quint32 kFolderBits = 0x3FFFFFFFu;

    Entry entryOf(quint64 iKey, const FileStamp& stamp);
    FileStamp stampOf(const Entry& entry) const;

    const Entry* find(quint64 iKey) const;

    // Sorted by key once sealed.
    std::vector<Entry> m_entries;
    // The identities (device and inode) of the folders, in the order the
    // scan met them; the first is that of no folder.
    std::vector<std::pair<quint64, quint64>> m_folders {{0, 0}};
    // For each value of a key's top bits, where its entries begin, and one past the last.
    std::vector<quint32> m_buckets;
    int m_iBucketShift = 64;
    QHash<quint64, QByteArray> m_pathBytes;
    // The devices of the few files that lie on another device than their folder, by key.
    QHash<quint64, quint64> m_otherDevices;
    // Sorted by key once sealed.
    std::vector<std::pair<quint64, ChangeTimes>> m_changeTimes;
};
