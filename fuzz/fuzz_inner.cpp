// Fuzz target for the inner exports taken together. The bytes choose n, K
// and P (zero and negative sizes included), index ranges, and the values;
// every RowMatrix row and every vector is an exact block. The harness checks:
//   - the layout conversions are exact inverses and put element (i, j) where
//     the layout says;
//   - every sum is the running sum from +0.0 in ascending order, and an empty
//     range (start >= end) reads nothing and gives +0.0;
//   - each step writes only the rows it owns: CalculF0 row 0, CalculF rows
//     1..n-1, CalculG all rows when n >= 2, CalculTauN row n-1, CalculTau rows
//     0..n-2 and G; CalculVrais and CalculVraisParamB only their reciprocals
//     (and, for the latter, Init and Pi), nothing when n <= 0;
//   - the steps agree with one another: each row of F is its masses divided
//     by Normalise, G is sumFPi2, Tau is CalculSommeTau times F (its 0 / 0
//     terms adding nothing), InvScale[0] is 1 / NormaliseF0, and neutral
//     factor rows make InvScaleB the InvScale of the expanded parameters;
//   - CalculVraisParamB with too few rows leaves Init and Pi and writes NaN.
// Copies are compared bit for bit; arithmetic results as the same double or
// both NaN, since the compiler may swap the operands of a product and with
// them the NaN whose payload survives.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "exact_buffer.h"
#include "fuzz_input.h"

namespace {

using namespace sarvetku_test;

void fill(FuzzInput &in, ExactRowMatrix &m) {
    for (int32_t i = 0; i < m.rows(); ++i)
        for (int32_t j = 0; j < m.cols(); ++j) m[i][j] = in.value();
}

void fill(FuzzInput &in, ExactBuffer &b) {
    for (int64_t i = 0; i < b.size(); ++i) b[i] = in.value();
}

template <class Term>
double runningSum(int32_t start, int32_t end, Term term) {
    double sum = 0.0;
    for (int32_t i = start; i < end; ++i) sum += term(i);
    return sum;
}

// Rows [from, to) of m against a snapshot taken before.
bool rowsUnchanged(ExactRowMatrix &m, const std::vector<double> &before, int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i)
        for (int32_t j = 0; j < m.cols(); ++j)
            if (!identicalBits(m[i][j], before[static_cast<std::size_t>(i) * m.cols() + j])) return false;
    return true;
}

void checkLayout(FuzzInput &in, int32_t rows, int32_t cols) {
    ExactBuffer vec(count(rows, cols)), back(count(rows, cols));
    fill(in, vec);
    ExactRowMatrix mat(rows, cols);
    VectToMat(vec.data(), mat.get(), cols, rows);
    MatToVect(mat.get(), back.data(), cols, rows);
    FUZZ_REQUIRE(allSameBits(back.snapshot(), vec.snapshot()));
    for (int32_t i = 0; i < mat.rows(); ++i)
        for (int32_t j = 0; j < mat.cols(); ++j)
            FUZZ_REQUIRE(identicalBits(mat[i][j], vec[i + static_cast<int64_t>(j) * rows]));

    VectToMatRow(vec.data(), mat.get(), cols, rows);
    MatToVectRow(mat.get(), back.data(), cols, rows);
    FUZZ_REQUIRE(allSameBits(back.snapshot(), vec.snapshot()));
    for (int32_t i = 0; i < mat.rows(); ++i) {
        for (int32_t j = 0; j < mat.cols(); ++j)
            FUZZ_REQUIRE(identicalBits(mat[i][j], vec[static_cast<int64_t>(i) * cols + j]));
        FUZZ_REQUIRE(sameResult(colSums(mat.get(), i, cols),
                              runningSum(0, cols, [&](int32_t j) { return mat[i][j]; })));
    }
    const int32_t len = static_cast<int32_t>(vec.size()) - in.index(3);
    FUZZ_REQUIRE(sameResult(sumVect(vec.data(), len),
                          runningSum(0, len, [&](int32_t i) { return vec[i]; })));
}

struct Model {
    int32_t n, K, P;
    ExactRowMatrix Phi, Pi, ParamB, F, G, Tau;
    ExactBuffer Init, InvScale, InvScaleB;
    Model(int32_t n_, int32_t K_, int32_t P_)
        : n(n_), K(K_), P(P_), Phi(n, K), Pi(K, K), ParamB(P, K), F(n, K), G(n, K), Tau(n, K),
          Init(count(1, K)), InvScale(count(n, 1)), InvScaleB(count(n, 1)) {}
};

