// Times the result tree on large results: filling it, the selection commands,
// a click on a group and on one file, moving and deleting many checked files,
// and a search through the window with its progress polling on and off.
//
// `window_bench rows [GROUPS]` fills the real window with GROUPS (default
// 200,000) groups of 5 files the way a search reports them, and times the fill
// to the end of handleFindFini, the memory the tree adds, the selection
// commands and one click; `window_bench bare [GROUPS]` fills a bare
// QTreeWidget of the same shape (check states and a record pointer per row)
// the same way, the floor any result tree stands on.
//
// `window_bench removal [GIB] [cold]` deletes GIB (default 5) files of 1 GiB,
// each in a group with a kept twin: once as after a first search, where the
// comparison read both, and once as after a cached repeat, where the digest
// cache vouched for them and the removal compares their bytes first. With
// `cold` (as root) the page cache is dropped before each.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include "actions/ActionReport.h"
#include "actions/FileOperation.h"
#include "engine/CFileInfo.h"
#include "engine/scan/FileIdentity.h"
#include "results/ResultTree.h"
#include "shell/CCfg.h"
#include "shell/MainWindow.h"

namespace {
double timeMs(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    QCoreApplication::processEvents();
    return timer.nsecsElapsed() / 1e6;
}

void report(const char* what, int files, double ms)
{
    std::printf("%-44s %8d files %10.1f ms\n", what, files, ms);
    std::fflush(stdout);
}

QString timeOf(int i)
{
    // Distinct, shuffled times so the time-based commands have real work;
    // made once each, in UTC, so that making a million records stays quick.
    static QStringList texts;
    if (texts.isEmpty()) {
        const QDateTime start(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        for (int seconds = 0; seconds < 100000; ++seconds)
            texts.append(start.addSecs(seconds).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    }
    return texts.at((i * 7919) % 100000);
}

// Records for `groups` groups of `perGroup` files; real files when `dir` is given.
std::vector<std::unique_ptr<CFileInfo>> makeRecords(int groups, int perGroup, const QString& dir)
{
    std::vector<std::unique_ptr<CFileInfo>> records;
    records.reserve(static_cast<size_t>(groups) * perGroup);
    for (int g = 0; g < groups; ++g) {
        for (int i = 0; i < perGroup; ++i) {
            auto info = std::make_unique<CFileInfo>();
            info->FilePath = dir.isEmpty() ? QStringLiteral("/data/folder%1").arg(g) : dir;
            info->FileName = QStringLiteral("file_%1_%2.dat").arg(g).arg(i);
            info->FileSize = 1;
            info->FileType = QStringLiteral("dat");
            info->CreationTime = timeOf(i);
            info->LastWriteTime = timeOf(i * 3 + 1);
            info->FullMD5 = QStringLiteral("0cc175b9c0f1b6a831c399e269772661");
            if (!dir.isEmpty()) {
                const QString path = dir + QLatin1Char('/') + info->FileName;
                QFile file(path);
                file.open(QIODevice::WriteOnly);
                file.write("a");
                file.close();
                info->LastWriteTime = CFileInfo::timeText(QFileInfo(path).lastModified());
                // The actions confirm each file against the stamp the scan would have kept.
                FileIdentity::statEntry(path, &info->Stamp);
            }
            records.push_back(std::move(info));
        }
    }
    return records;
}

void fill(MainWindow& window, const std::vector<std::unique_ptr<CFileInfo>>& records, int perGroup)
{
    window.handleFindInit();
    for (size_t i = 0; i < records.size(); ++i) {
        if (i % perGroup == 0)
            window.handleFindGroup(QStringLiteral("文件大小 : 1    文件类型 : dat    "));
        window.handleFindItem(records[i].get());
    }
    window.handleFindFini();
}

// A tree for the search: twins of equal size, most of them told apart only by
// their last block, so the content comparison has real reading to do.
void makeSearchTree(const QString& dir, int pairs, int bytes)
{
    QByteArray content(bytes, 'x');
    for (int i = 0; i < pairs; ++i) {
        content[0] = static_cast<char>(i);
        content[1] = static_cast<char>(i >> 8);
        for (int copy = 0; copy < 2; ++copy) {
            if (i % 4 != 0)
                content[bytes - 1] = static_cast<char>(copy);
            QFile file(QStringLiteral("%1/f%2_%3.bin").arg(dir).arg(i).arg(copy));
            file.open(QIODevice::WriteOnly);
            file.write(content);
        }
    }
}

double searchMs(MainWindow& window, bool bPolling)
{
    auto* start = window.findChild<QPushButton*>(QStringLiteral("btStartFind"));
    auto* poll = window.findChild<QTimer*>(QStringLiteral("tmProgress"));
    // With its timeout blocked the timer still ticks, but nothing reads the progress.
    const QSignalBlocker quiet(bPolling || !poll ? nullptr : poll);
    QElapsedTimer timer;
    timer.start();
    start->click();
    do
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    while (!start->isEnabled());
    return timer.nsecsElapsed() / 1e6;
}

// Resident memory of the process, in MiB.
double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * 4096 / (1024 * 1024) : 0;
}

// Hands the records over through the slots, with a turn of the event loop
// after every 10,000 groups, as a search's reporting leaves the window a turn
// now and then; then the end of the search. Returns the time from the first
// group to the end of the last call.
double deliverMs(const std::vector<std::unique_ptr<CFileInfo>>& records, int perGroup,
                 const std::function<void()>& onGroup, const std::function<void(CFileInfo*)>& onItem,
                 const std::function<void()>& onFini)
{
    const size_t groupsPerTurn = 10000;
    QElapsedTimer timer;
    timer.start();
    for (size_t i = 0; i < records.size(); ++i) {
        if (i % perGroup == 0) {
            if (i > 0 && (i / perGroup) % groupsPerTurn == 0)
                QCoreApplication::processEvents();
            onGroup();
        }
        onItem(records[i].get());
    }
    onFini();
    QCoreApplication::processEvents();
    return timer.nsecsElapsed() / 1e6;
}

// Twins of 1 GiB each: the kept ones once, the removed ones anew for every run.
void writeGiB(const QString& path, int iSeed)
{
    QByteArray block(64 * 1024 * 1024, static_cast<char>(iSeed));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    for (int i = 0; i < 16; ++i)
        file.write(block);
}

void removalBench(int iGiB, bool bCold)
{
    QTemporaryDir dir(QDir::current().filePath(QStringLiteral("removal-XXXXXX")));
    for (int i = 0; i < iGiB; ++i)
        writeGiB(dir.filePath(QStringLiteral("kept%1.bin").arg(i)), i);
    for (const bool vouched : {false, true}) {
        std::vector<std::unique_ptr<CFileInfo>> records;
        for (int i = 0; i < iGiB; ++i) {
            const QString removed = dir.filePath(QStringLiteral("removed%1.bin").arg(i));
            writeGiB(removed, i);
            for (const QString& path : {removed, dir.filePath(QStringLiteral("kept%1.bin").arg(i))}) {
                auto info = std::make_unique<CFileInfo>();
                info->FilePath = dir.path();
                info->FileName = QFileInfo(path).fileName();
                info->FileSize = QFileInfo(path).size();
                FileIdentity::statEntry(path, &info->Stamp);
                info->Stamp.cacheAnswered = vouched;
                records.push_back(std::move(info));
            }
        }
        if (bCold) {
            QProcess::execute(QStringLiteral("sync"), {});
            QFile drop(QStringLiteral("/proc/sys/vm/drop_caches"));
            if (!drop.open(QIODevice::WriteOnly) || drop.write("3\n") != 2)
                std::printf("  warning: the page cache could not be dropped\n");
        }
        MainWindow window;
        fill(window, records, 2);
        // The removed file of each group, which sorts first.
        QTreeWidget* tree = window.results()->tree();
        for (int g = 0; g < tree->topLevelItemCount(); ++g)
            tree->topLevelItem(g)->child(0)->setCheckState(ResultTree::CheckColumn, Qt::Checked);
        ActionReport done;
        const double ms = timeMs([&] {
            done = MainWindow::processCheckedFiles(*window.results(), FileAction::Delete, QString());
        });
        report(vouched ? "delete 1 GiB files, cache vouched: compared" : "delete 1 GiB files after a first search",
               iGiB, ms);
        if (done.iDone != iGiB)
            std::printf("  warning: %d of %d deleted\n", done.iDone, iGiB);
    }
}

void reportMiB(const char* what, int files, double mib)
{
    std::printf("%-44s %8d files %10.1f MiB\n", what, files, mib);
    std::fflush(stdout);
}

// 200,000 groups of 5 through the real window: fill, memory, commands, one click.
void rowsBench(int groups)
{
    const int perGroup = 5;
    const int files = groups * perGroup;
    MainWindow window;
    window.show();
    auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("twDupFile"));
    const auto records = makeRecords(groups, perGroup, QString());
    QCoreApplication::processEvents();
    const double before = residentMiB();
    const QString caption = QStringLiteral("文件大小 : 1    文件类型 : dat    ");
    window.handleFindInit();
    double finiMs = 0;
    report("rows: first group to end of handleFindFini", files,
           deliverMs(records, perGroup, [&] { window.handleFindGroup(caption); },
                     [&](CFileInfo* info) { window.handleFindItem(info); },
                     [&] { finiMs = timeMs([&] { window.handleFindFini(); }); }));
    report("rows: of which handleFindFini", files, finiMs);
    reportMiB("rows: memory added by the tree", files, residentMiB() - before);
    report("rows: select all", files, timeMs([&] { window.on_muSelAllFile_clicked(); }));
    report("rows: select none", files, timeMs([&] { window.on_muSelNoneFile_clicked(); }));
    report("rows: select newest created", files, timeMs([&] { window.on_muSelNewCreateFile_clicked(); }));
    report("rows: select oldest modified", files, timeMs([&] { window.on_muSelOldWriteFile_clicked(); }));
    QTreeWidgetItem* file = tree->topLevelItem(groups / 2)->child(2);
    const Qt::CheckState state = file->checkState(ResultTree::CheckColumn) == Qt::Checked ? Qt::Unchecked : Qt::Checked;
    report("rows: click one file", files, timeMs([&] { file->setCheckState(ResultTree::CheckColumn, state); }));
    reportMiB("rows: memory after the commands", files, residentMiB() - before);
}

// The same shape in a bare QTreeWidget: a check state and a record pointer per row.
void bareBench(int groups)
{
    const int perGroup = 5;
    const int files = groups * perGroup;
    const int role = Qt::UserRole + 10;
    QTreeWidget tree;
    tree.setColumnCount(7);
    tree.setUniformRowHeights(true);
    tree.resize(969, 500);
    tree.show();
    const auto records = makeRecords(groups, perGroup, QString());
    QCoreApplication::processEvents();
    const double before = residentMiB();
    QList<QTreeWidgetItem*> pendingGroups;
    QTreeWidgetItem* group = nullptr;
    // Rows go in once per turn of the event loop, as few calls as can be.
    QTimer flush;
    flush.setSingleShot(true);
    flush.setInterval(0);
    QObject::connect(&flush, &QTimer::timeout, [&] {
        tree.addTopLevelItems(pendingGroups);
        pendingGroups.clear();
    });
    const QString caption = QStringLiteral("文件大小 : 1    文件类型 : dat    ");
    report("bare: first group to end of fill and fit", files, deliverMs(records, perGroup, [&] {
        group = new QTreeWidgetItem;
        group->setCheckState(0, Qt::Unchecked);
        group->setText(0, caption);
        pendingGroups.append(group);
        flush.start();
    }, [&](CFileInfo* info) {
        auto* item = new QTreeWidgetItem;
        item->setCheckState(0, Qt::Unchecked);
        item->setData(0, role, QVariant::fromValue(info));
        group->addChild(item);
    }, [&] {
        flush.stop();
        tree.addTopLevelItems(pendingGroups);
        pendingGroups.clear();
        tree.expandAll();
        for (int column = 0; column < tree.columnCount(); ++column)
            tree.resizeColumnToContents(column);
    }));
    reportMiB("bare: memory added by the tree", files, residentMiB() - before);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double spread(const std::vector<double>& values)
{
    const auto range = std::minmax_element(values.begin(), values.end());
    return *range.second - *range.first;
}
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("removal")) {
        const bool cold = argc > 2 && QString::fromLocal8Bit(argv[argc - 1]) == QLatin1String("cold");
        removalBench(argc > 2 && !(argc == 3 && cold) ? QString::fromLocal8Bit(argv[2]).toInt() : 5, cold);
        return 0;
    }
    if (mode == QLatin1String("rows") || mode == QLatin1String("bare")) {
        const int groups = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 200000;
        if (mode == QLatin1String("rows"))
            rowsBench(groups);
        else
            bareBench(groups);
        return 0;
    }
    const int bigGroup = argc > 1 ? mode.toInt() : 20000;

