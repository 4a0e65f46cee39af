// Times the result tree on large results: filling it, the selection commands,
// a click on a group, and moving and deleting many checked files.
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "actions/ActionReport.h"
#include "actions/FileOperation.h"
#include "engine/CFileInfo.h"
#include "results/ResultTree.h"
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
