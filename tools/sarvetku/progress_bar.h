// A one-line progress bar on standard error while sequences are smoothed,
// drawn only when standard error is a terminal: redirected to a file or a
// pipe, the tool writes no bar at all. Written by hand: Debian packages no
// C++ progress-bar library.
#ifndef SARVETKU_TOOL_PROGRESS_BAR_H
#define SARVETKU_TOOL_PROGRESS_BAR_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <thread>

namespace sarvetku::tool {

class ProgressBar {
public:
    // Draws to stream when it is a terminal and there is something to
    // count, redrawing a few times a second from a thread of its own;
    // otherwise does nothing.
    ProgressBar(std::FILE *stream, std::size_t total);
    // Draws the final state and ends the line.
    ~ProgressBar();
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    // One more item done; safe from any thread.
    void advance() { done_.fetch_add(1, std::memory_order_relaxed); }

    bool shown() const { return drawer_.joinable(); }

private:
    void draw();
    void redrawUntilStopped();

    std::FILE *stream_;
    std::size_t total_;
    std::atomic<std::size_t> done_{0};
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread drawer_;
};

}  // namespace sarvetku::tool

#endif
