// The modelling layer's parallel loops, on oneTBB: body(i) for i in
// [0, count) on up to `threads` threads (0: every core the process may
// use). Each i writes only its own outputs and every sum over i runs in
// order afterwards, so results do not depend on the thread count.
#ifndef SARVETKU_MODELS_CORE_THREAD_POOL_H
#define SARVETKU_MODELS_CORE_THREAD_POOL_H

#include <cstddef>
#include <functional>

namespace sarvetku::models {

// Runs fn inside an arena of `threads` threads; parallelFor calls inside it
// (nested ones too) share those threads.
void withThreads(int threads, const std::function<void()> &fn);

void parallelFor(std::size_t count, const std::function<void(std::size_t)> &body);

}  // namespace sarvetku::models

#endif
