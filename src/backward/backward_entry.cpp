// The host's entry to the backward pass. It computes the same doubles as the
// reference composition of the inner steps (reference/backward_reference.cpp),
// straight from the host's column-major arrays into Tau and G in one
// backward sweep over blocks of gathered steps, with one working block of
// O(K^2) doubles and no copy of any n-row matrix. F and Pi are only read,
// never written back.
#include <cstdint>

#include "backward/refusal.h"
#include "kernels/arena.h"
#include "kernels/backward_kernel.h"
#include "kernels/panels.h"
#include "sarvetku.h"

namespace {

using sarvetku::BackwardWork;

// Doubles of the working block: Pi row after row and transposed, the carried
// row of Tau and the three block buffers.
std::uint64_t workingDoubles(std::int64_t padded, std::int64_t block, int32_t K) {
    const auto rows = static_cast<std::uint64_t>(2) * static_cast<std::uint64_t>(K) + 1 +
                      3 * static_cast<std::uint64_t>(block);
    return rows * static_cast<std::uint64_t>(padded);
}

// Row l of `pi` holds Pi[l][k] over k (the predictions); row j of `piT`
// holds Pi[k][j] over k (the smoothing terms), which is column j of the
// column-major host matrix. Both are panelled.
void prepare(sarvetku::Arena &arena, const double *Pi, BackwardWork &w) {
    const int32_t K = w.K;
    const std::int64_t matrix = static_cast<std::int64_t>(K) * w.padded;
    double *pi = arena.take(matrix);
    double *piT = arena.take(matrix);
    for (int32_t l = 0; l < K; ++l) {
        for (int32_t k = 0; k < K; ++k) {
            const std::int64_t at = sarvetku::panelIndex(K, l, k);
            pi[at] = Pi[l + static_cast<std::int64_t>(k) * K];
            piT[at] = Pi[k + static_cast<std::int64_t>(l) * K];
        }
    }
    w.pi = pi;
    w.piT = piT;
    w.carryTau = arena.take(w.padded);
    w.fBlock = arena.take(w.block * w.padded);
    w.gBlock = arena.take(w.block * w.padded);
    w.tauBlock = arena.take(w.block * w.padded);
}

}  // namespace

extern "C" {

SARVETKU_API void Backward(double *F, double *Pi, int32_t *n, int32_t *K, double *Tau,
                           double *G) {
    const int32_t steps = *n;
    const int32_t states = *K;
    if (steps <= 0 || states <= 0) {
        return;  // K = 0 has nothing to compute or write.
    }
    BackwardWork w{};
    w.F = F;
    w.Tau = Tau;
    w.G = G;
    w.n = steps;
    w.K = states;
    w.padded = sarvetku::paddedStates(states);
    w.block = sarvetku::blockSteps(w.padded, steps);
    // Everything is obtained before any output is written.
    sarvetku::Arena arena(workingDoubles(w.padded, w.block, states));
    if (!arena.obtained()) {
        sarvetku::refuseBackward(Tau, G, steps, states);
        return;
    }
    prepare(arena, Pi, w);
    sarvetku::runBackwardKernel(w);
}

}  // extern "C"
