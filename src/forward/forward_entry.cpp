// The host's entry to the forward pass. It computes the same doubles as the
// reference composition of the inner steps (reference/forward_reference.cpp),
// straight from the host's column-major arrays into its outputs: the filter
// and both likelihood recursions run together, step by step, over blocks of
// gathered steps, with one working block of O(K^2) doubles and no copy of
// any n-row matrix. Phi and ParamB are only read, never written back.
#include <cmath>
#include <cstdint>

#include "forward/refusal.h"
#include "kernels/arena.h"
#include "kernels/forward_kernel.h"
#include "kernels/panels.h"
#include "likelihood/exponential.h"
#include "likelihood/likelihood.h"
#include "likelihood/scaled_recursion.h"
#include "likelihood/state_factors.h"
#include "sarvetku.h"

namespace {

using sarvetku::ForwardWork;

// Rows of the working block besides the two transition matrices and the two
// block buffers: init, initB, root, bracket, three carried rows and three
// weight rows, as layOut takes them.
constexpr std::uint64_t kStateRows = 10;

std::uint64_t workingDoubles(std::int64_t padded, std::int64_t block, int32_t K) {
    const auto rows = static_cast<std::uint64_t>(2) * static_cast<std::uint64_t>(K) +
                      kStateRows + 2 * static_cast<std::uint64_t>(block);
    return rows * static_cast<std::uint64_t>(padded);
}

// The rows the entry fills before the recursions run.
struct InputRows {
    double *pi;
    double *piB;
    double *init;
    double *initB;
    double *root;
    double *bracket;
};

InputRows layOut(sarvetku::Arena &arena, ForwardWork &w) {
    const std::int64_t matrix = static_cast<std::int64_t>(w.K) * w.padded;
    InputRows rows{};
    w.pi = rows.pi = arena.take(matrix);
    w.piB = rows.piB = arena.take(matrix);
    w.init = rows.init = arena.take(w.padded);
    w.initB = rows.initB = arena.take(w.padded);
    w.root = rows.root = arena.take(w.padded);
    w.bracket = rows.bracket = arena.take(w.padded);
    w.carryF = arena.take(w.padded);
    w.carryA = arena.take(w.padded);
    w.carryB = arena.take(w.padded);
    w.weightF = arena.take(w.padded);
    w.weightA = arena.take(w.padded);
    w.weightB = arena.take(w.padded);
    w.phiBlock = arena.take(w.block * w.padded);
    w.fBlock = arena.take(w.block * w.padded);
    return rows;
}

// The rows the recursions read: Init and Pi as passed; the exponentials of
// ParamB rows 0..K (row l + 1 of ParamB is row l of the transitions); the
// state factors of rows P-4..P-1. Both transition matrices are in wide
// panels of the widths the kernel asks for.
void prepare(const double *Init, const double *Pi, const double *ParamB, const ForwardWork &w,
             int32_t P, const InputRows &rows) {
    const int32_t K = w.K;
    for (int32_t l = 0; l < K; ++l) {
        for (int32_t k = 0; k < K; ++k) {
            rows.pi[sarvetku::widePanelIndex(K, w.padded, w.piPanel, l, k)] =
                Pi[l + static_cast<std::int64_t>(k) * K];
            rows.piB[sarvetku::widePanelIndex(K, w.padded, w.piBPanel, l, k)] =
                sarvetku::exponential(ParamB[static_cast<std::int64_t>(l + 1) * K + k]);
        }
    }
    for (int32_t k = 0; k < K; ++k) {
        rows.init[k] = Init[k];
        rows.initB[k] = sarvetku::exponential(ParamB[k]);
    }
    const double *factors = ParamB + static_cast<std::int64_t>(P - 4) * K;
    sarvetku::stateFactors(factors, factors + K, factors + 2 * K, factors + 3 * K, K,
                           rows.root, rows.bracket);
}

// Init and Pi receive the exponentials the InvScaleB recursion used.
void expandInto(const ForwardWork &w, double *Init, double *Pi) {
    const int32_t K = w.K;
    for (int32_t i = 0; i < K; ++i) {
        for (int32_t j = 0; j < K; ++j) {
            Pi[i + static_cast<std::int64_t>(j) * K] =
                w.piB[sarvetku::widePanelIndex(K, w.padded, w.piBPanel, i, j)];
        }
    }
    for (int32_t k = 0; k < K; ++k) {
        Init[k] = w.initB[k];
    }
}

}  // namespace

extern "C" {

SARVETKU_API void Forward(double *Phi, double *Init, double *Pi, double *ParamB, int32_t *n,
                          int32_t *K, int32_t *P, double *F, double *InvScale,
                          double *InvScaleB) {
    const int32_t steps = *n;
    const int32_t states = *K;
    const int32_t rows = *P;
    if (sarvetku::forwardRefused(F, InvScale, InvScaleB, steps, states, rows)) {
        return;
    }
    if (states == 0) {
        sarvetku::emptyModelReciprocals(InvScale, steps);
        sarvetku::emptyModelReciprocals(InvScaleB, steps);
        return;
    }
    ForwardWork w{};
    w.Phi = Phi;
    w.F = F;
    w.InvScale = InvScale;
    w.InvScaleB = InvScaleB;
    w.n = steps;
    w.K = states;
    w.padded = sarvetku::paddedStates(states);
    w.block = sarvetku::blockSteps(w.padded, steps);
    const sarvetku::ForwardPanels panels = sarvetku::forwardPanels(states);
    w.piPanel = panels.pi;
    w.piBPanel = panels.piB;
    // Everything is obtained before any output is written.
    sarvetku::Arena arena(workingDoubles(w.padded, w.block, states));
    if (!arena.obtained()) {
        sarvetku::refuseForward(F, InvScale, InvScaleB, steps, states);
        return;
    }
    const InputRows inputs = layOut(arena, w);
    prepare(Init, Pi, ParamB, w, rows, inputs);
    sarvetku::runForwardKernel(w);
    expandInto(w, Init, Pi);
}

}  // extern "C"
