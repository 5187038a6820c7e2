// The layout of the K x K transition matrices the kernels read: panels of 8
// states (kRowMultiple, the widest vector of any target). Panel p holds the
// columns 8p .. 8p + 7 of every row l, row after row, so the running sums of
// one panel walk a contiguous run of 64-byte lines; a plain row-after-row
// matrix would be walked with a stride of K doubles, which crowds the few
// cache sets that such a stride maps to once K reaches the dozens.
#ifndef SARVETKU_KERNELS_PANELS_H
#define SARVETKU_KERNELS_PANELS_H

#include <cstdint>

#include "kernels/arena.h"

namespace sarvetku {

// Position of element (l, k) of a panelled K x K matrix.
inline std::int64_t panelIndex(int32_t K, int32_t l, int32_t k) {
    const std::int64_t panel = k / kRowMultiple;
    return (panel * K + l) * kRowMultiple + k % kRowMultiple;
}

// Start of panel p (states 8p .. 8p + 7).
inline const double *panelStart(const double *matrix, int32_t K, std::int64_t p) {
    return matrix + p * K * kRowMultiple;
}

}  // namespace sarvetku

#endif
