// The working memory of one fast host call: a single heap block, obtained
// before any output is written and released before the call returns, carved
// into 64-byte aligned slices. Its size depends on K and the block of steps
// alone, never on n.
#ifndef SARVETKU_KERNELS_ARENA_H
#define SARVETKU_KERNELS_ARENA_H

#include <cstddef>
#include <cstdint>

namespace sarvetku {

// Doubles per padded state row: every row of K states is rounded up to a
// multiple of 8 doubles (64 bytes), the widest vector of any target, so the
// kernels never need a partial vector and padded lanes stay out of every sum.
constexpr std::int64_t kRowMultiple = 8;

inline std::int64_t paddedStates(int32_t K) {
    return (static_cast<std::int64_t>(K) + kRowMultiple - 1) / kRowMultiple * kRowMultiple;
}

// Steps per block when the column-major host arrays are gathered into rows:
// about 1024 doubles (8 KiB) per block buffer, so that the two or three
// buffers of a pass stay in the first-level cache, between 16 and 256
// steps, and never more steps than the call has.
inline std::int64_t blockSteps(std::int64_t padded, std::int64_t n) {
    std::int64_t steps = 1024 / padded;
    steps = steps < 16 ? 16 : (steps > 256 ? 256 : steps);
    return steps < n ? steps : n;
}

class Arena {
public:
    // One malloc of `doubles` doubles plus alignment slack, cleared to +0.0.
    // A count whose byte size does not fit the size type counts as a failure.
    explicit Arena(std::uint64_t doubles);
    ~Arena();
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;

    bool obtained() const { return block_ != nullptr; }

    // The next `doubles` doubles; counts are multiples of kRowMultiple, so
    // every slice starts on a 64-byte boundary.
    double *take(std::int64_t doubles);

private:
    void *block_ = nullptr;
    double *next_ = nullptr;
};

}  // namespace sarvetku

#endif
