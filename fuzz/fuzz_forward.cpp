// Fuzz target for Forward. The bytes choose n, K and P (inside and outside the
// contract), a mode, and the values; every host array is an exact block. The
// harness checks what Forward guarantees:
//   - the sizes are never written;
//   - n <= 0 or K < 0: nothing is written;
//   - K >= 1 with too few ParamB rows: F, InvScale and InvScaleB all quiet
//     NaN, the inputs as they were;
//   - otherwise Phi and ParamB come back bit for bit, Init and Pi hold
//     exp(ParamB rows 0..K), K = 0 gives +inf reciprocals, every result equals
//     the inner steps composed (reference_composition.h), a second call gives
//     the same bits whatever F held, and inputs inside the model's domain give
//     finite rows of F that sum to 1 and finite positive reciprocals.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "exact_buffer.h"
#include "fuzz_input.h"
#include "reference_composition.h"
#include "stochastic_fill.h"

namespace {

using namespace sarvetku_test;

struct Call {
    int32_t n, K, P;
    ExactBuffer Phi, Init, Pi, ParamB, F, InvScale, InvScaleB;
    Call(int32_t n_, int32_t K_, int32_t P_)
        : n(n_), K(K_), P(P_), Phi(count(n, K)), Init(count(1, K)), Pi(count(K, K)),
          ParamB(count(P, K)), F(count(n, K)), InvScale(count(n, 1)), InvScaleB(count(n, 1)) {}

