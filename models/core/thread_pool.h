// The modelling layer's parallel loops on plain std::threads: body(i,
// worker) for i in [0, count), items handed out in ascending order to the
// workers of the calling thread's budget. Each i writes only its own
// outputs and every sum over i runs in order afterwards, so results do not
// depend on the number of threads. Threads are joined before parallelFor
// returns (which also makes every write visible to the caller).
#ifndef SARVETKU_MODELS_CORE_THREAD_POOL_H
#define SARVETKU_MODELS_CORE_THREAD_POOL_H

#include <cstddef>
#include <functional>

namespace sarvetku::models {

// Runs fn with a budget of `threads` threads (0: every core) for the
// parallelFor calls it makes on this thread.
void withThreads(int threads, const std::function<void()> &fn);

// Workers parallelFor(count, ...) will use: min(count, budget), at least 1.
std::size_t workersFor(std::size_t count);

// A worker's nested parallelFor calls share the budget: each of the w
// workers gets budget / w threads (at least 1). The first exception of a
// body is rethrown after every worker has stopped.
void parallelFor(std::size_t count, const std::function<void(std::size_t, std::size_t)> &body);

}  // namespace sarvetku::models

#endif
