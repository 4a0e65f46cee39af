#pragma once

#include <QObject>
#include <QString>

#include "engine/CFileCache.h"
#include "engine/FindProgress.h"

class CFileInfo;

// Carries one search on the worker thread: reads the saved settings, runs the
// engine, streams the groups out and reports a summary.
class FindWorker : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FindWorker)

public:
    explicit FindWorker(QObject* parent = nullptr);

    // Thread-safe: makes a running search end early. A stop that comes before
    // the first group is reported ends the search with nothing reported and
    // nothing saved; once reporting has begun, the search completes.
    void requestStop() { m_cache.requestStop(); }

signals:
    void resultInit();
    void resultGroup(QString strGroup);
    void resultItem(CFileInfo* pFileInfo);
    void resultFini();
    void stepInfo(QString strGroup);

public slots:
    void doWork();

private:
    int reportGroups();
    void reportStopped();

    CFileCache m_cache;

public:
    // Thread-safe and cheap: meant to be polled by a timer while the search runs.
    FindProgress progress() const { return m_cache.progress(); }
};
