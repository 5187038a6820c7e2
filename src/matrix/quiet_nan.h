// A refused call or a failed allocation has no error channel: the outputs it
// owns are filled with quiet NaN so that no stale value passes for a result.
#ifndef SARVETKU_MATRIX_QUIET_NAN_H
#define SARVETKU_MATRIX_QUIET_NAN_H

#include <cstddef>
#include <cstdint>
#include <limits>

namespace sarvetku {

inline void fillQuietNaN(double *out, std::int64_t count) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::int64_t i = 0; i < count; ++i) {
        out[i] = nan;
    }
}

// Element count of a rows x cols host matrix, formed in 64 bits.
inline std::int64_t elementCount(int32_t rows, int32_t cols) {
    return rows > 0 && cols > 0 ? static_cast<std::int64_t>(rows) * cols : 0;
}

}  // namespace sarvetku

#endif
