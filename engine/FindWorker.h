#pragma once

#include <QObject>
#include <QString>

#include "engine/CFileCache.h"

class CFileInfo;

// Carries one search on the worker thread: reads the saved settings, runs the
// engine, streams the groups out and reports a summary.
class FindWorker : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FindWorker)

public:
    explicit FindWorker(QObject* parent = nullptr);

    // Thread-safe: makes a running search end early (used when the program closes).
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

    CFileCache m_cache;
};
