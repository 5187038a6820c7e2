/*
 * Makes one zeroed heap block, aligns its start and hands out consecutive slices by advancing a
 * pointer; the destructor frees them all together.
 */
#include "kernels/arena.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace sarvetku {
namespace {

constexpr std::size_t kAlignment = kRowMultiple * sizeof(double);

}  // namespace

Arena::Arena(std::uint64_t doubles) {
    // Leaves room for the slack, so bytes + kAlignment cannot wrap.
    const std::uint64_t limit = (SIZE_MAX - kAlignment) / sizeof(double);
    if (doubles > limit) {
        return;
    }
    const std::size_t bytes = static_cast<std::size_t>(doubles) * sizeof(double);
    block_ = std::malloc(bytes + kAlignment);
    if (block_ == nullptr) {
        return;
    }
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(block_);
    // Rounds up to a multiple of 64: address 80 gives 143 / 64 * 64 = 128.
    const std::uintptr_t aligned = (address + kAlignment - 1) / kAlignment * kAlignment;
    next_ = reinterpret_cast<double *>(aligned);
    // All bits zero is +0.0: padded lanes and unused rows hold finite zeros.
    std::memset(next_, 0, bytes);
}

Arena::~Arena() { std::free(block_); }

double *Arena::take(std::int64_t doubles) {
    double *slice = next_;
    next_ += doubles;
    return slice;
}

}  // namespace sarvetku
