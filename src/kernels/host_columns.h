// Moving steps between the host's column-major n x K arrays, where the K
// states of one step lie n doubles apart, and padded rows, where they lie
// side by side. Plain copies: every bit arrives as it left.
#ifndef SARVETKU_KERNELS_HOST_COLUMNS_H
#define SARVETKU_KERNELS_HOST_COLUMNS_H

#include <cstdint>

#include "kernels/always_inline.h"

namespace sarvetku {

// Steps are moved in chunks of 8: each state's column is read or written a
// whole cache line at a time, and a chunk's 8 rows stay in cache while all K
// states pass.
constexpr std::int64_t kChunkSteps = 8;

// Steps the register-resident passes gather and scatter at a time: one, so
// that the host columns are read and written in place, step by step, and
// their memory traffic overlaps the step-to-step chain. A burst of a whole
// block (or even of 8 steps) stalls the chain while its lines come from
// memory: with the host arrays beyond the caches (n = 1e6) the burst of 8
// was a third slower at K = 8 and 16.
constexpr std::int64_t kStepsInFlight = 1;

// The register-resident passes gather each step this many steps before its
// turn, into a ring of kRingSteps rows. A vector load of a row whose scalar
// stores are still in the store buffer cannot take its data from them: it
// waits until every one has been written to the cache, and they are written
// only once all older instructions have retired, the previous step's chain
// included. Gathered ahead, the stores have long been written when the row
// is loaded.
constexpr std::int64_t kAheadSteps = 4;
constexpr std::int64_t kRingSteps = 8;
static_assert(kAheadSteps < kRingSteps, "a step is gathered into a row no longer in use");

// The ring row of step t (t >= 0); `rows` holds at least min(n, kRingSteps)
// rows of `padded` doubles.
inline double *ringRow(double *rows, std::int64_t padded, std::int64_t t) {
    return rows + t % kRingSteps * padded;
}

// The passes ask for the host columns' lines this many steps before they
// reach them. A column-major array is K streams, two or three arrays per
// pass, more than the processor's own prefetchers follow; and a store that
// misses the cache holds its place in the store buffer until its line
// arrives, so with one such store per column and step the buffer fills and
// the step-to-step chain stalls behind it.
constexpr std::int64_t kPrefetchSteps = 32;

// The lines of the K columns of `host` that hold steps first .. first +
// count - 1, asked for reading (kWrite false) or writing: one request per
// column for each step that is a multiple of kChunkSteps, which over
// successive calls covers every line. Steps outside 0 .. n - 1 ask for
// nothing.
template <bool kWrite>
inline void prefetchSteps(const double *host, std::int64_t n, int32_t K, std::int64_t first,
                          std::int64_t count) {
    const std::int64_t begin = first < 0 ? 0 : first;
    const std::int64_t end = first + count < n ? first + count : n;
    for (std::int64_t t = (begin + kChunkSteps - 1) / kChunkSteps * kChunkSteps; t < end;
         t += kChunkSteps) {
        for (int32_t k = 0; k < K; ++k) {
            __builtin_prefetch(host + k * n + t, kWrite ? 1 : 0, 3);
        }
    }
}

// As prefetchSteps for the one step `step`, the requests spread over the
// steps: only the columns k with k % kChunkSteps == step % kChunkSteps, so
// that kChunkSteps successive steps ask for every column's line once, a few
// requests a step. Forced inline: GCC takes a function whose only effect is
// a prefetch for one without any effect, and where it declines to inline
// it (in the largest passes) it deletes the call and the requests with it.
template <bool kWrite>
inline SARVETKU_ALWAYS_INLINE void prefetchStepSpread(const double *host, std::int64_t n, int32_t K,
                                                      std::int64_t step) {
    if (step < 0 || step >= n) {
        return;
    }
    for (std::int64_t k = step % kChunkSteps; k < K; k += kChunkSteps) {
        __builtin_prefetch(host + k * n + step, kWrite ? 1 : 0, 3);
    }
}

// Steps first .. first + count - 1 of `host` into rows 0 .. count - 1.
inline void gatherSteps(const double *host, std::int64_t n, int32_t K, std::int64_t first,
                        std::int64_t count, std::int64_t padded, double *rows) {
    for (std::int64_t chunk = 0; chunk < count; chunk += kChunkSteps) {
        const std::int64_t end = chunk + kChunkSteps < count ? chunk + kChunkSteps : count;
        for (int32_t k = 0; k < K; ++k) {
            const double *column = host + k * n + first;
            for (std::int64_t i = chunk; i < end; ++i) {
                rows[i * padded + k] = column[i];
            }
        }
    }
}

// Rows 0 .. count - 1 into steps first .. first + count - 1 of `host`.
inline void scatterSteps(const double *rows, std::int64_t n, int32_t K, std::int64_t first,
                         std::int64_t count, std::int64_t padded, double *host) {
    for (std::int64_t chunk = 0; chunk < count; chunk += kChunkSteps) {
        const std::int64_t end = chunk + kChunkSteps < count ? chunk + kChunkSteps : count;
        for (int32_t k = 0; k < K; ++k) {
            double *column = host + k * n + first;
            for (std::int64_t i = chunk; i < end; ++i) {
                column[i] = rows[i * padded + k];
            }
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
