// The smoother of one host call in a single backward sweep: at step t the
// prediction G[t + 1] from F[t], then Tau[t] from Tau[t + 1], G[t + 1] and
// F[t]. Every value is the double the inner steps give.
#ifndef SARVETKU_KERNELS_BACKWARD_KERNEL_H
#define SARVETKU_KERNELS_BACKWARD_KERNEL_H

#include <cstdint>

namespace sarvetku {

// Rows below are padded to `padded` doubles (a multiple of kRowMultiple),
// 64-byte aligned, with +0.0 in the padding. Host arrays are column-major
// and may have any alignment.
struct BackwardWork {
    const double *F;      // host, n x K
    double *Tau;          // host, n x K out
    double *G;            // host, n x K out (rows 0..n-1 when n >= 2)
    std::int64_t n;
    int32_t K;
    std::int64_t padded;
    std::int64_t block;   // rows of each block buffer, at least the steps a pass gathers at once
    const double *pi;     // panelled (kernels/panels.h): (l, k) is Pi[l][k]
    const double *piT;    // panelled: (j, k) is Pi[k][j]
    double *fBlock;       // block rows: F of the steps in the block
    double *gBlock;       // block rows: G[t + 1] of each step t in the block
    double *tauBlock;     // block rows: Tau of the steps in the block
    double *carryTau;     // Tau of the step after the block
};

// Requires n >= 1 and K >= 1. Writes all n*K entries of Tau, and all of G
// when n >= 2 (G is not touched when n = 1); reads F and the rows above.
void runBackwardKernel(const BackwardWork &work);

}  // namespace sarvetku

#endif