    std::vector<ExactBuffer *> all() {
        return {&Phi, &Init, &Pi, &ParamB, &F, &InvScale, &InvScaleB};
    }
    Snapshot snapshot() { return snapshotOf(all()); }
    void restore(const Snapshot &s) { sarvetku_test::restore(all(), s); }
    // Runs Forward with every size in a block of its own, and checks that no
    // size was written.
    void run() {
        std::unique_ptr<int32_t> sn(new int32_t(n)), sK(new int32_t(K)), sP(new int32_t(P));
        Forward(Phi.data(), Init.data(), Pi.data(), ParamB.data(), sn.get(), sK.get(), sP.get(),
                F.data(), InvScale.data(), InvScaleB.data());
        FUZZ_REQUIRE(*sn == n && *sK == K && *sP == P);
    }
};

enum Field { kPhi, kInit, kPi, kParamB, kF, kInvScale, kInvScaleB };

void fillArbitrary(FuzzInput &in, Call &call) {
    for (ExactBuffer *b : call.all()) {
        for (int64_t i = 0; i < b->size(); ++i) (*b)[i] = in.value();
    }
}

void fillStochastic(FuzzInput &in, Call &call, bool neutral) {
    fillEmissions(in, call.Phi);
    fillDistribution(in, call.Init.data(), call.K, 1, in.index(call.K));
    fillTransitions(in, call.Pi, call.K);
    fillLogParameters(in, call.ParamB, call.Init, call.Pi, call.K, call.P, neutral);
    for (ExactBuffer *b : {&call.F, &call.InvScale, &call.InvScaleB}) {
        for (int64_t i = 0; i < b->size(); ++i) (*b)[i] = in.value();
    }
}

void checkRefused(Call &call, const Snapshot &before) {
    for (Field f : {kF, kInvScale, kInvScaleB}) {
        for (double v : call.all()[f]->snapshot()) FUZZ_REQUIRE(isQuietNaN(v));
    }
    for (Field f : {kPhi, kInit, kPi, kParamB}) {
        FUZZ_REQUIRE(allSameBits(call.all()[f]->snapshot(), before[f]));
    }
}

void checkExpanded(Call &call) {
    const int32_t K = call.K;
    for (int32_t k = 0; k < K; ++k) {
        FUZZ_REQUIRE(sameResult(call.Init[k], std::exp(call.ParamB[k])));
    }
    for (int32_t i = 0; i < K; ++i) {
        for (int32_t j = 0; j < K; ++j) {
            FUZZ_REQUIRE(sameResult(call.Pi[i + static_cast<int64_t>(j) * K],
                                  std::exp(call.ParamB[static_cast<int64_t>(1 + i) * K + j])));
        }
    }
}

void checkAgainstInnerSteps(Call &call, const Snapshot &before) {
    sarvetku_reference::ForwardArrays inner{before[kPhi], before[kInit], before[kPi],
                                            before[kParamB], before[kF], before[kInvScale],
                                            before[kInvScaleB]};
    sarvetku_reference::forwardByInnerSteps(inner, call.n, call.K, call.P);
    FUZZ_REQUIRE(allSameResults(call.F.snapshot(), inner.F));
    FUZZ_REQUIRE(allSameResults(call.InvScale.snapshot(), inner.InvScale));
    FUZZ_REQUIRE(allSameResults(call.InvScaleB.snapshot(), inner.InvScaleB));
    FUZZ_REQUIRE(allSameResults(call.Init.snapshot(), inner.Init));
    FUZZ_REQUIRE(allSameResults(call.Pi.snapshot(), inner.Pi));
}

void checkRepeatable(FuzzInput &in, Call &call, const Snapshot &before) {
    const Snapshot first = call.snapshot();
    call.restore(before);
    for (int64_t i = 0; i < call.F.size(); ++i) call.F[i] = in.value();
    call.run();
    FUZZ_REQUIRE(allSameBits(call.snapshot()[kF], first[kF]));
    for (Field f : {kPhi, kInit, kPi, kParamB, kInvScale, kInvScaleB}) {
        FUZZ_REQUIRE(allSameBits(call.snapshot()[f], first[f]));
    }
}

void checkDomain(Call &call) {
    const std::vector<double> F = call.F.snapshot();
    for (int32_t t = 0; t < call.n; ++t) {
        FUZZ_REQUIRE(isDistribution(F, call.n, call.K, t, rowTolerance(call.K, 1)));
        FUZZ_REQUIRE(std::isfinite(call.InvScale[t]) && call.InvScale[t] > 0.0);
        FUZZ_REQUIRE(std::isfinite(call.InvScaleB[t]) && call.InvScaleB[t] > 0.0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    FuzzInput in(data, size);
    const uint8_t mode = in.byte();
    const bool stochastic = mode & 1;
    int32_t n = in.size(-2, 40), K = in.size(-2, 12), P = in.size(-2, 20);
    if (stochastic) {
        n = n < 1 ? 1 : n;
        K = K < 1 ? 1 : K;
        P = P < K + 1 ? K + 1 : P;
        P = P < 4 ? 4 : P;
    }
    Call call(n, K, P);
    if (stochastic) {
        fillStochastic(in, call, mode & 2);
    } else {
        fillArbitrary(in, call);
    }
    const Snapshot before = call.snapshot();
    call.run();

    if (n <= 0 || K < 0) {
        for (std::size_t f = 0; f < before.size(); ++f) {
            FUZZ_REQUIRE(allSameBits(call.all()[f]->snapshot(), before[f]));
        }
        return 0;
    }
    if (K >= 1 && (P < 4 || P < K + 1)) {
        checkRefused(call, before);
        return 0;
    }
    FUZZ_REQUIRE(allSameBits(call.Phi.snapshot(), before[kPhi]));
    FUZZ_REQUIRE(allSameBits(call.ParamB.snapshot(), before[kParamB]));
    checkExpanded(call);
    if (K == 0) {
        for (int32_t t = 0; t < n; ++t) {
            FUZZ_REQUIRE(call.InvScale[t] == std::numeric_limits<double>::infinity());
            FUZZ_REQUIRE(call.InvScaleB[t] == std::numeric_limits<double>::infinity());
        }
    }
    checkAgainstInnerSteps(call, before);
    if (stochastic) {
        checkDomain(call);
    }
    checkRepeatable(in, call, before);
    return 0;
}
