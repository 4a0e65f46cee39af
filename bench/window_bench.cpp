// Times the result tree on large results: filling it, the selection commands,
// a click on a group and on one file, moving and deleting many checked files,
// and a search through the window with its progress polling on and off.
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
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include "actions/ActionReport.h"
#include "actions/FileOperation.h"
#include "engine/CFileInfo.h"
#include "engine/FileIdentity.h"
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
    // Distinct, shuffled times so the time-based commands have real work.
    const int seconds = (i * 7919) % 100000;
    return QDateTime(QDate(2020, 1, 1), QTime(0, 0)).addSecs(seconds).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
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
    const int bigGroup = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20000;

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
                   MainWindow::processCheckedFiles(tree, FileAction::Delete, QString());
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
                   MainWindow::processCheckedFiles(tree, action, move ? target.path() : QString());
               }));
        if (tree->topLevelItem(0)->childCount() != 0)
            std::printf("  warning: %d items left\n", tree->topLevelItem(0)->childCount());
    }
    return 0;
}
