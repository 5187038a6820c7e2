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

// Wide panels: `width` states (a multiple of kRowMultiple) per panel, the
// last one narrower when the padded row is not a whole number of them. A
// tile that walks all the states of one panel reads a single contiguous run
// of the matrix, one stream for the processor's prefetchers to follow; the
// same tile over several 8-state panels reads one stream per panel, and from
// the second-level cache (a 512 KiB matrix at K = 256) four or eight such
// streams took about twice as long as one. The panels above are wide panels
// of width kRowMultiple.

// States of panel p: `width`, or what is left of the padded row.
inline std::int64_t widePanelStates(std::int64_t padded, std::int64_t width, std::int64_t p) {
    const std::int64_t left = padded - p * width;
    return left < width ? left : width;
}

// Position of element (l, k) of a K x K matrix in wide panels.
inline std::int64_t widePanelIndex(int32_t K, std::int64_t padded, std::int64_t width,
                                   int32_t l, int32_t k) {
    const std::int64_t p = k / width;
    return p * width * K + l * widePanelStates(padded, width, p) + (k - p * width);
}

}  // namespace sarvetku

#endif
