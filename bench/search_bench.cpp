// Runs one real search the way the window does (settings in ./kelvane.cfg of a
// temporary working folder, FindWorker::doWork) and reports the time of each
// phase, the counts and the peak memory. With --groups FILE it also writes
// the non-empty content groups, one path per line, groups separated by a
// blank line, paths and groups sorted, for comparison with other finders.
// With --events FILE it writes every signal of the search, each record in
// full, and copies ./kelvane.db next to it as FILE.db: two builds that give
// the same files give the same results. With --poll-progress another thread
// reads the search's progress every 200 ms, as the window does.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include "engine/CFileInfo.h"
#include "engine/FindWorker.h"
#include "shell/CCfg.h"

namespace {
struct Phases
{
    qint64 start = -1;
    qint64 metadata = -1;
    qint64 content = -1;
    qint64 firstGroup = -1;
    qint64 lastItem = -1;
    qint64 summary = -1;
    qint64 end = -1;
};

double ms(qint64 from, qint64 to)
{
    return (from < 0 || to < 0) ? 0.0 : (to - from) / 1e6;
}

long peakRssMiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString groupsFile;
    QString eventsFile;
    bool withType = false;
    bool quiet = false;
    bool pollProgress = false;
    // The working folder: settings, the copy of the database and the digest
    // cache of earlier searches live there; a fresh one unless given.
    QString workFolder;
    for (int i = 0; i < args.size();) {
        if (args.at(i) == QLatin1String("--groups") && i + 1 < args.size()) {
            groupsFile = QFileInfo(args.at(i + 1)).absoluteFilePath();
            args.erase(args.begin() + i, args.begin() + i + 2);
        } else if (args.at(i) == QLatin1String("--events") && i + 1 < args.size()) {
            eventsFile = QFileInfo(args.at(i + 1)).absoluteFilePath();
            args.erase(args.begin() + i, args.begin() + i + 2);
        } else if (args.at(i) == QLatin1String("--with-type")) {
            withType = true;
            args.removeAt(i);
        } else if (args.at(i) == QLatin1String("--poll-progress")) {
            pollProgress = true;
            args.removeAt(i);
        } else if (args.at(i) == QLatin1String("--work") && i + 1 < args.size()) {
            workFolder = QFileInfo(args.at(i + 1)).absoluteFilePath();
            args.erase(args.begin() + i, args.begin() + i + 2);
        } else if (args.at(i) == QLatin1String("--quiet")) {
            quiet = true;
            args.removeAt(i);
        } else {
            args[i] = QFileInfo(args.at(i)).absoluteFilePath();
            ++i;
        }
    }
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: search_bench [--groups FILE] [--events FILE] [--work DIR] [--with-type] [--poll-progress] [--quiet] FOLDER...\n");
        return 2;
    }

    QTemporaryDir work;
    if (workFolder.isEmpty())
        workFolder = work.path();
    if (!QDir().mkpath(workFolder) || !QDir::setCurrent(workFolder))
        return 1;
    CCfg cfg;
    cfg.bFileTypeIsSame = withType;
    cfg.bFileSizeIsSame = true;
    cfg.bFullContentIsSame = true;
    cfg.lstFindPath = args;
    if (!cfg.save(QString()))
        return 1;

    FindWorker worker;
    Phases phases;
    QElapsedTimer clock;
    QList<QStringList> groups;
    QString summary;
    QStringList events;
    QObject::connect(&worker, &FindWorker::stepInfo, [&](const QString& text) {
        const qint64 now = clock.nsecsElapsed();
        if (text.startsWith(QStringLiteral("开始查找文件")))
            phases.start = now;
        else if (text.startsWith(QStringLiteral("开始比较文件元信息")))
            phases.metadata = now;
        else if (text.startsWith(QStringLiteral("开始比较文件内容")))
            phases.content = now;
        else {
            phases.summary = now;
            summary = text;
        }
        if (!eventsFile.isEmpty())
            events << QStringLiteral("step ") + text;
    });
    QObject::connect(&worker, &FindWorker::resultGroup, [&](const QString& caption) {
        if (phases.firstGroup < 0)
            phases.firstGroup = clock.nsecsElapsed();
        groups.append(QStringList());
        // Kept only when they are written: the timed runs leave them out.
        if (!eventsFile.isEmpty())
            events << QStringLiteral("group ") + caption;
    });
    QObject::connect(&worker, &FindWorker::resultItem, [&](CFileInfo* info) {
        phases.lastItem = clock.nsecsElapsed();
        if (info->FileSize > 0)
            groups.last().append(info->FilePath + QLatin1Char('/') + info->FileName);
        if (!eventsFile.isEmpty()) {
            QStringList values;
            for (const char* column : {"FilePath", "FileName", "FileSize", "FileType", "CreationTime",
                                       "LastAccessTime", "LastWriteTime", "PartMD5", "FullMD5"})
                values << info->value(QLatin1String(column));
            events << QStringLiteral("item ") + values.join(QLatin1Char('|'));
        }
    });
    std::atomic_bool searching {true};
    FindProgress lastProgress;
    std::thread poller;
    if (pollProgress) {
        poller = std::thread([&worker, &searching, &lastProgress] {
            while (searching.load()) {
                lastProgress = worker.progress();
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }
    clock.start();
    worker.doWork();
    phases.end = clock.nsecsElapsed();
    searching = false;
    if (poller.joinable())
        poller.join();

    // Without any group the reporting phase is empty and the copy starts after the passes.
    const qint64 passesEnd = phases.firstGroup >= 0 ? phases.firstGroup : phases.summary;
    const qint64 reportEnd = phases.lastItem >= 0 ? phases.lastItem : passesEnd;
    const qint64 contentStart = phases.content >= 0 ? phases.content : passesEnd;
    if (!quiet) {
        std::printf("%s\n", summary.toLocal8Bit().constData());
        std::printf("scan               %9.1f ms\n", ms(phases.start, phases.metadata));
        std::printf("metadata grouping  %9.1f ms\n", ms(phases.metadata, contentStart));
        std::printf("content comparison %9.1f ms\n", ms(contentStart, passesEnd));
        std::printf("reporting          %9.1f ms\n", ms(passesEnd, reportEnd));
        std::printf("database copy      %9.1f ms\n", ms(reportEnd, phases.summary));
        std::printf("total              %9.1f ms\n", ms(0, phases.end));
        std::printf("peak memory        %9ld MiB\n", peakRssMiB());
        if (pollProgress) {
            const FindProgress end = worker.progress();
            std::printf("progress           %lld files, %lld/%lld compared, %lld/%lld bytes\n",
                        static_cast<long long>(end.filesFound), static_cast<long long>(end.filesCompared),
                        static_cast<long long>(end.filesToCompare), static_cast<long long>(end.bytesCompared),
                        static_cast<long long>(end.bytesToCompare));
        }
    }

    if (!eventsFile.isEmpty()) {
        QFile out(eventsFile);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        out.write(events.join(QLatin1Char('\n')).toUtf8());
        QFile::remove(eventsFile + QStringLiteral(".db"));
        QFile::copy(QStringLiteral("kelvane.db"), eventsFile + QStringLiteral(".db"));
    }

    if (!groupsFile.isEmpty()) {
        QStringList blocks;
        for (QStringList group : qAsConst(groups)) {
            if (group.size() < 2)
                continue;
            group.sort();
            blocks.append(group.join(QLatin1Char('\n')));
        }
        blocks.sort();
        QFile out(groupsFile);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        out.write(blocks.join(QStringLiteral("\n\n")).toUtf8());
        if (!blocks.isEmpty())
            out.write("\n");
    }
    return 0;
}