// An index range inside [0, K], in either order.
void range(FuzzInput &in, int32_t K, int32_t &start, int32_t &end) {
    start = in.index(K + 1);
    end = in.index(K + 1);
}

void checkFilter(FuzzInput &in, Model &m) {
    const int32_t n = m.n, K = m.K;
    fill(in, m.F);
    const std::vector<double> F0 = m.F.snapshot();
    if (n >= 1) {
        const double norm = NormaliseF0(m.Init.data(), m.Phi.get(), K);
        FUZZ_REQUIRE(sameResult(norm, runningSum(0, K, [&](int32_t k) { return m.Init[k] * m.Phi[0][k]; })));
        CalculF0(m.Init.data(), m.Phi.get(), m.F.get(), K);
        for (int32_t k = 0; k < K; ++k)
            FUZZ_REQUIRE(sameResult(m.F[0][k], (m.Init[k] * m.Phi[0][k]) / norm));
        FUZZ_REQUIRE(rowsUnchanged(m.F, F0, 1, n));
    }
    const std::vector<double> F1 = m.F.snapshot();
    CalculF(m.Pi.get(), m.Phi.get(), m.F.get(), K, n);
    FUZZ_REQUIRE(rowsUnchanged(m.F, F1, 0, n < 1 ? 0 : 1));
    for (int32_t t = 1; t < n; ++t) {
        const double norm = Normalise(m.Pi.get(), m.Phi.get(), m.F.get(), K, t);
        for (int32_t k = 0; k < K; ++k) {
            const double mass = sumFPi(m.Pi.get(), m.F.get(), 0, K, k, t - 1);
            FUZZ_REQUIRE(sameResult(m.F[t][k], (mass * m.Phi[t][k]) / norm));
        }
    }
    if (n >= 1 && K >= 1) {
        int32_t start, end;
        range(in, K, start, end);
        const int32_t k = in.index(K), t = in.index(n);
        const double sum = runningSum(start, end, [&](int32_t l) { return m.Pi[l][k] * m.F[t][l]; });
        FUZZ_REQUIRE(sameResult(sumFPi(m.Pi.get(), m.F.get(), start, end, k, t), sum));
        FUZZ_REQUIRE(sameResult(sumFPi2(m.Pi.get(), m.F.get(), start, end, k, t), sum));
        if (start == 0 && end == K) {
            FUZZ_REQUIRE(sameResult(sumAP(m.F.get(), m.Pi.get(), t, k, K), sum));
        }
    }
}

void checkLikelihood(FuzzInput &in, Model &m, bool neutral) {
    const int32_t n = m.n, K = m.K, P = m.P;
    fill(in, m.InvScale);
    const std::vector<double> phi = m.Phi.snapshot(), pi = m.Pi.snapshot(),
                              init = m.Init.snapshot(), scale = m.InvScale.snapshot();
    CalculVrais(m.Phi.get(), m.Init.data(), m.Pi.get(), K, n, m.InvScale.data());
    FUZZ_REQUIRE(allSameBits(m.Phi.snapshot(), phi) && allSameBits(m.Pi.snapshot(), pi) &&
                 allSameBits(m.Init.snapshot(), init));
    if (n <= 0) {
        FUZZ_REQUIRE(allSameBits(m.InvScale.snapshot(), scale));
    } else {
        FUZZ_REQUIRE(sameResult(m.InvScale[0], 1.0 / NormaliseF0(m.Init.data(), m.Phi.get(), K)));
    }

    if (neutral && K >= 1 && P >= 4) {
        for (int32_t k = 0; k < K; ++k) {
            m.ParamB[P - 4][k] = 1.0;
            m.ParamB[P - 3][k] = m.ParamB[P - 2][k] = m.ParamB[P - 1][k] = 0.0;
        }
    }
    fill(in, m.InvScaleB);
    const std::vector<double> paramB = m.ParamB.snapshot(), scaleB = m.InvScaleB.snapshot();
    CalculVraisParamB(m.Phi.get(), m.Init.data(), m.Pi.get(), m.ParamB.get(), K, n, P,
                      m.InvScaleB.data());
    FUZZ_REQUIRE(allSameBits(m.Phi.snapshot(), phi) && allSameBits(m.ParamB.snapshot(), paramB));
    if (n <= 0) {
        FUZZ_REQUIRE(allSameBits(m.InvScaleB.snapshot(), scaleB));
        FUZZ_REQUIRE(allSameBits(m.Init.snapshot(), init) && allSameBits(m.Pi.snapshot(), pi));
        return;
    }
    if (K >= 1 && (P < 4 || P < K + 1)) {
        for (double v : m.InvScaleB.snapshot()) FUZZ_REQUIRE(isQuietNaN(v));
        FUZZ_REQUIRE(allSameBits(m.Init.snapshot(), init) && allSameBits(m.Pi.snapshot(), pi));
        return;
    }
    for (int32_t k = 0; k < K; ++k) FUZZ_REQUIRE(sameResult(m.Init[k], std::exp(m.ParamB[0][k])));
    for (int32_t j = 0; j < K; ++j)
        for (int32_t k = 0; k < K; ++k)
            FUZZ_REQUIRE(sameResult(m.Pi[j][k], std::exp(m.ParamB[j + 1][k])));
    if (neutral) {
        ExactBuffer expected(count(n, 1));
        CalculVrais(m.Phi.get(), m.Init.data(), m.Pi.get(), K, n, expected.data());
        FUZZ_REQUIRE(allSameResults(m.InvScaleB.snapshot(), expected.snapshot()));
    }
}

