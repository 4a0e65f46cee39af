#pragma once

#include <vector>

#include <QByteArray>
#include <QHash>
#include <QString>

#include "engine/FileIdentity.h"

// The scan's stamp of every recorded file, by folder and name, in little
// memory: each folder text is kept once, in UTF-8 as the working table
// stores it, and each name only as a 64-bit digest beside its stamp, so a
// million files cost tens of megabytes rather than a full path each. Two
// names of one folder with the same digest (never seen in practice) both give
// an unknown stamp rather than a wrong one.
class FileStampTable
{
public:
    void insert(const QByteArray& folderUtf8, const QByteArray& nameUtf8, const FileStamp& stamp);
    void insert(const QString& strFolder, const QString& strName, const FileStamp& stamp);
    // Done once after the last insert, before any lookup.
    void seal();
    // The stamp of the file, or an invalid stamp when the table has none.
    FileStamp value(const QString& strFolder, const QString& strName) const;
    // The same for texts in UTF-8, as a row of the working table holds them.
    FileStamp value(const char* pFolder, int iFolderLength, const char* pName, int iNameLength) const;
    // After seal: sets the digest of the bytes of a file known by its folder
    // and the digest of its name. Calls for different files may run at once.
    void setHead(const QByteArray& folderUtf8, quint64 iNameDigest, quint64 iHead);
    static quint64 nameDigest(const char* pNameUtf8, int iLength);
    static quint64 nameDigest(const QByteArray& nameUtf8) { return nameDigest(nameUtf8.constData(), nameUtf8.size()); }
    void clear();

private:
    struct Entry
    {
        quint64 name;
        FileStamp stamp;
    };
    using Folder = std::vector<Entry>;

    const Entry* find(const QByteArray& folderUtf8, quint64 iNameDigest) const;

    QHash<QByteArray, Folder> m_folders;
    // Consecutive inserts mostly stay in one folder.
    Folder* m_pLastInserted = nullptr;
    QByteArray m_lastInserted;
};
