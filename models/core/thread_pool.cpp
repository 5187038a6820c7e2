/*
 * Spreads a loop over a thread-local budget of threads. withThreads sets the budget for the length
 * of one call, workersFor caps it by the item count, and parallelFor starts workers that draw
 * their indices from one atomic counter. The calling thread works too, as worker 0, so n workers
 * need n - 1 new threads.
 */
#include "thread_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace sarvetku::models {
namespace {

thread_local std::size_t budget = 1;

std::size_t cores() {
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

}  // namespace

void withThreads(int threads, const std::function<void()> &fn) {
    const std::size_t saved = budget;
    budget = threads <= 0 ? cores() : static_cast<std::size_t>(threads);
    try {
        fn();
    } catch (...) {
        budget = saved;
        throw;
    }
    budget = saved;
}

std::size_t workersFor(std::size_t count) { return std::max<std::size_t>(1, std::min(count, budget)); }

void parallelFor(std::size_t count, const std::function<void(std::size_t, std::size_t)> &body) {
    const std::size_t workers = workersFor(count);
    if (workers == 1) {
        for (std::size_t i = 0; i < count; ++i) body(i, 0);
        return;
    }
    // Two items under a budget of 8 give 2 workers with 4 threads each; six items give 6 workers
    // with 1 each.
    const std::size_t share = std::max<std::size_t>(1, budget / workers);
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto work = [&](std::size_t worker) {
        // A new thread's copy of budget starts at 1, so the share is set inside the worker.
        budget = share;
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                body(i, worker);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure) failure = std::current_exception();
                // Moves the counter to the end: no worker takes a new item, but items already
                // begun still finish.
                next.store(count);
            }
        }
    };
    std::vector<std::thread> threads;
    const std::size_t saved = budget;
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work, w);
    work(0);
    budget = saved;
    for (std::thread &thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace sarvetku::models
