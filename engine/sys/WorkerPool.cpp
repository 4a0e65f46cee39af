/*
 * Queues tasks under m_mutex and runs them on threads looping in work, which release the mutex
 * while a task runs. That mutex guards the queue, the counters and the first failure. m_queued
 * wakes threads for a task or for closing; m_idle wakes waitForDone.
 */
#include "engine/sys/WorkerPool.h"

#include <atomic>
#include <system_error>

namespace {
std::atomic_bool g_failStarts {false};
}

WorkerPool::WorkerPool(int iMaxThreads)
    : m_iMaxThreads(iMaxThreads < 1 ? 1 : iMaxThreads)
{
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bClosing = true;
        m_tasks = {};
    }
    m_queued.notify_all();
    // Joined with the mutex released, since each thread needs it to see m_bClosing and leave.
    for (std::thread& thread : m_threads)
        thread.join();
}

void WorkerPool::failThreadStartsForTests(bool bFail)
{
    g_failStarts.store(bFail);
}

bool WorkerPool::start(std::function<void()> task, int iPriority)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // After a failure a task is dropped but reported as taken, until waitForDone clears the
    // failure.
    if (m_failure)
        return true;
    // A thread is added while every one is busy, up to the limit.
    const bool wanted = m_iWaiting <= static_cast<int>(m_tasks.size())
        && static_cast<int>(m_threads.size()) < m_iMaxThreads;
    // A failed start is refused only when there are no threads; otherwise an existing one takes
    // the task later.
    if (wanted && !startThread() && m_threads.empty())
        return false;
    m_tasks.push({iPriority, m_iOrder++, std::move(task)});
    lock.unlock();
    m_queued.notify_one();
    return true;
}

// Called with m_mutex held.
bool WorkerPool::startThread()
{
    if (g_failStarts.load())
        return false;
    try {
        m_threads.emplace_back([this] { work(); });
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void WorkerPool::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        ++m_iWaiting;
        m_queued.wait(lock, [this] { return m_bClosing || !m_tasks.empty(); });
        --m_iWaiting;
        if (m_bClosing)
            return;
        // Moving work out leaves priority and order intact, so pop still compares correctly.
        std::function<void()> task = std::move(const_cast<Task&>(m_tasks.top()).work);
        m_tasks.pop();
        ++m_iRunning;
        lock.unlock();
        try {
            task();
        } catch (...) {
            lock.lock();
            if (!m_failure)
                m_failure = std::current_exception();
            m_tasks = {};
            lock.unlock();
        }
        // Destroys the task's captures before m_iRunning drops, so waitForDone cannot return while
        // they live.
        task = nullptr;
        lock.lock();
        --m_iRunning;
        if (m_iRunning == 0 && m_tasks.empty())
            m_idle.notify_all();
    }
}

void WorkerPool::waitForDone()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return m_iRunning == 0 && m_tasks.empty(); });
    if (m_failure) {
        std::exception_ptr failure = m_failure;
        m_failure = nullptr;
        std::rethrow_exception(failure);
    }
}

void WorkerPool::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks = {};
    // While tasks still run, the last to finish notifies instead.
    if (m_iRunning == 0)
        m_idle.notify_all();
}
