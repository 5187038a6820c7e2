// Moving steps between the host's column-major n x K arrays, where the K
// states of one step lie n doubles apart, and padded rows, where they lie
// side by side. Plain copies: every bit arrives as it left. Each state's
// column is walked over consecutive steps, so the host is read and written
// in runs of whole cache lines.
#ifndef SARVETKU_KERNELS_HOST_COLUMNS_H
#define SARVETKU_KERNELS_HOST_COLUMNS_H

#include <cstdint>

namespace sarvetku {

// Steps first .. first + count - 1 of `host` into rows 0 .. count - 1.
inline void gatherSteps(const double *host, std::int64_t n, int32_t K, std::int64_t first,
                        std::int64_t count, std::int64_t padded, double *rows) {
    for (int32_t k = 0; k < K; ++k) {
        const double *column = host + k * n + first;
        for (std::int64_t i = 0; i < count; ++i) {
            rows[i * padded + k] = column[i];
        }
    }
}

// Rows 0 .. count - 1 into steps first .. first + count - 1 of `host`.
inline void scatterSteps(const double *rows, std::int64_t n, int32_t K, std::int64_t first,
                         std::int64_t count, std::int64_t padded, double *host) {
    for (int32_t k = 0; k < K; ++k) {
        double *column = host + k * n + first;
        for (std::int64_t i = 0; i < count; ++i) {
            column[i] = rows[i * padded + k];
        }
    }
}

// The padded row `from` copied into `to`.
inline void copyRow(const double *from, std::int64_t padded, double *to) {
    for (std::int64_t k = 0; k < padded; ++k) {
        to[k] = from[k];
    }
}

}  // namespace sarvetku

#endif
