// Buffers handed back once their contents are used, for the next sequences
// of a batch: each is then formatted or smoothed into memory that is large
// enough and mapped already, instead of into buffers grown afresh (copied
// at every growth, their pages faulted in again whenever the allocator has
// given them back to the system, as glibc does with blocks above its mmap
// threshold, at most 32 MB, and with the top of its heap).
#ifndef SARVETKU_TOOL_BUFFER_POOL_H
#define SARVETKU_TOOL_BUFFER_POOL_H

#include <cstddef>
#include <limits>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace sarvetku::tool {

// Buffer: a std::vector or an fmt::basic_memory_buffer (capacity(),
// clear(), moves). Safe from many threads at once.
template <typename Buffer>
class BufferPool {
public:
    // An empty buffer: of those given back, the smallest that holds size
    // elements, else the largest (to be grown), else a new one. A buffer is
    // thus allocated or grown only while no free one is large enough, so
    // the pool holds no more large buffers than were in use at once.
    Buffer take(std::size_t size = std::numeric_limits<std::size_t>::max()) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) {
            return Buffer();
        }
        auto fits = free_.end();
        auto largest = free_.begin();
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (it->capacity() >= size && (fits == free_.end() || it->capacity() < fits->capacity())) {
                fits = it;
            }
            if (it->capacity() > largest->capacity()) {
                largest = it;
            }
        }
        const auto chosen = fits != free_.end() ? fits : largest;
        Buffer buffer = std::move(*chosen);
        if (chosen != free_.end() - 1) {
            *chosen = std::move(free_.back());
        }
        free_.pop_back();
        return buffer;
    }

    // Keeps buffer, emptied, for a later take; one with no memory of its
    // own (moved from) is dropped, and so is one the pool has no room left
    // to list (it is freed: nothing is lost but the reuse).
    void give(Buffer &&buffer) {
        if (buffer.capacity() <= 1) {
            return;
        }
        Buffer kept = std::move(buffer);
        kept.clear();
        const std::lock_guard<std::mutex> lock(mutex_);
        try {
            free_.push_back(std::move(kept));
        } catch (const std::bad_alloc &) {
        }
    }

private:
    std::mutex mutex_;
    std::vector<Buffer> free_;
};

}  // namespace sarvetku::tool

#endif
