#include "engine/FindWorker.h"

#include <exception>

#include <sqlite3.h>

#include <QCoreApplication>

#include <SQLiteCpp/Exception.h>

#include "engine/CFileInfo.h"
#include "engine/sys/SearchFailure.h"
#include "engine/sys/WorkerPool.h"
#include "shell/CCfg.h"
#include "shell/SearchFilter.h"

FindWorker::FindWorker(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<CFileInfo*>("CFileInfo*");
}

void FindWorker::doWork()
{
    // The engine keeps the GUI thread's affinity; a direct forward runs in this thread.
    connect(&m_cache, &CFileCache::stepInfo, this, &FindWorker::stepInfo, Qt::DirectConnection);
    emit resultInit();

    // A failing database or exhausted memory must not take the program down:
    // the user is told and the search still ends.
    try {
        CCfg cfg;
        cfg.load(QString());
        SearchFilter filter;
        filter.load();
        m_cache.setFilter(filter);
        m_cache.initDatabase();
        m_cache.runFind(cfg);
        // A stopped search is incomplete: report nothing and keep the last database copy.
        if (m_cache.stopRequested()) {
            reportStopped();
            return;
        }
        // Reporting reads only the records, so the copy of the database runs
        // beside it, on a thread that holds no descriptor of an event loop.
        int reported = 0;
        {
            WorkerPool copier(1);
            const auto save = [this] { m_cache.saveDatabase(QStringLiteral("./kelvane.db")); };
            const bool beside = copier.start(save);
            try {
                reported = reportGroups();
            } catch (...) {
                // The copy uses the engine: it must end before the failure is handled.
                try {
                    copier.waitForDone();
                } catch (...) {
                }
                throw;
            }
            if (beside)
                copier.waitForDone();
            else
                save();
        }
        emit stepInfo(QCoreApplication::translate("MainWindow", "完成查找。在 %1 个文件中找到了 %2 个重复的文件组, 总共有 %3 个文件。")
                          .arg(m_cache.fileCount())
                          .arg(m_cache.resultGroups().groups().size())
                          .arg(reported));
    } catch (const SQLite::Exception& e) {
        if (m_cache.stopRequested()) {
            reportStopped();
            return;
        }
        if ((e.getErrorCode() & 0xFF) == SQLITE_NOMEM)
            emit stepInfo(QCoreApplication::translate("MainWindow", "查找失败：内存不足"));
        else
            emit stepInfo(QCoreApplication::translate("MainWindow", "查找失败：数据库出错（%1）").arg(QString::fromUtf8(e.what())));
    } catch (const OpenFileShortage&) {
        emit stepInfo(QCoreApplication::translate("MainWindow", "查找失败：可同时打开的文件数不足"));
    } catch (const std::bad_alloc&) {
        emit stepInfo(QCoreApplication::translate("MainWindow", "查找失败：内存不足"));
    } catch (const std::exception& e) {
        emit stepInfo(QCoreApplication::translate("MainWindow", "查找失败：%1").arg(QString::fromUtf8(e.what())));
    }
    emit resultFini();
}

void FindWorker::reportStopped()
{
    emit stepInfo(QCoreApplication::translate("MainWindow", "查找已停止。"));
    emit resultFini();
}

int FindWorker::reportGroups()
{
    int reported = 0;
    for (const CFileGroup::Group* group : m_cache.resultGroups().groups()) {
        if (group->isEmpty())
            continue;
        emit resultGroup(m_cache.groupCaption(group->first()));
        for (CFileInfo* pFileInfo : *group) {
            ++reported;
            emit resultItem(pFileInfo);
        }
    }
    return reported;
}
