// sarvetku_forward_backward_many: the library's Forward and Backward on many
// sequences of one model, through the lanes (lanes/lane_batch.h), or one
// sequence at a time through the library where K is above the states at
// which the lanes are faster on this CPU's vector target.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/models_error.h"
#include "lanes/lane_batch.h"
#include "last_error.h"
#include "sarvetku.h"
#include "sarvetku_models.h"

namespace sarvetku::models {
namespace {

void require(bool condition, const std::string &message) {
    if (!condition) throw ModelsError(SARVETKU_E_ARGUMENT, message);
}

// Each sequence through Forward and Backward as a caller of the library
// would: fresh copies of the model for every call, since Forward overwrites
// Init and Pi; Backward gets the transitions as passed.
void oneAtATime(int32_t K, const double *init, const double *transitions, const double *paramB,
                int32_t P, const std::vector<LaneSequence> &sequences, double *initB,
                double *transitionsB) {
    const std::size_t states = static_cast<std::size_t>(K), square = states * states;
    std::vector<double> initCopy(states), forwardPi(square), backwardPi(square),
        paramBCopy(static_cast<std::size_t>(P) * states), phi;
    for (const LaneSequence &s : sequences) {
        int32_t n = s.n, k = K, p = P;
        initCopy.assign(init, init + states);
        forwardPi.assign(transitions, transitions + square);
        backwardPi.assign(transitions, transitions + square);
        paramBCopy.assign(paramB, paramB + paramBCopy.size());
        phi.assign(s.phi, s.phi + static_cast<std::size_t>(n) * states);
        Forward(phi.data(), initCopy.data(), forwardPi.data(), paramBCopy.data(), &n, &k, &p, s.f,
                s.invScale, s.invScaleB);
        Backward(s.f, backwardPi.data(), &n, &k, s.tau, s.g);
    }
    if (initB) std::memcpy(initB, initCopy.data(), states * sizeof(double));
    if (transitionsB) std::memcpy(transitionsB, forwardPi.data(), square * sizeof(double));
}

// Init and Pi as Forward leaves them: Init[k] = exp(ParamB(0, k)), Pi
// column-major with (i, j) = exp(ParamB(1 + i, j)).
void storeChainB(const LaneChain &c, double *initB, double *transitionsB) {
    const std::size_t K = static_cast<std::size_t>(c.K);
    if (initB) std::memcpy(initB, c.initB.data(), K * sizeof(double));
    if (!transitionsB) return;
    for (std::size_t i = 0; i < K; ++i) {
        for (std::size_t j = 0; j < K; ++j) transitionsB[i + j * K] = c.piB[i * K + j];
    }
}

}  // namespace
}  // namespace sarvetku::models

using namespace sarvetku::models;

extern "C" int sarvetku_forward_backward_many(
    int32_t n_states, const double *init, const double *transitions, const double *param_b,
    int32_t n_param_rows, const double *phi, const int32_t *lengths, int32_t n_seq,
    double *filtered, double *inv_scale, double *inv_scale_b, double *smoothed,
    double *predicted, double *init_b, double *transitions_b) {
    return guarded("sarvetku_forward_backward_many", [&] {
        const int32_t K = n_states, P = n_param_rows;
        require(K >= 1 && K <= 65535, "n_states must be from 1 to 65535, found " + std::to_string(K));
        require(P >= 4 && P >= K + 1, "n_param_rows must be at least 4 and at least n_states + 1, found " +
                                          std::to_string(P));
        require(n_seq >= 1, "n_seq must be at least 1, found " + std::to_string(n_seq));
        require(init && transitions && param_b && phi && lengths,
                "init, transitions, param_b, phi and lengths must not be null");
        require(filtered && inv_scale && inv_scale_b && smoothed && predicted,
                "filtered, inv_scale, inv_scale_b, smoothed and predicted must not be null");
        std::vector<LaneSequence> sequences(static_cast<std::size_t>(n_seq));
        int64_t row = 0;
        for (int32_t s = 0; s < n_seq; ++s) {
            require(lengths[s] >= 1, "lengths[" + std::to_string(s) + "] must be at least 1, found " +
                                         std::to_string(lengths[s]));
            const int64_t cell = row * K;
            sequences[s] = {lengths[s],           phi + cell,       filtered + cell,
                            inv_scale + row,      inv_scale_b + row, smoothed + cell,
                            predicted + cell};
            row += lengths[s];
        }
        if (K > laneStatesThatPay()) {
            oneAtATime(K, init, transitions, param_b, P, sequences, init_b, transitions_b);
            return;
        }
        LaneChain chain = laneChain(K, init, transitions, param_b, P);
        chain.storeThrough = true;  // the caller's arrays, far larger than the caches
        forwardBackwardLanes(chain, sequences);
        storeChainB(chain, init_b, transitions_b);
    });
}
