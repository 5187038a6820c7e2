// Writes the golden vectors: fixed inputs (from a seeded generator, or parsed
// from the printed decimals of the worked example) and the results of the
// reference composition on them. Run once by hand when a case is added:
//   sarvetku_golden_generate > tests/golden/vectors.txt
// CI never regenerates the file; it checks every build against it.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "support/bit_stream.h"
#include "golden_format.h"
#include "reference_composition.h"

namespace {

using sarvetku_test::Case;

using Bits = sarvetku_test::BitStream;

double parse(const char *decimal) { return std::strtod(decimal, nullptr); }

// Makes entries [begin, begin + count) a distribution (non-negative weights
// over their running sum); a zero weight stays an exact zero.
void normalise(std::vector<double> &values, std::size_t begin, std::size_t count,
               std::size_t stride) {
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += values[begin + i * stride];
    }
    for (std::size_t i = 0; i < count; ++i) {
        values[begin + i * stride] /= sum;
    }
}

// Pi column-major: row i (transitions out of state i) is i, i + K, i + 2K, ...
void normaliseTransitionRows(std::vector<double> &Pi, int32_t K) {
    for (int32_t i = 0; i < K; ++i) {
        normalise(Pi, i, K, K);
    }
}

// ParamB rows 0..K hold log Init and log Pi (row 1 + i = log of row i of Pi),
// the factor rows D, Q, C, L random but finite with D > 0.
void logFormParameters(Case &c, Bits &bits) {
    const int32_t K = c.K;
    c.ParamB.assign(static_cast<std::size_t>(c.P) * K, 0.0);
    for (int32_t k = 0; k < K; ++k) {
        c.ParamB[k] = std::log(c.Init[k]);
    }
    for (int32_t i = 0; i < K; ++i) {
        for (int32_t j = 0; j < K; ++j) {
            c.ParamB[(1 + i) * K + j] = std::log(c.Pi[i + j * K]);
        }
    }
    for (int32_t k = 0; k < K; ++k) {
        c.ParamB[(c.P - 4) * K + k] = bits.between(0.25, 4.0);
        c.ParamB[(c.P - 3) * K + k] = bits.between(-2.0, 2.0);
        c.ParamB[(c.P - 2) * K + k] = bits.between(-2.0, 2.0);
        c.ParamB[(c.P - 1) * K + k] = bits.between(-3.0, 3.0);
    }
}

// A case with random emissions, initial weights and transitions; transition
// weights are zero with probability zeroShare (the diagonal never is).
Case randomCase(const std::string &name, int32_t n, int32_t K, int32_t P, uint64_t seed,
                double zeroShare = 0.0) {
    Bits bits(seed);
    Case c;
    c.name = name;
    c.n = n;
    c.K = K;
    c.P = P;
    c.Phi.resize(static_cast<std::size_t>(n) * K);
    for (double &phi : c.Phi) {
        phi = bits.between(0.01, 1.0);
    }
    c.Init.resize(K);
    for (double &init : c.Init) {
        init = bits.between(0.05, 1.0);
    }
    normalise(c.Init, 0, K, 1);
    c.Pi.resize(static_cast<std::size_t>(K) * K);
    for (int32_t i = 0; i < K; ++i) {
        for (int32_t j = 0; j < K; ++j) {
            const bool zero = i != j && bits.unit() < zeroShare;
            c.Pi[i + j * K] = zero ? 0.0 : bits.between(0.05, 1.0);
        }
    }
    normaliseTransitionRows(c.Pi, K);
    logFormParameters(c, bits);
    return c;
}

Case workedExample() {
    Case c;
    c.name = "worked_example";
    c.n = 3;
    c.K = 2;
    c.P = 7;
    for (const char *v : {"0.2", "0.5", "0.3", "0.4", "0.1", "0.3"}) c.Phi.push_back(parse(v));
    for (const char *v : {"0.5", "0.5"}) c.Init.push_back(parse(v));
    for (const char *v : {"0.9", "0.2", "0.1", "0.8"}) c.Pi.push_back(parse(v));
    c.ParamB.assign(14, 0.0);
    c.ParamB[6] = 1.0;
    c.ParamB[7] = 4.0;
    return c;
}

// Each transformation turns a random case into one that reaches a corner of
// the arithmetic.
Case variant(const std::string &name, Case c, const std::function<void(Case &)> &change) {
    c.name = name;
    change(c);
    return c;
}

double &phiAt(Case &c, int32_t t, int32_t k) { return c.Phi[t + static_cast<std::size_t>(k) * c.n]; }
double &paramB(Case &c, int32_t row, int32_t k) { return c.ParamB[row * c.K + k]; }

