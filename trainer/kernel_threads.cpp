/*
 * Runs each forEachChunk job on a pool of helper threads plus the calling thread. run takes
 * runLock, publishes the job under the state mutex and wakes the helpers. Every thread then calls
 * work, which claims the next chunk index under that mutex, runs the kernel unlocked and counts
 * the chunk as done. The caller waits on finished until done equals total. resize stops and joins
 * the helpers, and the next parallel run starts them again.
 */
#include "trainer/kernel_threads.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace drux
{

namespace
{

int defaultThreads()
{
    // hardware_concurrency returns 0 when the count is unknown, so the result never drops below 1.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

class KernelPool
{
public:
    ~KernelPool()
    {
        stopWorkers();
    }

    void resize(int threads)
    {
        // This blocking lock makes a resize wait for a running job to finish, so helpers are never
        // joined in the middle of a job.
        std::lock_guard<std::mutex> running(runLock);
        stopWorkers();
        wanted = std::max(1, threads);
    }

    int size() const
    {
        return wanted;
    }

    void run(int64_t chunks, const std::function<void(int64_t)>& kernel)
    {
        // try_to_lock means a nested or concurrent call never blocks. It runs its chunks one by
        // one on its own thread instead, so a kernel that calls forEachChunk cannot deadlock on
        // runLock.
        std::unique_lock<std::mutex> running(runLock, std::try_to_lock);
        if (!running.owns_lock() || wanted == 1 || chunks <= 1)
        {
            for (int64_t c = 0; c < chunks; ++c)
            {
                kernel(c);
            }
            return;
        }
        // Only wanted - 1 helpers are started, because the caller takes chunks too; if thread
        // creation fails, the caller runs the remaining chunks itself.
        startWorkers();
        std::unique_lock<std::mutex> lock(state);
        job = &kernel;
        next = 0;
        total = chunks;
        done = 0;
        failure = nullptr;
        lock.unlock();
        wake.notify_all();
        lock.lock();
        work(lock);
        // Helpers may still be running chunks they claimed after the caller runs out of work. A
        // helper that wakes late finds next == total and goes back to sleep.
        finished.wait(lock, [this] { return done == total; });
        job = nullptr;
        if (failure)
        {
            std::rethrow_exception(failure);
        }
    }

private:
    // Claims and runs chunks of the current job until none is left; called
    // and returns with the state lock held.
    void work(std::unique_lock<std::mutex>& lock)
    {
        while (next < total)
        {
            // The index is claimed under the lock, so each chunk runs exactly once. The job
            // pointer is copied before unlocking.
            const int64_t chunk = next++;
            const std::function<void(int64_t)>* kernel = job;
            lock.unlock();
            std::exception_ptr thrown;
            try
            {
                (*kernel)(chunk);
            }
            catch (...)
            {
                thrown = std::current_exception();
            }
            lock.lock();
            // Only the first exception is kept; later ones are dropped, and every chunk still
            // runs.
            if (thrown && !failure)
            {
                failure = thrown;
            }
            if (++done == total)
            {
                finished.notify_all();
            }
        }
    }

    void workerLoop()
    {
        std::unique_lock<std::mutex> lock(state);
        while (true)
        {
            wake.wait(lock, [this] { return stopping || next < total; });
            if (stopping)
            {
                return;
            }
            work(lock);
        }
    }

    void startWorkers()
    {
        while (static_cast<int>(workers.size()) < wanted - 1)
        {
            try
            {
                workers.emplace_back([this] { workerLoop(); });
            }
            catch (const std::system_error&)
            {
                break; // fewer helpers; the calling thread takes their chunks
            }
        }
    }

    void stopWorkers()
    {
        {
            std::lock_guard<std::mutex> lock(state);
            // stopping is set under the mutex so the helpers' wait predicate sees it. It is
            // cleared after the join so later starts work again.
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& worker : workers)
        {
            worker.join();
        }
        workers.clear();
        stopping = false;
    }

    std::mutex runLock; // one job at a time
    std::mutex state;   // guards everything below
    std::condition_variable wake;
    std::condition_variable finished;
    const std::function<void(int64_t)>* job = nullptr;
    int64_t next = 0;
    int64_t total = 0;
    int64_t done = 0;
    std::exception_ptr failure;
    bool stopping = false;
    std::vector<std::thread> workers;
    int wanted = defaultThreads();
};

KernelPool& pool()
{
    static KernelPool instance;
    return instance;
}

} // namespace

void setKernelThreads(int threads)
{
    pool().resize(threads);
}

int kernelThreads()
{
    return pool().size();
}

void forEachChunk(int64_t chunks, const std::function<void(int64_t)>& kernel)
{
    pool().run(chunks, kernel);
}

void sumChunkPartials(const float* partials, int64_t chunks, int64_t size, float* sum)
{
    std::fill_n(sum, size, 0.0f);
    for (int64_t c = 0; c < chunks; ++c)
    {
        for (int64_t i = 0; i < size; ++i)
        {
            sum[i] += partials[c * size + i];
        }
    }
}

} // namespace drux
