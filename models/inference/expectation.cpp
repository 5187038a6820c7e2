#include "expectation.h"

#include <cmath>
#include <string>

#include "core/models_error.h"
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

// Tau_t(j) / G_t(j) for the K states of step t; G = 0 means F_t = 0 and so
// Tau = 0: that 0/0 adds nothing.
inline void tauOverG(const double *tau, const double *g, int32_t t, int32_t n, int32_t K,
                     double *ratio) {
    for (int32_t j = 0; j < K; ++j) {
        const std::size_t c = t + static_cast<std::size_t>(j) * n;
        ratio[j] = tau[c] == 0.0 && g[c] == 0.0 ? 0.0 : tau[c] / g[c];
    }
}

// moves[i*K + j] = sum over t < n-1, ascending, of (F_t(i) Pi(i, j)) ratio_t+1(j),
// with each step's ratios formed as the sum reaches it (no n*K pass of its own).
// Fixed = K for the common small K, so that the K*K running sums stay in
// registers; 0 for any K. The order of every sum is the same either way.
template <int Fixed>
void expectedMoves(ExpectationWorkspace &work, int32_t n, double *moves, int32_t anyK = Fixed) {
    const int32_t K = Fixed > 0 ? Fixed : anyK;
    const double *f = work.f.data(), *pi = work.pi.data();
    const double *tau = work.tau.data(), *g = work.g.data();
    if constexpr (Fixed > 0) {
        double sums[Fixed * Fixed] = {};
        double ratio[Fixed];
        for (int32_t t = 0; t + 1 < n; ++t) {
            tauOverG(tau, g, t + 1, n, Fixed, ratio);
            for (int32_t i = 0; i < Fixed; ++i) {
                const double fi = f[t + static_cast<std::size_t>(i) * n];
                for (int32_t j = 0; j < Fixed; ++j) {
                    sums[i * Fixed + j] += (fi * pi[i + j * Fixed]) * ratio[j];
                }
            }
        }
        for (int32_t c = 0; c < Fixed * Fixed; ++c) moves[c] = sums[c];
    } else {
        work.ratio.resize(static_cast<std::size_t>(K));
        double *ratio = work.ratio.data();
        for (int32_t t = 0; t + 1 < n; ++t) {
            tauOverG(tau, g, t + 1, n, K, ratio);
            for (int32_t i = 0; i < K; ++i) {
                const double fi = f[t + static_cast<std::size_t>(i) * n];
                for (int32_t j = 0; j < K; ++j) {
                    moves[i * K + j] += (fi * pi[i + j * K]) * ratio[j];
                }
            }
        }
    }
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
    work.g.assign(cells, 0.0);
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
    for (int32_t t = 0; t < n; ++t) {
        for (int32_t k = 0; k < K; ++k) {
            gamma[(first + t) * K + k] = work.tau[t + static_cast<std::size_t>(k) * n];
        }
    }
    out.first.assign(K, 0.0);
    for (int32_t k = 0; k < K; ++k) out.first[k] = work.tau[static_cast<std::size_t>(k) * n];
    if (!wantTransitions) return;
    loadChain(model, work);
    out.transitions.assign(static_cast<std::size_t>(K) * K, +0.0);
    switch (K) {
    case 2: expectedMoves<2>(work, n, out.transitions.data()); break;
    case 3: expectedMoves<3>(work, n, out.transitions.data()); break;
    case 4: expectedMoves<4>(work, n, out.transitions.data()); break;
    default: expectedMoves<0>(work, n, out.transitions.data(), K); break;
    }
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
