// Every allocation of one entry call is made to fail in turn. Each time the
// call must release all it obtained, leave quiet NaN in every output so that
// no stale value passes for a result, and leave its inputs as they were.
#include <cstdint>

#include "support/doubles.h"
#include "support/failing_malloc.h"
#include "support/host_calls.h"

namespace sarvetku_test {
namespace {

// Runs call(arrays) with allocation `index` failing; returns the report.
template <class Arrays>
AllocationReport runFailing(Arrays &arrays, std::size_t index) {
    // Arming comes right before the run and disarming right after it, so the setup of the arrays
    // and the checks that follow are not counted as allocations of the call.
    armAllocations(index);
    arrays.run();
    return disarmAllocations();
}

// Bounds the loops below, which otherwise stop only at a run in which no allocation failed.
constexpr std::size_t kGiveUp = 10000;

// The reference comes from a run with nothing armed. The index then grows from 0 until a run
// reports no failure, which means the call made too few allocations to reach it, so the test needs
// no allocation count in advance.
TEST(AllocationFailure, EveryForwardAllocation) {
    ForwardCall expected = workedForwardCall(2.0);
    expected.run();
    std::size_t index = 0;
    for (; index < kGiveUp; ++index) {
        ForwardCall arrays = workedForwardCall(2.0);
        // The copy must precede the run, because a successful Forward replaces Init and Pi.
        const ForwardCall passed = arrays;
        const AllocationReport report = runFailing(arrays, index);
        EXPECT_EQ(report.unreleased, 0u) << "leak when allocation " << index << " fails";
        EXPECT_EQ(report.foreignFrees, 0u) << "allocation " << index;
        // The run completed, so its results must equal the reference bit for bit. The break also
        // keeps it away from the NaN checks, which a successful run would fail.
        if (report.failed == 0) {
            EXPECT_TRUE(sameBits(arrays.F, expected.F));
            EXPECT_TRUE(sameBits(arrays.InvScale, expected.InvScale));
            EXPECT_TRUE(sameBits(arrays.InvScaleB, expected.InvScaleB));
            EXPECT_TRUE(sameBits(arrays.Init, expected.Init));
            EXPECT_TRUE(sameBits(arrays.Pi, expected.Pi));
            break;
        }
        EXPECT_TRUE(allNaN(arrays.F)) << "allocation " << index;
        EXPECT_TRUE(allNaN(arrays.InvScale)) << "allocation " << index;
        EXPECT_TRUE(allNaN(arrays.InvScaleB)) << "allocation " << index;
        // Unchanged Init and Pi show that a failed call did not leave them replaced by the
        // exponentials of ParamB. The last argument makes NaNs compare by their bits too.
        EXPECT_TRUE(sameBits(arrays.Init, passed.Init, true)) << "allocation " << index;
        EXPECT_TRUE(sameBits(arrays.Pi, passed.Pi, true)) << "allocation " << index;
        EXPECT_TRUE(sameBits(arrays.Phi, passed.Phi, true)) << "allocation " << index;
        EXPECT_TRUE(sameBits(arrays.ParamB, passed.ParamB, true)) << "allocation " << index;
    }
    // A break leaves index below the limit; running out of tries leaves it equal and fails here.
    EXPECT_LT(index, kGiveUp);
    RecordProperty("allocations", static_cast<int>(index));
}

// Same scheme as for Forward. Backward has two results, Tau and G, and both must be NaN whichever
// allocation fails.
TEST(AllocationFailure, EveryBackwardAllocation) {
    BackwardCall expected = workedBackwardCall(2.0);
    expected.run();
    std::size_t index = 0;
    for (; index < kGiveUp; ++index) {
        BackwardCall arrays = workedBackwardCall(2.0);
        const BackwardCall passed = arrays;
        const AllocationReport report = runFailing(arrays, index);
        EXPECT_EQ(report.unreleased, 0u) << "leak when allocation " << index << " fails";
        EXPECT_EQ(report.foreignFrees, 0u) << "allocation " << index;
        if (report.failed == 0) {
            EXPECT_TRUE(sameBits(arrays.Tau, expected.Tau));
            EXPECT_TRUE(sameBits(arrays.G, expected.G));
            break;
        }
        EXPECT_TRUE(allNaN(arrays.Tau)) << "allocation " << index;
        EXPECT_TRUE(allNaN(arrays.G)) << "allocation " << index;
        EXPECT_TRUE(sameBits(arrays.F, passed.F, true)) << "allocation " << index;
        EXPECT_TRUE(sameBits(arrays.Pi, passed.Pi, true)) << "allocation " << index;
    }
    EXPECT_LT(index, kGiveUp);
}

// The likelihood steps called directly: a failed scratch matrix leaves the
// reciprocals all NaN and nothing else written.
TEST(AllocationFailure, LikelihoodStepsCalledDirectly) {
    Rows phi{{0.2, 0.4}, {0.5, 0.1}, {0.3, 0.3}};
    Rows paramB(7, 2, 0.0);
    // Row 3 is P - 4 for P = 7, the D row. Rows 0 to 2 stay zero, so an expansion would turn Init
    // and Pi into exp(0) = 1, which differs from the values passed.
    paramB.row(3) = {1.0, 4.0};
    for (std::size_t index = 0; index < kGiveUp; ++index) {
        std::vector<double> init = {0.5, 0.5}, invScale(3, 2.0), invScaleB(3, 2.0);
        Rows pi{{0.9, 0.1}, {0.2, 0.8}};
        armAllocations(index);
        // One arming spans both calls, so low indexes hit the first and later ones the second.
        CalculVrais(phi, init.data(), pi, 2, 3, invScale.data());
        CalculVraisParamB(phi, init.data(), pi, paramB, 2, 3, 7, invScaleB.data());
        const AllocationReport report = disarmAllocations();
        EXPECT_EQ(report.unreleased, 0u);
        if (report.failed == 0) {
            break;
        }
        const bool vraisFailed = allNaN(invScale);
        EXPECT_TRUE(vraisFailed || allNaN(invScaleB)) << "allocation " << index;
        if (allNaN(invScaleB)) {
            EXPECT_TRUE(sameBits(init, {0.5, 0.5})) << "Init expanded by a failed call";
            EXPECT_TRUE(sameBits(pi.flat(), {0.9, 0.1, 0.2, 0.8}));
        }
        if (vraisFailed) {
            // A single allocation fails per arming, so if the first call took it the second must
            // finish. One entry is enough to look at, since a failed call leaves them all NaN.
            EXPECT_FALSE(std::isnan(invScaleB[0])) << "the second call should not fail";
        }
    }
}

}  // namespace
}  // namespace sarvetku_test
