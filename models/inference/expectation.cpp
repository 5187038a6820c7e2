#include "expectation.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/fixed_states.h"
#include "core/models_error.h"
#include "core/row_kernels.h"
#include "rescaled_weights.h"
#include "sarvetku.h"

namespace sarvetku::models {
namespace {

// Init and Pi in Forward's layout (Pi column-major: Pi(i, j) at i + j*K).
void loadChain(const HmmModel &model, ExpectationWorkspace &work) {
    const int32_t K = model.K;
    work.init = model.init;
    work.pi.resize(static_cast<std::size_t>(K) * K);
    for (int32_t i = 0; i < K; ++i) {
        for (int32_t j = 0; j < K; ++j) work.pi[i + j * K] = model.transitions[i * K + j];
    }
}

// ParamB rows: the chain in log form, then the four factor rows with
// D = 1 and the rest 0. Forward's InvScaleB is not used here, but Forward
// always forms it and overwrites Init and Pi with exp(rows 0..K).
void loadParamB(const HmmModel &model, ExpectationWorkspace &work) {
    const int32_t K = model.K;
    const int32_t P = K + 5;
    work.paramB.assign(static_cast<std::size_t>(P) * K, 0.0);
    for (int32_t k = 0; k < K; ++k) {
        work.paramB[k] = std::log(model.init[k]);
        for (int32_t j = 0; j < K; ++j) {
            work.paramB[static_cast<std::size_t>(j + 1) * K + k] =
                std::log(model.transitions[j * K + k]);
        }
        work.paramB[static_cast<std::size_t>(P - 4) * K + k] = 1.0;
    }
}

// Steps whose Tau/G ratios are formed at once, state by state: 256, fewer
// for many states (a block holds at most 4096 ratios, or K).
std::size_t blockSteps(int32_t K) {
    return std::clamp<std::size_t>(4096 / static_cast<std::size_t>(K), 1, 256);
}

// ratio[j*stride + i] = Tau_t(j) / G_t(j) for the steps t = first + i of a
// block. G = 0 means F_t = 0 and so Tau = 0: that 0/0 adds nothing (a
// ratio of +0), and is never formed.
void tauOverG(const double *tau, const double *g, std::size_t rows, int32_t K, std::size_t first,
              std::size_t count, std::size_t stride, double *ratio) {
    for (int32_t j = 0; j < K; ++j) {
        ratioRow(tau + first + j * rows, g + first + j * rows, count, ratio + j * stride);
    }
}

// Tau into the caller's rows (gamma, row after row) and, with moves, the
// expected moves: moves[i*K + j] = sum over t < n-1, ascending, of
// (F_t(i) Pi(i, j)) (Tau_t+1(j) / G_t+1(j)), a block of steps at a time.
// With K fixed at compile time the K*K running sums stay in registers; the
// order of every sum is the same either way.
template <int FixedK>
void smoothedRows(Count<FixedK> states, const ExpectationWorkspace &work, int32_t n,
                  double *gamma, double *moves) {
    const int32_t K = states.value();
    const std::size_t rows = static_cast<std::size_t>(n);
    const double *f = work.f.data(), *tau = work.tau.data(), *g = work.g.data();
    const auto copyRows = [&](std::size_t from, std::size_t to) {
        for (std::size_t t = from; t < to; ++t) {
            for (int32_t k = 0; k < K; ++k) gamma[t * K + k] = tau[t + k * rows];
        }
    };
    if (!moves) {
        copyRows(0, rows);
        return;
    }
    copyRows(0, 1);
    const std::size_t cells = static_cast<std::size_t>(K) * K;
    LocalSums<FixedK * FixedK> sums(moves, cells);
    const LocalSums<FixedK * FixedK> chain(work.pi.data(), cells);  // Pi(i, j) at i + j*K
    const std::size_t block = blockSteps(K);
    std::vector<double> ratios(static_cast<std::size_t>(K) * block);
    double *sum = sums.data();
    const double *pi = chain.data(), *ratio = ratios.data();
    for (std::size_t start = 0; start + 1 < rows; start += block) {
        const std::size_t count = std::min(block, rows - 1 - start);
        tauOverG(tau, g, rows, K, start + 1, count, block, ratios.data());
        copyRows(start + 1, start + 1 + count);  // while the block's Tau is in the cache
        for (std::size_t s = 0; s < count; ++s) {
            const std::size_t t = start + s;
            for (int32_t i = 0; i < K; ++i) {
                const double fi = f[t + i * rows];
                for (int32_t j = 0; j < K; ++j) {
                    sum[i * K + j] += (fi * pi[i + j * K]) * ratio[j * block + s];
                }
            }
        }
    }
    sums.storeTo(moves);
}

}  // namespace

void prepareSequence(const HmmModel &model, const std::vector<double> &prepared,
                     const Observations &data, std::size_t s, ExpectationWorkspace &work) {
    const int32_t n = data.lengths[s];
    const std::size_t cells = static_cast<std::size_t>(n) * model.K;
    rescaledWeights(model, prepared, data, data.offsets[s], n, work.phi, work.largest);
    work.f.resize(cells);
    work.invScale.resize(n);
    work.invScaleB.resize(n);
    work.tau.resize(cells);
    work.g.resize(cells);
}

void finishSequence(const HmmModel &model, const Observations &data, std::size_t s,
                    bool wantTransitions, double *gamma, SequenceExpectation &out,
                    ExpectationWorkspace &work) {
    const int32_t K = model.K;
    const int32_t n = data.lengths[s];
    const int64_t first = data.offsets[s];
    double logLikelihood = +0.0;
    for (int32_t t = 0; t < n; ++t) {
        const double invScale = work.invScale[t];
        if (!(invScale > 0.0) || !std::isfinite(invScale)) {
            throw ModelsError(SARVETKU_E_IMPOSSIBLE,
                              "step " + std::to_string(first + t) +
                                  ": the observations up to here have probability 0 under the "
                                  "model");
        }
        logLikelihood += work.largest[t] - std::log(invScale);
    }
    out.logLikelihood = logLikelihood;
    out.first.assign(K, 0.0);
    for (int32_t k = 0; k < K; ++k) out.first[k] = work.tau[static_cast<std::size_t>(k) * n];
    double *moves = nullptr;
    if (wantTransitions) {
        loadChain(model, work);
        out.transitions.assign(static_cast<std::size_t>(K) * K, +0.0);
        moves = out.transitions.data();
    }
    withStates(K, [&](auto states) { smoothedRows(states, work, n, gamma + first * K, moves); });
}

void expectSequence(const HmmModel &model, const std::vector<double> &prepared,
                    const Observations &data, std::size_t s, bool wantTransitions, double *gamma,
                    SequenceExpectation &out, ExpectationWorkspace &work) {
    int32_t K = model.K;
    int32_t n = data.lengths[s];
    int32_t P = K + 5;
    prepareSequence(model, prepared, data, s, work);
    loadChain(model, work);
    loadParamB(model, work);
    Forward(work.phi.data(), work.init.data(), work.pi.data(), work.paramB.data(), &n, &K, &P,
            work.f.data(), work.invScale.data(), work.invScaleB.data());
    loadChain(model, work);  // Forward left exp(ParamB) in Pi
    Backward(work.f.data(), work.pi.data(), &n, &K, work.tau.data(), work.g.data());
    finishSequence(model, data, s, wantTransitions, gamma, out, work);
}

}  // namespace sarvetku::models
