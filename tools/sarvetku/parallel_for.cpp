#include "parallel_for.h"

#include <algorithm>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace sarvetku::tool {

void parallelFor(std::size_t count, unsigned threads, const std::function<void(std::size_t)> &body) {
    // No more threads than oneTBB runs at once (the cores this process may
    // use): asking for more only makes it print a warning.
    const unsigned cores = static_cast<unsigned>(std::max(1, tbb::info::default_concurrency()));
    tbb::task_arena arena(static_cast<int>(std::min(threads, cores)));
    arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count),
                          [&](const tbb::blocked_range<std::size_t> &range) {
                              for (std::size_t i = range.begin(); i != range.end(); ++i) {
                                  body(i);
                              }
                          });
    });
}

unsigned defaultThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

}  // namespace sarvetku::tool
