#include "thread_pool.h"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace sarvetku::models {

void withThreads(int threads, const std::function<void()> &fn) {
    const int cores = std::max(1, tbb::info::default_concurrency());
    tbb::task_arena arena(threads <= 0 ? cores : std::min(threads, cores));
    arena.execute(fn);
}

void parallelFor(std::size_t count, const std::function<void(std::size_t)> &body) {
    if (count == 1) {
        body(0);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count),
                      [&](const tbb::blocked_range<std::size_t> &range) {
                          for (std::size_t i = range.begin(); i != range.end(); ++i) body(i);
                      });
}

}  // namespace sarvetku::models
