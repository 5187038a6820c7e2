// Forward and Backward (the fast host entries) against referenceForward and
// referenceBackward (the composition of the inner steps), compared bit for
// bit on the worked examples, the refused calls and a seeded random sweep
// full of zeros, signed zeros, infinities, NaNs and subnormals, once on every
// Highway target that is compiled in and that this CPU runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "backward_reference.h"
#include "forward_reference.h"
#include "hwy/highway.h"
#include "hwy/targets.h"
#include "sarvetku.h"
#include "support/doubles.h"
#include "support/highway_targets.h"
#include "support/host_calls.h"

namespace sarvetku_test {
namespace {

using Vec = std::vector<double>;

// Arithmetic NaNs may differ in sign and payload with the operand order the
// compiler picks, so computed arrays compare NaN as NaN-ness; copied arrays
// compare every bit.
constexpr bool kAnyNaN = false;
constexpr bool kExactNaN = true;

void expectSameBits(const Vec &fast, const Vec &reference, const char *name, bool exactNaN) {
    ASSERT_TRUE(sameBits(fast, reference, exactNaN)) << name << ": fast against reference";
}

// Output arrays start with this pattern, so that what a call leaves unwritten
// must be left unwritten by both.
Vec sentinel(std::size_t count) {
    Vec v(count);
    for (std::size_t i = 0; i < count; ++i) {
        v[i] = -1234.5 - static_cast<double>(i);
    }
    return v;
}

struct ForwardCase {
    std::string name;
    int32_t n, K, P;
    Vec Phi, Init, Pi, ParamB;
};

struct BackwardCase {
    std::string name;
    int32_t n, K;
    Vec F, Pi;
};

std::size_t count(int32_t a, int32_t b) {
    return a > 0 && b > 0 ? static_cast<std::size_t>(a) * static_cast<std::size_t>(b) : 0;
}

std::size_t size(int32_t a) { return a > 0 ? static_cast<std::size_t>(a) : 0; }

void expectForwardMatches(const ForwardCase &c) {
    SCOPED_TRACE(c.name);
    struct Arrays {
        Vec Phi, Init, Pi, ParamB, F, InvScale, InvScaleB;
    };
    auto fresh = [&] {
        return Arrays{c.Phi, c.Init, c.Pi, c.ParamB, sentinel(count(c.n, c.K)),
                      sentinel(size(c.n)), sentinel(size(c.n))};
    };
    Arrays fast = fresh();
    Arrays reference = fresh();
    int32_t n = c.n, K = c.K, P = c.P;
    Forward(fast.Phi.data(), fast.Init.data(), fast.Pi.data(), fast.ParamB.data(), &n, &K, &P,
            fast.F.data(), fast.InvScale.data(), fast.InvScaleB.data());
    sarvetku::referenceForward(reference.Phi.data(), reference.Init.data(),
                               reference.Pi.data(), reference.ParamB.data(), &n, &K, &P,
                               reference.F.data(), reference.InvScale.data(),
                               reference.InvScaleB.data());
    expectSameBits(fast.F, reference.F, "F", kAnyNaN);
    expectSameBits(fast.InvScale, reference.InvScale, "InvScale", kAnyNaN);
    expectSameBits(fast.InvScaleB, reference.InvScaleB, "InvScaleB", kAnyNaN);
    expectSameBits(fast.Init, reference.Init, "Init", kExactNaN);
    expectSameBits(fast.Pi, reference.Pi, "Pi", kExactNaN);
    expectSameBits(fast.Phi, reference.Phi, "Phi", kExactNaN);
    expectSameBits(fast.ParamB, reference.ParamB, "ParamB", kExactNaN);
    EXPECT_EQ(n, c.n);
    EXPECT_EQ(K, c.K);
    EXPECT_EQ(P, c.P);
}

void expectBackwardMatches(const BackwardCase &c) {
    SCOPED_TRACE(c.name);
    struct Arrays {
        Vec F, Pi, Tau, G;
    };
    auto fresh = [&] {
        return Arrays{c.F, c.Pi, sentinel(count(c.n, c.K)), sentinel(count(c.n, c.K))};
    };
    Arrays fast = fresh();
    Arrays reference = fresh();
    int32_t n = c.n, K = c.K;
    Backward(fast.F.data(), fast.Pi.data(), &n, &K, fast.Tau.data(), fast.G.data());
    sarvetku::referenceBackward(reference.F.data(), reference.Pi.data(), &n, &K,
                                reference.Tau.data(), reference.G.data());
    expectSameBits(fast.Tau, reference.Tau, "Tau", kAnyNaN);
    expectSameBits(fast.G, reference.G, "G", kAnyNaN);
    expectSameBits(fast.F, reference.F, "F", kExactNaN);
    expectSameBits(fast.Pi, reference.Pi, "Pi", kExactNaN);
    // The last row of Tau is a copy of F's: every bit, payloads included.
    if (c.n >= 1 && c.K >= 1) {
        for (int32_t k = 0; k < c.K; ++k) {
            const std::size_t at = static_cast<std::size_t>(c.n - 1) + count(k, c.n);
            ASSERT_EQ(bitsOf(fast.Tau[at]), bitsOf(c.F[at])) << "Tau last row, state " << k;
        }
    }
}

// ---- Inputs -----------------------------------------------------------------

// Values that break naive vectorisation: signed zeros, infinities, NaNs of
// both signs with payloads, subnormals and huge values.
const Vec &specials() {
    static const Vec values = {
        0.0, -0.0, std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
        fromBits(0xfff8000000000123ull), fromBits(0x7ff4000000000001ull),  // signalling
        std::numeric_limits<double>::denorm_min(), 2.5e-310, -3.0e-312, 1e300, -1e-300};
    return values;
}

class Inputs {
public:
    Inputs(std::uint64_t seed, double specialRate, double zeroRate)
        : random_(seed), specialRate_(specialRate), zeroRate_(zeroRate) {}

