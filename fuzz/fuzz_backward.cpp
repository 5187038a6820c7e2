// Fuzz target for Backward. The bytes choose n and K (inside and outside the
// contract), a mode, and the values; every host array is an exact block. The
// harness checks what Backward guarantees:
//   - the sizes are never written;
//   - n <= 0 or K <= 0: nothing is written;
//   - otherwise F and Pi come back bit for bit, the last row of Tau is the
//     last row of F, row 0 of G is +0.0 when n >= 2 and G is as passed when
//     n = 1, every result equals the inner steps composed, a second call gives
//     the same bits whatever Tau (and, when n >= 2, G) held, and inputs inside
//     the model's domain give finite prediction rows that sum to 1 and, where
//     no state is filtered without being predicted, smoothed rows that do too.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "exact_buffer.h"
#include "fuzz_input.h"
#include "reference_composition.h"
#include "stochastic_fill.h"

namespace {

using namespace sarvetku_test;

struct Call {
    int32_t n, K;
    ExactBuffer F, Pi, Tau, G;
    Call(int32_t n_, int32_t K_)
        : n(n_), K(K_), F(count(n, K)), Pi(count(K, K)), Tau(count(n, K)), G(count(n, K)) {}

    std::vector<ExactBuffer *> all() { return {&F, &Pi, &Tau, &G}; }
    Snapshot snapshot() { return snapshotOf(all()); }
    void restore(const Snapshot &s) { sarvetku_test::restore(all(), s); }
    void run() {
        std::unique_ptr<int32_t> sn(new int32_t(n)), sK(new int32_t(K));
        Backward(F.data(), Pi.data(), sn.get(), sK.get(), Tau.data(), G.data());
        FUZZ_REQUIRE(*sn == n && *sK == K);
    }
    double at(const ExactBuffer &m, int32_t t, int32_t k) const {
        return m[t + static_cast<int64_t>(k) * n];
    }
};

enum Field { kF, kPi, kTau, kG };

void fillValues(FuzzInput &in, ExactBuffer &b) {
    for (int64_t i = 0; i < b.size(); ++i) b[i] = in.value();
}

// Filtered rows and transition rows that are distributions.
void fillStochastic(FuzzInput &in, Call &call) {
    for (int32_t t = 0; t < call.n; ++t) {
        fillDistribution(in, call.F.data() + t, call.K, call.n, in.index(call.K));
    }
    fillTransitions(in, call.Pi, call.K);
}

void checkShape(Call &call, const Snapshot &before) {
    FUZZ_REQUIRE(allSameBits(call.F.snapshot(), before[kF]));
    FUZZ_REQUIRE(allSameBits(call.Pi.snapshot(), before[kPi]));
    for (int32_t k = 0; k < call.K; ++k) {
        FUZZ_REQUIRE(identicalBits(call.at(call.Tau, call.n - 1, k), call.at(call.F, call.n - 1, k)));
    }
    if (call.n == 1) {
        FUZZ_REQUIRE(allSameBits(call.G.snapshot(), before[kG]));
    } else {
        for (int32_t k = 0; k < call.K; ++k) FUZZ_REQUIRE(identicalBits(call.at(call.G, 0, k), 0.0));
    }
}

void checkAgainstInnerSteps(Call &call, const Snapshot &before) {
    sarvetku_reference::BackwardArrays inner{before[kF], before[kPi], before[kTau], before[kG]};
    sarvetku_reference::backwardByInnerSteps(inner, call.n, call.K);
    FUZZ_REQUIRE(allSameResults(call.Tau.snapshot(), inner.Tau));
    FUZZ_REQUIRE(allSameResults(call.G.snapshot(), inner.G));
}

void checkRepeatable(FuzzInput &in, Call &call, const Snapshot &before) {
    const Snapshot first = call.snapshot();
    call.restore(before);
    fillValues(in, call.Tau);
    if (call.n >= 2) {
        fillValues(in, call.G);
    }
    call.run();
    const Snapshot second = call.snapshot();
    for (Field f : {kF, kPi, kTau, kG}) FUZZ_REQUIRE(allSameBits(second[f], first[f]));
}

// A state filtered with positive probability but predicted with zero makes
// an infinite quotient: such an F is outside the model, so the smoothed rows
// are checked only when every filtered state was predicted.
bool predictedWhereFiltered(Call &call) {
    for (int32_t t = 1; t < call.n; ++t) {
        for (int32_t k = 0; k < call.K; ++k) {
            if (call.at(call.G, t, k) == 0.0 && call.at(call.F, t, k) != 0.0) return false;
        }
    }
    return true;
}

void checkDomain(Call &call) {
    const std::vector<double> G = call.G.snapshot(), Tau = call.Tau.snapshot();
    for (int32_t t = 1; t < call.n; ++t) {
        FUZZ_REQUIRE(isDistribution(G, call.n, call.K, t, rowTolerance(call.K, 1)));
    }
    if (!predictedWhereFiltered(call)) {
        return;
    }
    for (int32_t t = 0; t < call.n; ++t) {
        FUZZ_REQUIRE(isDistribution(Tau, call.n, call.K, t, rowTolerance(call.K, call.n - t)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    FuzzInput in(data, size);
    const uint8_t mode = in.byte();
    const bool stochastic = mode & 1;
    int32_t n = in.size(-2, 40), K = in.size(-2, 12);
    if (stochastic) {
        n = n < 1 ? 1 : n;
        K = K < 1 ? 1 : K;
    }
    Call call(n, K);
    if (stochastic) {
        fillStochastic(in, call);
    } else {
        fillValues(in, call.F);
        fillValues(in, call.Pi);
    }
    fillValues(in, call.Tau);
    fillValues(in, call.G);
    const Snapshot before = call.snapshot();
    call.run();

    if (n <= 0 || K <= 0) {
        for (Field f : {kF, kPi, kTau, kG}) FUZZ_REQUIRE(allSameBits(call.snapshot()[f], before[f]));
        return 0;
    }
    checkShape(call, before);
    checkAgainstInnerSteps(call, before);
    if (stochastic) {
        checkDomain(call);
    }
    checkRepeatable(in, call, before);
    return 0;
}
