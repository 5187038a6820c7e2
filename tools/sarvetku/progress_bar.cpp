/*
 * Draws the bar from a thread of its own while workers only raise the atomic done_. The destructor
 * stops and joins that thread before drawing the last state, so two draws never overlap.
 */
#include "progress_bar.h"

#include <chrono>
#include <string>

#include <unistd.h>

#include <fmt/format.h>

#include "message_text.h"

namespace sarvetku::tool {
namespace {

constexpr std::size_t kBarWidth = 30;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

ProgressBar::ProgressBar(std::FILE *stream, std::size_t total) : stream_(stream), total_(total) {
    if (total_ > 0 && isatty(fileno(stream_)) == 1) {
        drawer_ = std::thread([this] { redrawUntilStopped(); });
    }
}

ProgressBar::~ProgressBar() {
    if (!drawer_.joinable()) {
        return;
    }
    {
        // Setting the flag under the mutex keeps the drawer from missing the wake-up between its
        // check and its wait.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_one();
    drawer_.join();
    draw();
    writeQuietly(stream_, "\n");
}

void ProgressBar::draw() {
    const std::size_t done = done_.load(std::memory_order_relaxed);
    // With 7 of 20 done, 7 * 30 / 20 gives 10 marks, and 35%. done must not exceed total_, or the
    // unsigned kBarWidth - filled would wrap.
    const std::size_t filled = total_ == 0 ? kBarWidth : done * kBarWidth / total_;
    const std::size_t percent = total_ == 0 ? 100 : done * 100 / total_;
    writeQuietly(stream_, fmt::format("\rsmoothing [{}{}] {}/{} sequences {:3}%",
                                      std::string(filled, '#'), std::string(kBarWidth - filled, '.'),
                                      done, total_, percent));
}

void ProgressBar::redrawUntilStopped() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        draw();
        stop_.wait_for(lock, kRedrawEvery, [this] { return stopping_; });
    }
}

}  // namespace sarvetku::tool
