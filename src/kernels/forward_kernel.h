// The three forward recursions of one host call, run step by step together:
// the filter (F, true division by each step's normaliser), the likelihood
// under Init and Pi as passed (InvScale), and the likelihood under the
// exponentials of ParamB and the state factors (InvScaleB, multiplication by
// the stored reciprocal). Every value is the double the inner steps give.
#ifndef SARVETKU_KERNELS_FORWARD_KERNEL_H
#define SARVETKU_KERNELS_FORWARD_KERNEL_H

#include <cstdint>

namespace sarvetku {

// Rows below are padded to `padded` doubles (a multiple of kRowMultiple),
// 64-byte aligned, with +0.0 in the padding. Host arrays are column-major
// and may have any alignment.
struct ForwardWork {
    const double *Phi;    // host, n x K
    double *F;            // host, n x K out
    double *InvScale;     // host, n out
    double *InvScaleB;    // host, n out
    std::int64_t n;
    int32_t K;
    std::int64_t padded;
    std::int64_t block;   // steps gathered per block
    const double *init;   // Init as passed
    const double *initB;  // exp(ParamB row 0)
    const double *pi;     // wide panels (kernels/panels.h): (l, k) is Pi[l][k] as passed
    const double *piB;    // wide panels: (l, k) is exp(ParamB(l + 1, k))
    std::int64_t piPanel;   // states per wide panel of pi and of piB, from forwardPanels
    std::int64_t piBPanel;
    const double *root;   // R_k
    const double *bracket;  // E_k
    double *phiBlock;     // block rows: Phi of the steps in the block
    double *fBlock;       // block rows: F of the steps in the block
    double *carryF;       // F of the step before the block
    double *carryA;       // normalised row of the InvScale recursion
    double *carryB;       // normalised row of the InvScaleB recursion
    double *weightF;      // one row each: the unnormalised weights of a step
    double *weightA;
    double *weightB;
};

// States per wide panel of the two transition matrices that the kernel
// reads for K states on the vector target it runs on: panels of 8 states
// for the few-states passes, and for the blocked passes one panel per tile
// of states, so that each tile reads its transitions as one contiguous run.
struct ForwardPanels {
    std::int64_t pi;
    std::int64_t piB;
};
ForwardPanels forwardPanels(int32_t K);

// Requires n >= 1 and K >= 1. Writes all n*K entries of F and all n entries
// of InvScale and InvScaleB; reads Phi and the rows above.
void runForwardKernel(const ForwardWork &work);

}  // namespace sarvetku

#endif
