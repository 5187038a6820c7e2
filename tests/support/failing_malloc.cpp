/*
 * Stands in for malloc, free, calloc and realloc and forwards to the next definitions that dlsym
 * finds. While armed, an allocation call takes the next index, and the one whose index was chosen
 * returns null. Blocks that succeed go into a fixed table and leave it when freed, so what remains
 * at disarming is the count of unreleased blocks. Arming resets the report and the table, so a
 * report covers one arm and disarm pair.
 */
#include "support/failing_malloc.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstring>

namespace {

using MallocFn = void *(*)(std::size_t);
using FreeFn = void (*)(void *);
using CallocFn = void *(*)(std::size_t, std::size_t);
using ReallocFn = void *(*)(void *, std::size_t);

MallocFn realMalloc = nullptr;
FreeFn realFree = nullptr;
CallocFn realCalloc = nullptr;
ReallocFn realRealloc = nullptr;

// dlsym may allocate while the real functions are being looked up; those
// requests are served from this buffer and never freed.
alignas(16) unsigned char bootstrap[8192];
std::size_t bootstrapUsed = 0;
bool resolving = false;

void *bootstrapAlloc(std::size_t bytes) {
    // Rounds up to a multiple of 16, so that the next block keeps the buffer's alignment: 20 bytes
    // take 32, 16 take 16.
    const std::size_t rounded = (bytes + 15) & ~static_cast<std::size_t>(15);
    if (bootstrapUsed + rounded > sizeof bootstrap) {
        return nullptr;
    }
    void *block = bootstrap + bootstrapUsed;
    bootstrapUsed += rounded;
    return block;
}

bool fromBootstrap(void *block) {
    auto *p = static_cast<unsigned char *>(block);
    return p >= bootstrap && p < bootstrap + sizeof bootstrap;
}

void resolve() {
    // A request made by dlsym itself comes back here with resolving set. Returning at once stops
    // endless recursion and leaves the caller to use the bootstrap buffer.
    if (realMalloc != nullptr || resolving) {
        return;
    }
    resolving = true;
    realMalloc = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
    realFree = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
    realCalloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
    realRealloc = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "realloc"));
    resolving = false;
}

// Tracking state while armed. A fixed table keeps the interposer itself
// free of allocation.
constexpr std::size_t kMaxTracked = 1 << 16;
void *tracked[kMaxTracked];
std::size_t trackedCount = 0;
bool armed = false;
std::size_t failAt = SIZE_MAX;
sarvetku_test::AllocationReport report;

void track(void *block) {
    if (trackedCount < kMaxTracked) {
        tracked[trackedCount++] = block;
    }
}

bool untrack(void *block) {
    // Searches from the newest entry. The last entry then fills the gap, so the table stays dense
    // but not in order of allocation.
    for (std::size_t i = trackedCount; i-- > 0;) {
        if (tracked[i] == block) {
            tracked[i] = tracked[--trackedCount];
            return true;
        }
    }
    return false;
}

}  // namespace

namespace sarvetku_test {

void armAllocations(std::size_t index) {
    // Looked up before armed is set, so that what dlsym allocates is not counted.
    resolve();
    report = AllocationReport{};
    trackedCount = 0;
    failAt = index;
    armed = true;
}

AllocationReport disarmAllocations() {
    armed = false;
    report.unreleased = trackedCount;
    trackedCount = 0;
    return report;
}

}  // namespace sarvetku_test

extern "C" {

// True when the armed allocation being made now is the one to fail.
bool failThisOne() {
    // The count before the increment is the 0-based index: with failAt 2, the third call fails.
    const std::size_t index = report.allocations++;
    if (index == failAt) {
        ++report.failed;
        return true;
    }
    return false;
}

void *malloc(std::size_t bytes) {
    resolve();
    if (realMalloc == nullptr) {
        return bootstrapAlloc(bytes);
    }
    if (!armed) {
        return realMalloc(bytes);
    }
    if (failThisOne()) {
        return nullptr;
    }
    void *block = realMalloc(bytes);
    if (block != nullptr) {
        track(block);
    }
    return block;
}

void free(void *block) {
    // Bootstrap blocks did not come from the C runtime, so realFree must not be given one.
    if (block == nullptr || fromBootstrap(block)) {
        return;
    }
    resolve();
    if (armed && !untrack(block)) {
        ++report.foreignFrees;
    }
    realFree(block);
}

void *calloc(std::size_t count, std::size_t size) {
    resolve();
    // Tests its own pointer, because realMalloc is already set while calloc is still being looked
    // up.
    if (realCalloc == nullptr) {
        void *block = bootstrapAlloc(count * size);
        if (block != nullptr) {
            std::memset(block, 0, count * size);
        }
        return block;
    }
    if (!armed) {
        return realCalloc(count, size);
    }
    if (failThisOne()) {
        return nullptr;
    }
    void *block = realCalloc(count, size);
    if (block != nullptr) {
        track(block);
    }
    return block;
}

void *realloc(void *block, std::size_t bytes) {
    resolve();
    if (fromBootstrap(block)) {
        void *moved = malloc(bytes);
        if (moved != nullptr) {
            std::memcpy(moved, block, bytes);
        }
        return moved;
    }
    if (!armed) {
        return realRealloc(block, bytes);
    }
    // Decided before the old block is touched: a realloc that fails must leave that block valid,
    // and it stays tracked.
    if (failThisOne()) {
        return nullptr;
    }
    // A null block makes realloc act as malloc, so it is no foreign free.
    const bool known = block == nullptr || untrack(block);
    if (!known) {
        ++report.foreignFrees;
    }
    void *moved = realRealloc(block, bytes);
    if (moved != nullptr) {
        track(moved);
    }
    return moved;
}

}  // extern "C"
