#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

// Runs tasks on threads of its own, at most a given number at once, the task
// of highest priority first. Unlike QThreadPool it notices a thread that
// cannot start (a low limit on processes or on memory): start then says so
// and the caller runs the task itself, while the threads that did start go
// on. Its threads are plain ones, which hold no descriptor of an event loop.
// A task that throws ends the pool's work: the tasks still queued are
// dropped, and waitForDone throws it on the waiting thread.
class WorkerPool
{
public:
    explicit WorkerPool(int iMaxThreads);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Drops the tasks still queued and waits for those running.
    ~WorkerPool();

    // Queues the task; false when no thread runs and none could be started,
    // and the task was not taken.
    bool start(std::function<void()> task, int iPriority = 0);
    // Waits until no task is queued or running; rethrows what a task threw.
    void waitForDone();
    // Drops the tasks still queued.
    void clear();
    int maxThreadCount() const { return m_iMaxThreads; }

    // For tests: every later thread start fails, as under a low process limit.
    static void failThreadStartsForTests(bool bFail);

private:
    struct Task
    {
        int priority;
        unsigned long long order;
        std::function<void()> work;
        // The highest priority first; among equals, the first queued.
        bool operator<(const Task& other) const
        {
            return priority != other.priority ? priority < other.priority : order > other.order;
        }
    };

    bool startThread();
    void work();

    const int m_iMaxThreads;
    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::condition_variable m_idle;
    std::priority_queue<Task> m_tasks;
    unsigned long long m_iOrder = 0;
    int m_iRunning = 0;
    int m_iWaiting = 0;
    bool m_bClosing = false;
    std::exception_ptr m_failure;
    std::vector<std::thread> m_threads;
};
