// The host arrays of one Forward or Backward call (column-major, ParamB row
// after row), and the three-step, two-state worked example as a host passes it.
#ifndef SARVETKU_TESTS_SUPPORT_HOST_CALLS_H
#define SARVETKU_TESTS_SUPPORT_HOST_CALLS_H

#include <cstdint>
#include <vector>

#include "support/doubles.h"

namespace sarvetku_test {

struct ForwardCall {
    std::vector<double> Phi, Init, Pi, ParamB, F, InvScale, InvScaleB;
    int32_t n, K, P;

    void run() {
        Forward(Phi.data(), Init.data(), Pi.data(), ParamB.data(), &n, &K, &P, F.data(),
                InvScale.data(), InvScaleB.data());
    }
};

struct BackwardCall {
    std::vector<double> F, Pi, Tau, G;
    int32_t n, K;

    void run() { Backward(F.data(), Pi.data(), &n, &K, Tau.data(), G.data()); }
};

// The filtered probabilities Forward returns for the worked example.
inline const char *workedFilter() {
    return "0.3333333333333333, 0.7926829268292683, 0.7548780487804878, 0.6666666666666666, "
           "0.20731707317073172, 0.2451219512195122";
}

// n = 3, K = 2, P = 7: ParamB all zero but its D row (row 3) = (1, 4).
// Outputs start out holding `fill`.
inline ForwardCall workedForwardCall(double fill = -1.0) {
    std::vector<double> paramB(14, 0.0);
    paramB[6] = 1.0;
    paramB[7] = 4.0;
    return {parseDoubles("0.2, 0.5, 0.3, 0.4, 0.1, 0.3"),
            {0.5, 0.5},
            parseDoubles("0.9, 0.2, 0.1, 0.8"),
            paramB,
            std::vector<double>(6, fill),
            std::vector<double>(3, fill),
            std::vector<double>(3, fill),
            3,
            2,
            7};
}

// Backward on the worked example's filter and the transitions it passed in.
inline BackwardCall workedBackwardCall(double fill = 5.0) {
    return {parseDoubles(workedFilter()), parseDoubles("0.9, 0.2, 0.1, 0.8"),
            std::vector<double>(6, fill), std::vector<double>(6, fill), 3, 2};
}

}  // namespace sarvetku_test

#endif