    // A positive weight, or now and then an exact zero or a special.
    double weight() {
        const double u = uniform();
        if (u < specialRate_) {
            return specials()[index(specials().size())];
        }
        if (u < specialRate_ + zeroRate_) {
            return 0.0;
        }
        return uniform() + 1e-3;
    }

    // Log-form parameter, or now and then a special.
    double logWeight() {
        if (uniform() < specialRate_) {
            return specials()[index(specials().size())];
        }
        return -4.0 * uniform() + 0.5;
    }

    Vec weights(std::size_t count) {
        Vec v(count);
        for (double &x : v) {
            x = weight();
        }
        return v;
    }

    // Rows of a K x K column-major matrix normalised to sum to 1 where they
    // can, so that recursions stay in range over many steps.
    Vec transitions(int32_t K) {
        Vec pi = weights(count(K, K));
        for (int32_t i = 0; i < K; ++i) {
            double sum = 0.0;
            for (int32_t j = 0; j < K; ++j) {
                sum += pi[i + count(j, K)];
            }
            if (std::isfinite(sum) && sum > 0.0) {
                for (int32_t j = 0; j < K; ++j) {
                    pi[i + count(j, K)] /= sum;
                }
            }
        }
        return pi;
    }

    // ParamB, row after row: rows 0..K in log form, the D row positive
    // except for specials, the others mixed.
    Vec paramB(int32_t K, int32_t P) {
        Vec b(count(P, K));
        for (int32_t r = 0; r < P; ++r) {
            for (int32_t k = 0; k < K; ++k) {
                double &x = b[static_cast<std::size_t>(r) * K + k];
                x = logWeight();
                if (r == P - 4 && std::isfinite(x)) {
                    x = std::fabs(x) + 0.25;
                }
            }
        }
        return b;
    }

private:
    double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }
    std::size_t index(std::size_t size) {
        return std::uniform_int_distribution<std::size_t>(0, size - 1)(random_);
    }

