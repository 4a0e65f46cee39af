#pragma once

#include <QString>
#include <QStringList>

extern const QString g_strCfgFile;

// The settings of one search: the criteria two files must share and the
// folders to search. The configuration file is the only way they reach a search.
class CCfg
{
public:
    CCfg() = default;
    CCfg(const CCfg&) = default;
    CCfg& operator=(const CCfg&) = default;
    virtual ~CCfg() = default;

    // An empty name means g_strCfgFile.
    void load(const QString& strFile);
    // Returns false when the file could not be written.
    bool save(const QString& strFile) const;

    // The settings file a name stands for: an empty name means g_strCfgFile.
    static QString fileName(const QString& strFile);
    // Only a regular file, a link to one, or no file at all is ever opened as
    // the settings file: a fifo, a device or a folder would block or fail.
    static bool isUsable(const QString& strFile);

    bool bFileTypeIsSame = true;
    bool bFileNameIsSame = false;
    bool bFileSizeIsSame = true;
    bool bCreationTimeIsSame = false;
    bool bLastAccessTimeIsSame = false;
    bool bLastWriteTimeIsSame = false;
    bool bPartContentIsSame = false;
    bool bFullContentIsSame = true;
    QStringList lstFindPath;
};
