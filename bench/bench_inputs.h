// A seeded, well-conditioned model in the host's layout for the benchmarks:
// positive emission weights, stochastic transitions, ParamB holding the logs
// of Init and Pi and neutral factor rows.
#ifndef SARVETKU_BENCH_BENCH_INPUTS_H
#define SARVETKU_BENCH_BENCH_INPUTS_H

#include <cstdint>
#include <vector>

struct BenchModel {
    int32_t n, K, P;
    std::vector<double> Phi, Init, Pi, ParamB, F, InvScale, InvScaleB, Tau, G;
};

BenchModel makeBenchModel(int32_t n, int32_t K, unsigned seed);

#endif