    std::mt19937_64 random_;
    double specialRate_;
    double zeroRate_;
};

struct Mix {
    const char *name;
    double specialRate;
    double zeroRate;
};

// Clean inputs, inputs with structural zeros (unreachable states), and
// inputs with specials sprinkled in.
const Mix kMixes[] = {{"clean", 0.0, 0.0}, {"zeros", 0.0, 0.3}, {"specials", 0.03, 0.1}};
const int32_t kStates[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 16, 17, 40, 64, 100};
// n = 300 and 700 run over more than one block of steps at every K; K <= 16
// takes the register-resident path, larger K the blocked one with full and
// partial panels (40 and 100: full tiles of states followed by a narrower
// last panel on every target).
const int32_t kSteps[] = {1, 2, 3, 40, 300, 700};

std::vector<ForwardCase> forwardCases() {
    std::vector<ForwardCase> cases;
    // The worked example of the forward entry.
    const ForwardCall worked = workedForwardCall();
    cases.push_back({"worked example", worked.n, worked.K, worked.P, worked.Phi, worked.Init,
                     worked.Pi, worked.ParamB});
    // Refused calls: outside the contract, or too few rows of ParamB.
    cases.push_back({"n = 0", 0, 2, 7, {}, {0.5, 0.5}, {0.9, 0.2, 0.1, 0.8}, Vec(14, 0.0)});
    cases.push_back({"n < 0", -3, 2, 7, {}, {0.5, 0.5}, {0.9, 0.2, 0.1, 0.8}, Vec(14, 0.0)});
    cases.push_back({"K < 0", 3, -1, 7, Vec(3, 0.5), {}, {}, {}});
    cases.push_back({"P < 4", 2, 2, 3, Vec(4, 0.5), {0.5, 0.5}, {0.9, 0.2, 0.1, 0.8},
                     Vec(6, 0.0)});
    cases.push_back({"P < K + 1", 2, 5, 5, Vec(10, 0.5), Vec(5, 0.2), Vec(25, 0.2),
                     Vec(25, 0.0)});
    std::uint64_t seed = 20261222;
    for (const Mix &mix : kMixes) {
        for (int32_t K : kStates) {
            for (int32_t n : kSteps) {
                Inputs in(++seed, mix.specialRate, mix.zeroRate);
                const int32_t P = K + 1 < 4 ? 4 : K + 3;  // rows in between are unread
                cases.push_back({std::string(mix.name) + " n=" + std::to_string(n) +
                                     " K=" + std::to_string(K),
                                 n, K, P, in.weights(count(n, K)), in.weights(size(K)),
                                 in.transitions(K), in.paramB(K, P)});
            }
        }
    }
    return cases;
}

std::vector<BackwardCase> backwardCases() {
    std::vector<BackwardCase> cases;
    // The worked example of the backward entry: F from the forward example.
    const BackwardCall worked = workedBackwardCall();
    cases.push_back({"worked example", worked.n, worked.K, worked.F, worked.Pi});
    // Identity transitions with an unreachable state: 0 / 0 terms add nothing.
    cases.push_back({"identity", 2, 2, {1.0, 1.0, 0.0, 0.0}, {1.0, 0.0, 0.0, 1.0}});
    cases.push_back({"n = 0", 0, 2, {}, {0.9, 0.2, 0.1, 0.8}});
    cases.push_back({"K < 0", 3, -2, {}, {}});
    std::uint64_t seed = 40261222;
    for (const Mix &mix : kMixes) {
        for (int32_t K : kStates) {
            for (int32_t n : kSteps) {
                Inputs in(++seed, mix.specialRate, mix.zeroRate);
                cases.push_back({std::string(mix.name) + " n=" + std::to_string(n) +
                                     " K=" + std::to_string(K),
                                 n, K, in.weights(count(n, K)), in.transitions(K)});
            }
        }
    }
    return cases;
}

// ---- Targets ----------------------------------------------------------------

using sarvetku_test::OnlyTarget;
using sarvetku_test::runnableTargets;

TEST(FastEntries, AtLeastOneVectorTargetAndTheScalarFallbackAreTested) {
    const std::vector<int64_t> targets = runnableTargets();
    const std::string names = sarvetku_test::targetNames(targets);
    std::printf("targets tested: %s\n", names.c_str());
    EXPECT_GE(targets.size(), 2u) << names;
}

TEST(FastEntries, ForwardGivesTheReferenceBitsOnEveryTarget) {
    const std::vector<ForwardCase> cases = forwardCases();
    for (int64_t target : runnableTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        OnlyTarget only(target);
        for (const ForwardCase &c : cases) {
            expectForwardMatches(c);
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST(FastEntries, BackwardGivesTheReferenceBitsOnEveryTarget) {
    const std::vector<BackwardCase> cases = backwardCases();
    for (int64_t target : runnableTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        OnlyTarget only(target);
        for (const BackwardCase &c : cases) {
            expectBackwardMatches(c);
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

// The sweep must really reach the values it is meant to test: a NaN-only
// or all-finite outcome would compare equal without proving much.
TEST(FastEntries, SweepReachesZeroPredictionsInfinitiesAndNaNs) {
    bool zeroPrediction = false, infinite = false, nan = false, finite = false;
    for (const BackwardCase &c : backwardCases()) {
        Vec F = c.F, Pi = c.Pi, Tau = sentinel(count(c.n, c.K)), G = sentinel(count(c.n, c.K));
        int32_t n = c.n, K = c.K;
        Backward(F.data(), Pi.data(), &n, &K, Tau.data(), G.data());
        for (std::size_t i = 0; i < Tau.size(); ++i) {
            zeroPrediction = zeroPrediction || (G[i] == 0.0 && i % size(c.n) != 0);
            infinite = infinite || std::isinf(Tau[i]);
            nan = nan || std::isnan(Tau[i]);
            finite = finite || (std::isfinite(Tau[i]) && Tau[i] != 0.0);
        }
    }
    EXPECT_TRUE(zeroPrediction);
    EXPECT_TRUE(infinite);
    EXPECT_TRUE(nan);
    EXPECT_TRUE(finite);
}

}  // namespace
}  // namespace sarvetku_test
