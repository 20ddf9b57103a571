#include "bands.h"

#include "progress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <exception>
#include <thread>

namespace quorval_cli {

std::size_t choose_band_count(std::size_t units, std::size_t min_band, int threads,
                              bool progress_shown)
{
    const auto thread_count = static_cast<std::size_t>(std::max(threads, 1));
    std::size_t bands = thread_count;
    if (progress_shown)
        bands = std::max(thread_count, std::min(4 * thread_count, units / min_band));
    return std::clamp<std::size_t>(bands, 1, std::max<std::size_t>(units, 1));
}

std::vector<Band> split_into_bands(std::size_t units, std::size_t band_count)
{
    std::vector<Band> bands;
    std::size_t first = 0;
    for (std::size_t b = 0; b < band_count; ++b) {
        const std::size_t end = units * (b + 1) / band_count;
        bands.push_back({first, end - first});
        first = end;
    }
    return bands;
}

namespace {

// Up to `count` threads running `work`. Creating one fails when the system
// is short of threads or memory for their stacks (ulimit -u, ulimit -v); the
// run then goes on with those already running, and says so, since a band
// gives the same bits whichever thread computes it.
std::vector<std::thread> start_threads(std::size_t count, const std::function<void()> &work)
{
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::exception &error) { // std::system_error, or std::bad_alloc
            std::fprintf(stderr,
                         "quorval: warning: --threads: started %zu of %zu threads (%s); the run "
                         "goes on with %s\n",
                         threads.size(), count, error.what(),
                         threads.empty() ? "the main thread" : "those");
            break;
        }
    }
    return threads;
}

} // namespace

void run_tasks(const char *what, std::size_t count, int threads,
               const std::function<void(std::size_t)> &task)
{
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished_one;
    std::size_t done = 0;

    const auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            task(i);
            const std::lock_guard<std::mutex> lock(mutex);
            ++done;
            finished_one.notify_one();
        }
    };
    const auto thread_count =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), count);
    auto workers = start_threads(thread_count, work);
    if (workers.empty())
        work(); // not even one thread: this one does it all

    ProgressBar progress(what, count);
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (done < count) {
            finished_one.wait_for(lock, std::chrono::milliseconds(200));
            progress.show(done);
        }
    }
    for (auto &worker : workers)
        worker.join();
    progress.finish();
}

} // namespace quorval_cli
