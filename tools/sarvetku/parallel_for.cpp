#include "parallel_for.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "thread_sanitizer.h"

namespace sarvetku::tool {
namespace {

// The body of the running parallelFor. The threads find it here rather than
// in a capture: oneTBB copies a functor into task objects its run time hands
// between threads, and a ThreadSanitizer build cannot see that hand-over
// (see thread_sanitizer.h). Reached through an atomic and the two edges
// below, it is ordered for ThreadSanitizer as it is for the machine.
std::atomic<const std::function<void(std::size_t)> *> runningBody{nullptr};
char bodyHandedOut = 0;  // addresses for the edges, never read
char bodyFinished = 0;

void runRange(const tbb::blocked_range<std::size_t> &range) {
    acquireFrom(&bodyHandedOut);
    const std::function<void(std::size_t)> &body = *runningBody.load(std::memory_order_acquire);
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
        body(i);
    }
    releaseTo(&bodyFinished);
}

}  // namespace

void parallelFor(std::size_t count, unsigned threads, const std::function<void(std::size_t)> &body) {
    // No more threads than oneTBB runs at once (the cores this process may
    // use): asking for more only makes it print a warning.
    const unsigned cores = static_cast<unsigned>(std::max(1, tbb::info::default_concurrency()));
    tbb::task_arena arena(static_cast<int>(std::min(threads, cores)));
    const auto *outer = runningBody.exchange(&body, std::memory_order_release);
    releaseTo(&bodyHandedOut);
    arena.execute([count] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count),
                          [](const tbb::blocked_range<std::size_t> &range) { runRange(range); });
    });
    acquireFrom(&bodyFinished);
    runningBody.store(outer, std::memory_order_release);
}

unsigned defaultThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

}  // namespace sarvetku::tool
