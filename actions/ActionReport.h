#pragma once

#include <QList>
#include <QString>

#include "actions/FileOperation.h"

class CFileInfo;

// One file an action left alone, and why. Its row stays in the tree.
struct FileFailure
{
    const CFileInfo* pFileInfo = nullptr;
    QString strPath;
    FileOutcome outcome = FileOutcome::Failed;
};

// What one action did to the checked files: how many it handled, their bytes,
// and every file it left alone, in tree order.
struct ActionReport
{
    FileAction action = FileAction::Copy;
    int iDone = 0;
    qint64 iDoneBytes = 0;
    QList<FileFailure> failures;

    // Counts one file's outcome; true when the file was handled.
    bool add(const CFileInfo& info, FileOutcome outcome);
};

// The line after an action: what it did, then how many files it left alone.
// A link to the list of those files follows when there are any.
QString actionText(FileAction action, int iDone, qint64 iDoneBytes, int iFailed);

// The href of the link in actionText.
QString failuresLink();
