// Per-target pieces shared by the kernels: the vector type over states and
// where a vector of states sits in a padded row or a panelled matrix.
// Included once per target from within foreach_target, hence the toggled
// guard instead of a plain one.
#if defined(SARVETKU_KERNELS_STATE_VECTORS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SARVETKU_KERNELS_STATE_VECTORS_INL_H_
#undef SARVETKU_KERNELS_STATE_VECTORS_INL_H_
#else
#define SARVETKU_KERNELS_STATE_VECTORS_INL_H_
#endif

#include <cstdint>

#include "hwy/highway.h"
#include "kernels/panels.h"

HWY_BEFORE_NAMESPACE();
namespace sarvetku {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// At most 8 lanes, so that a padded row is always a whole number of vectors.
using Tag = hn::CappedTag<double, 8>;

// Vectors in one panel of 8 states.
constexpr int kPanelVectors = static_cast<int>(kRowMultiple / hn::MaxLanes(Tag()));

// K states rounded up to whole vectors; padded rows hold at least this many.
HWY_INLINE std::int64_t vectorStates(int32_t K, std::int64_t lanes) {
    return (K + lanes - 1) / lanes * lanes;
}

// Where vector v of a tile starting at state k begins in row 0 of a
// panelled matrix; row l is l panel rows further on.
HWY_INLINE const double *tileVector(const double *matrix, int32_t K, std::int64_t k, int v,
                                    std::int64_t lanes) {
    const std::int64_t state = k + v * lanes;
    return panelStart(matrix, K, state / kRowMultiple) + state % kRowMultiple;
}

}  // namespace HWY_NAMESPACE
}  // namespace sarvetku
HWY_AFTER_NAMESPACE();

#endif
