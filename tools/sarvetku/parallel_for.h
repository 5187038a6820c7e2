// Runs body(0) ... body(count - 1) on at most `threads` threads of a oneTBB
// arena, and no more than the cores this process may use; returns when all
// have run. body must not throw.
#ifndef SARVETKU_TOOL_PARALLEL_FOR_H
#define SARVETKU_TOOL_PARALLEL_FOR_H

#include <cstddef>
#include <functional>

namespace sarvetku::tool {

void parallelFor(std::size_t count, unsigned threads, const std::function<void(std::size_t)> &body);

// The number of threads when none is asked for: every core.
unsigned defaultThreads();

}  // namespace sarvetku::tool

#endif