std::vector<Case> allCases() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Case> cases;
    cases.push_back(workedExample());
    // Sizes from one step and one state up to K beyond a cache line of rows.
    const struct { int32_t n, K, P; } sizes[] = {
        {1, 1, 4},   {2, 1, 4},  {1, 3, 5},   {2, 2, 4},  {3, 2, 7},  {5, 3, 6},
        {17, 4, 5},  {64, 2, 7}, {40, 5, 9},  {33, 8, 12}, {20, 16, 20}, {9, 31, 32},
        {200, 3, 4}, {10, 64, 65},
    };
    uint64_t seed = 1;
    for (const auto &s : sizes) {
        cases.push_back(randomCase("random_n" + std::to_string(s.n) + "_K" + std::to_string(s.K),
                                   s.n, s.K, s.P, seed++));
    }
    // Structural zeros in Pi: the 0 / 0 terms of the smoother.
    cases.push_back(variant("identity_transitions", randomCase("", 6, 3, 4, 101), [](Case &c) {
        for (int32_t i = 0; i < c.K; ++i)
            for (int32_t j = 0; j < c.K; ++j) c.Pi[i + j * c.K] = i == j ? 1.0 : 0.0;
        Bits bits(7);
        logFormParameters(c, bits);
    }));
    cases.push_back(variant("left_to_right", randomCase("", 12, 4, 5, 102), [](Case &c) {
        for (int32_t i = 0; i < c.K; ++i)
            for (int32_t j = 0; j < c.K; ++j)
                c.Pi[i + j * c.K] = (j == i || j == i + 1) ? 1.0 : 0.0;
        c.Pi[(c.K - 1) + (c.K - 1) * c.K] = 2.0;
        normaliseTransitionRows(c.Pi, c.K);
        for (int32_t k = 0; k < c.K; ++k) c.Init[k] = k == 0 ? 1.0 : 0.0;
        Bits bits(8);
        logFormParameters(c, bits);
    }));
    cases.push_back(randomCase("sparse_transitions", 25, 6, 7, 103, 0.5));
    // Extremes of the emissions.
    cases.push_back(variant("subnormal_emissions", randomCase("", 8, 3, 4, 104), [](Case &c) {
        for (double &phi : c.Phi) phi *= 0x1.0p-1060;
    }));
    cases.push_back(variant("tiny_and_huge_emissions", randomCase("", 8, 3, 4, 105), [](Case &c) {
        for (std::size_t i = 0; i < c.Phi.size(); ++i) c.Phi[i] *= (i % 2) ? 1e300 : 1e-300;
    }));
    cases.push_back(variant("overflowing_emissions", randomCase("", 6, 2, 4, 106), [](Case &c) {
        phiAt(c, 2, 0) = std::numeric_limits<double>::max();
        phiAt(c, 2, 1) = std::numeric_limits<double>::max();
    }));
    cases.push_back(variant("zero_emission_row", randomCase("", 5, 3, 4, 107), [](Case &c) {
        for (int32_t k = 0; k < c.K; ++k) phiAt(c, 2, k) = 0.0;
    }));
    cases.push_back(variant("negative_zeros", randomCase("", 5, 3, 4, 108), [](Case &c) {
        phiAt(c, 0, 1) = -0.0;
        phiAt(c, 3, 2) = -0.0;
        c.Pi[1] = -0.0;
    }));
    cases.push_back(variant("nan_and_infinite_inputs", randomCase("", 6, 3, 4, 109), [&](Case &c) {
        phiAt(c, 1, 1) = inf;
        phiAt(c, 4, 0) = nan;
    }));
    // Extremes of the parameters: exp over its whole range, NaN factors.
    cases.push_back(variant("wide_exponents", randomCase("", 6, 4, 6, 110), [](Case &c) {
        Bits bits(9);
        for (int32_t row = 0; row <= c.K; ++row)
            for (int32_t k = 0; k < c.K; ++k) paramB(c, row, k) = bits.between(-745.0, 710.0);
        paramB(c, 0, 1) = -744.5;  // exp gives a subnormal
        paramB(c, 1, 2) = 709.7;   // exp near the largest double
    }));
    cases.push_back(variant("negative_d", randomCase("", 4, 3, 4, 111), [](Case &c) {
        paramB(c, c.P - 4, 1) = -1.0;
    }));
    cases.push_back(variant("infinite_bracket", randomCase("", 4, 3, 4, 112), [&](Case &c) {
        paramB(c, c.P - 2, 0) = inf;
    }));
    cases.push_back(variant("empty_model", randomCase("", 4, 0, 0, 113), [](Case &) {}));
    return cases;
}

void computeResults(Case &c) {
    sarvetku_reference::ForwardArrays forward{c.Phi, c.Init, c.Pi, c.ParamB,
                                              std::vector<double>(c.Phi.size(), 0.0),
                                              std::vector<double>(c.n, 0.0),
                                              std::vector<double>(c.n, 0.0)};
    sarvetku_reference::forwardByInnerSteps(forward, c.n, c.K, c.P);
    c.F = forward.F;
    c.InvScale = forward.InvScale;
    c.InvScaleB = forward.InvScaleB;
    c.InitOut = forward.Init;
    c.PiOut = forward.Pi;
    sarvetku_reference::BackwardArrays backward{
        c.F, c.Pi, std::vector<double>(c.F.size(), sarvetku_test::kBackwardPrefill),
        std::vector<double>(c.F.size(), sarvetku_test::kBackwardPrefill)};
    sarvetku_reference::backwardByInnerSteps(backward, c.n, c.K);
    c.Tau = backward.Tau;
    c.G = backward.G;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1) {
        std::cerr << "usage: " << argv[0] << " > vectors.txt\n"
                  << "Writes the golden vectors (inputs and the bits of the results of the\n"
                  << "inner steps composed as Forward and Backward compose them).\n";
        return std::string(argv[1]) == "--help" ? 0 : 2;
    }
    std::cout << "# Sarvetku golden vectors: inputs and the bits of every result.\n"
              << "# Generated by sarvetku_golden_generate; see README.md beside this file.\n";
    for (Case &c : allCases()) {
        computeResults(c);
        sarvetku_test::write(std::cout, c);
    }
    return 0;
}
