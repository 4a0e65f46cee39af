// The whole program under load: a search over a large tree through the real
// window (offscreen), then closing it. Reports the time to the finished
// result tree, the files shown, the longest stall of the GUI event loop
// while the search ran, the peak memory, and how long closing takes both
// after a search and in the middle of one.
#include <cstdio>

#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "shell/CCfg.h"
#include "shell/MainWindow.h"

namespace {
long peakRssMiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Measures how late a 10 ms timer fires while the GUI thread is busy.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.elapsed();
            m_worst = qMax(m_worst, now - m_last - 10);
            m_last = now;
        });
        m_clock.start();
        m_timer.start(10);
    }
    qint64 worstMs() const { return m_worst; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

// Runs the event loop, asleep when idle, until `done` holds or time runs out.
bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start(20);
    loop.exec();
    return done();
}

QString statusText(MainWindow& window)
{
    const auto labels = window.findChild<QStatusBar*>(QStringLiteral("sbBar"))
                            ->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    return labels.size() > 1 ? labels.at(1)->text() : QString();
}
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: load_bench FOLDER\n");
        return 2;
    }
    const QString folder = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    // Size and content, as the established finders compare.
    CCfg cfg;
    cfg.bFileTypeIsSame = false;
    cfg.lstFindPath = QStringList {folder};
    cfg.save(QString());

    {
        auto* window = new MainWindow;
        window->show();
        auto* start = window->findChild<QPushButton*>(QStringLiteral("btStartFind"));
        auto* tree = window->findChild<QTreeWidget*>(QStringLiteral("twDupFile"));
        StallMeter meter;
        QElapsedTimer clock;
        clock.start();
        start->click();
        const bool finished = waitUntil([&] { return start->isEnabled(); }, 30 * 60 * 1000);
        const qint64 searchMs = clock.elapsed();
        int files = 0;
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            files += (*it)->parent() ? 1 : 0;
        std::printf("search and fill    %9lld ms  (%s)\n", static_cast<long long>(searchMs),
                    finished ? "finished" : "TIMED OUT");
        std::printf("summary            %s\n", statusText(*window).toLocal8Bit().constData());
        std::printf("files in the tree  %9d\n", files);
        std::printf("longest GUI stall  %9lld ms\n", static_cast<long long>(meter.worstMs()));
        std::printf("peak memory        %9ld MiB\n", peakRssMiB());
        clock.restart();
        delete window;
        std::printf("close after search %9lld ms\n", static_cast<long long>(clock.elapsed()));
    }
    {
        auto* window = new MainWindow;
        window->show();
        auto* start = window->findChild<QPushButton*>(QStringLiteral("btStartFind"));
        start->click();
        // Close while the files are being compared, as a user giving up would.
        waitUntil([&] { return statusText(*window).startsWith(QStringLiteral("开始比较文件内容")); }, 30 * 60 * 1000);
        QElapsedTimer clock;
        clock.start();
        delete window;
        std::printf("close mid-search   %9lld ms\n", static_cast<long long>(clock.elapsed()));
    }
    return 0;
}