void checkSmoother(FuzzInput &in, Model &m) {
    const int32_t n = m.n, K = m.K;
    fill(in, m.G);
    fill(in, m.Tau);
    const std::vector<double> G0 = m.G.snapshot(), F = m.F.snapshot(), pi = m.Pi.snapshot();
    CalculG(m.Pi.get(), m.F.get(), K, n, m.G.get());
    if (n < 2) {
        FUZZ_REQUIRE(allSameBits(m.G.snapshot(), G0));
    } else {
        for (int32_t k = 0; k < K; ++k) FUZZ_REQUIRE(identicalBits(m.G[0][k], 0.0));
        for (int32_t t = 0; t + 1 < n; ++t)
            for (int32_t k = 0; k < K; ++k)
                FUZZ_REQUIRE(sameResult(m.G[t + 1][k], sumFPi2(m.Pi.get(), m.F.get(), 0, K, k, t)));
    }
    const std::vector<double> tau0 = m.Tau.snapshot();
    CalculTauN(m.F.get(), n, K, m.Tau.get());
    if (n >= 1) {
        for (int32_t k = 0; k < K; ++k) FUZZ_REQUIRE(identicalBits(m.Tau[n - 1][k], m.F[n - 1][k]));
    }
    FUZZ_REQUIRE(rowsUnchanged(m.Tau, tau0, 0, n - 1));

    const std::vector<double> tau1 = m.Tau.snapshot();
    CalculTau(m.Pi.get(), m.F.get(), K, n, m.G.get(), m.Tau.get());
    FUZZ_REQUIRE(allSameBits(m.F.snapshot(), F) && allSameBits(m.Pi.snapshot(), pi));
    FUZZ_REQUIRE(rowsUnchanged(m.Tau, tau1, n - 1 < 0 ? 0 : n - 1, n));
    for (int32_t t = n - 2; t >= 0; --t) {
        for (int32_t k = 0; k < K; ++k) {
            const double sum = runningSum(0, K, [&](int32_t j) {
                const double numerator = m.Pi[k][j] * m.Tau[t + 1][j];
                return (m.G[t + 1][j] == 0.0 && numerator == 0.0) ? 0.0 : numerator / m.G[t + 1][j];
            });
            FUZZ_REQUIRE(sameResult(CalculSommeTau(m.Pi.get(), m.Tau.get(), m.G.get(), 0, K, k, t + 1), sum));
            FUZZ_REQUIRE(sameResult(m.Tau[t][k], sum * m.F[t][k]));
        }
    }
    if (n >= 1 && K >= 1) {
        int32_t start, end;
        range(in, K, start, end);
        if (start >= end) {
            FUZZ_REQUIRE(identicalBits(CalculSommeTau(m.Pi.get(), m.Tau.get(), m.G.get(), start, end,
                                                 in.index(K), in.index(n)), 0.0));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    FuzzInput in(data, size);
    const uint8_t mode = in.byte();
    const int32_t n = in.size(-1, 24), K = in.size(-1, 10), P = in.size(-1, 14);
    checkLayout(in, n, K);
    Model m(n, K, P);
    fill(in, m.Phi);
    fill(in, m.Pi);
    fill(in, m.ParamB);
    fill(in, m.Init);
    checkFilter(in, m);
    checkLikelihood(in, m, mode & 1);
    checkSmoother(in, m);
    return 0;
}