    {
        MainWindow window;
        window.show();
        auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("twDupFile"));
        const auto records = makeRecords(10000, 5, QString());
        report("fill tree, 10,000 groups of 5", 50000, timeMs([&] { fill(window, records, 5); }));
        report("select all", 50000, timeMs([&] { window.on_muSelAllFile_clicked(); }));
        report("select newest created", 50000, timeMs([&] { window.on_muSelNewCreateFile_clicked(); }));
        report("select none", 50000, timeMs([&] { window.on_muSelNoneFile_clicked(); }));
        (void)tree;
    }
    {
        MainWindow window;
        window.show();
        auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("twDupFile"));
        const auto records = makeRecords(1, bigGroup, QString());
        report("fill tree, one group", bigGroup, timeMs([&] { fill(window, records, bigGroup); }));
        report("select all", bigGroup, timeMs([&] { window.on_muSelAllFile_clicked(); }));
        report("select none", bigGroup, timeMs([&] { window.on_muSelNoneFile_clicked(); }));
        report("select newest created", bigGroup, timeMs([&] { window.on_muSelNewCreateFile_clicked(); }));
        report("select oldest created", bigGroup, timeMs([&] { window.on_muSelOldCreateFile_clicked(); }));
        report("select newest modified", bigGroup, timeMs([&] { window.on_muSelNewWriteFile_clicked(); }));
        report("select oldest modified", bigGroup, timeMs([&] { window.on_muSelOldWriteFile_clicked(); }));
        QTreeWidgetItem* group = tree->topLevelItem(0);
        report("click group (check all)", bigGroup, timeMs([&] { group->setCheckState(ResultTree::CheckColumn, Qt::Checked); }));
        report("click group (uncheck all)", bigGroup, timeMs([&] { group->setCheckState(ResultTree::CheckColumn, Qt::Unchecked); }));
        report("click one file", bigGroup, timeMs([&] { group->child(bigGroup / 2)->setCheckState(ResultTree::CheckColumn, Qt::Checked); }));
    }
    {
        // One checked file in each of many small groups: every group is touched once.
        const int groups = bigGroup;
        QTemporaryDir source;
        MainWindow window;
        window.show();
        auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("twDupFile"));
        const auto records = makeRecords(groups, 2, source.path());
        fill(window, records, 2);
        window.on_muSelNewCreateFile_clicked();
        report("delete one file in each group", groups, timeMs([&] {
                   MainWindow::processCheckedFiles(*window.results(), FileAction::Delete, QString());
               }));
        if (tree->topLevelItemCount() != groups || tree->topLevelItem(0)->childCount() != 1)
            std::printf("  warning: %d groups left\n", tree->topLevelItemCount());
    }
    {
        // Alternating runs, so a drift of the machine falls on both sides alike.
        QTemporaryDir data;
        makeSearchTree(data.path(), 2000, 16 * 1024);
        CCfg cfg;
        cfg.bFileSizeIsSame = true;
        cfg.bFullContentIsSame = true;
        cfg.lstFindPath = QStringList {data.path()};
        cfg.save(QString());
        MainWindow window;
        window.show();
        const int runs = 7;
        std::vector<double> polled;
        std::vector<double> unpolled;
        searchMs(window, true);
        for (int run = 0; run < runs; ++run) {
            polled.push_back(searchMs(window, true));
            unpolled.push_back(searchMs(window, false));
        }
        std::printf("%-44s %8d files %10.1f ms median, %.1f ms spread\n", "search, progress polled", 4000, median(polled), spread(polled));
        std::printf("%-44s %8d files %10.1f ms median, %.1f ms spread\n", "search, progress not polled", 4000, median(unpolled), spread(unpolled));
        std::fflush(stdout);
    }
    for (const FileAction action : {FileAction::Move, FileAction::Delete}) {
        QTemporaryDir source;
        QTemporaryDir target;
        MainWindow window;
        window.show();
        auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("twDupFile"));
        const auto records = makeRecords(1, bigGroup, source.path());
        fill(window, records, bigGroup);
        window.on_muSelAllFile_clicked();
        const bool move = action == FileAction::Move;
        report(move ? "move checked files" : "delete checked files", bigGroup, timeMs([&] {
                   MainWindow::processCheckedFiles(*window.results(), action, move ? target.path() : QString());
               }));
        if (tree->topLevelItem(0)->childCount() != 0)
            std::printf("  warning: %d items left\n", tree->topLevelItem(0)->childCount());
    }
    return 0;
}
