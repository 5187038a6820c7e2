// Many short sequences of one model, one thread: the library's Forward and
// Backward called sequence by sequence (fresh copies of Init, Pi and ParamB
// for each, as a batch caller makes them) against
// sarvetku_forward_backward_many, whose lanes run several sequences side by
// side. Both run in the same process, alternately, on the same inputs and
// outputs, on every vector target this CPU runs; the figure is the ratio of
// their best times, and a hash of every output bit shows they agree.
// Beside them, also alternately, the floor under both: the batch's bytes
// (every weight read, every result written) moved alone with the target's
// widest stores past the caches, in the lanes' blocks of 256 steps and
// whole sequences at a time; a chain of divisions alone; and the two
// together, the moves after each block or spread over its steps, which
// shows whether arithmetic runs under the moves.
//
// Usage: sarvetku_many_sequences [SEQUENCES [STEPS [REPEATS [TARGET [K...]]]]]
//        (default 10000 sequences of 1000 steps, best of 3, every vector
//        target, K = 2, 3 and 4; TARGET, e.g. AVX3, runs that one alone,
//        "all" every one)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "batch_moves.h"
#include "bench_inputs.h"
#include "hwy/highway.h"
#include "hwy/targets.h"
#include "lanes/lane_batch.h"
#include "sarvetku.h"
#include "sarvetku_models.h"

namespace {

struct Batch {
    int32_t K, P, sequences, steps;
    std::vector<double> init, pi, paramB, phi;
    std::vector<int32_t> lengths;
    std::vector<double> F, invScale, invScaleB, tau, G;
};

Batch makeBatch(int32_t sequences, int32_t steps, int32_t K) {
    // One long random sequence cut into blocks: each block is a sequence's
    // column-major weights.
    BenchModel m = makeBenchModel(sequences * steps, K, 7);
    const std::size_t cells = static_cast<std::size_t>(sequences) * steps * K;
    const std::size_t rows = static_cast<std::size_t>(sequences) * steps;
    return {K,      m.P,      sequences,           steps, m.Init, m.Pi, m.ParamB, std::move(m.Phi),
            std::vector<int32_t>(sequences, steps), std::vector<double>(cells),
            std::vector<double>(rows), std::vector<double>(rows), std::vector<double>(cells),
            std::vector<double>(cells)};
}

void oneByOne(Batch &b) {
    const std::size_t K = static_cast<std::size_t>(b.K);
    std::vector<double> init(K), forwardPi(K * K), backwardPi(K * K), paramB(b.paramB.size());
    for (int32_t s = 0; s < b.sequences; ++s) {
        int32_t n = b.steps, k = b.K, p = b.P;
        const std::size_t row = static_cast<std::size_t>(s) * b.steps, cell = row * K;
        std::copy(b.init.begin(), b.init.end(), init.begin());
        std::copy(b.pi.begin(), b.pi.end(), forwardPi.begin());
        std::copy(b.pi.begin(), b.pi.end(), backwardPi.begin());
        std::copy(b.paramB.begin(), b.paramB.end(), paramB.begin());
        Forward(b.phi.data() + cell, init.data(), forwardPi.data(), paramB.data(), &n, &k, &p,
                b.F.data() + cell, b.invScale.data() + row, b.invScaleB.data() + row);
        Backward(b.F.data() + cell, backwardPi.data(), &n, &k, b.tau.data() + cell,
                 b.G.data() + cell);
    }
}

void inLanes(Batch &b) {
    const int status = sarvetku_forward_backward_many(
        b.K, b.init.data(), b.pi.data(), b.paramB.data(), b.P, b.phi.data(), b.lengths.data(),
        b.sequences, b.F.data(), b.invScale.data(), b.invScaleB.data(), b.tau.data(),
        b.G.data(), nullptr, nullptr);
    if (status != SARVETKU_OK) {
        std::fprintf(stderr, "sarvetku_forward_backward_many: %s\n", sarvetku_models_last_error());
        std::exit(1);
    }
}

// FNV-1a over every bit of the outputs.
uint64_t outputHash(const Batch &b) {
    uint64_t h = 1469598103934665603ull;
    for (const std::vector<double> *v : {&b.F, &b.invScale, &b.invScaleB, &b.tau, &b.G}) {
        for (double x : *v) {
            uint64_t bits;
            std::memcpy(&bits, &x, sizeof bits);
            h = (h ^ bits) * 1099511628211ull;
        }
    }
    return h;
}

// Every output overwritten with a NaN that neither run produces, before each
// run and outside its time, so that a value a run leaves unwritten cannot
// pass for the other run's.
void poisonOutputs(Batch &b) {
    const uint64_t bits = 0x7ff4deadbeef0001ull;
    double poison;
    std::memcpy(&poison, &bits, sizeof poison);
    for (std::vector<double> *v : {&b.F, &b.invScale, &b.invScaleB, &b.tau, &b.G}) {
        std::fill(v->begin(), v->end(), poison);
    }
}

template <class Run>
double seconds(Run run, Batch &b) {
    const auto start = std::chrono::steady_clock::now();
    run(b);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

BatchArrays arraysOf(Batch &b) {
    return {b.sequences,        b.steps,           b.K,           b.phi.data(), b.F.data(),
            b.invScale.data(), b.invScaleB.data(), b.tau.data(), b.G.data()};
}

// The stand-in arithmetic: dependent divisions per step of 8 sequences.
constexpr int32_t kChainDivisions = 8;

// The plans of the floor's figures, in the order they are printed.
std::vector<MovesPlan> floorPlans(int32_t steps) {
    MovesPlan bytes, wholeSequences, divisions, after, spread;
    wholeSequences.block = steps;
    divisions.moves = false;
    divisions.divisions = after.divisions = spread.divisions = kChainDivisions;
    spread.spread = true;
    return {bytes, wholeSequences, divisions, after, spread};
}

void compare(Batch &b, int repeats) {
    double bestOne = 1e300, bestLanes = 1e300;
    uint64_t hashOne = 0, hashLanes = 0;
    const BatchArrays arrays = arraysOf(b);
    const std::vector<MovesPlan> plans = floorPlans(b.steps);
    std::vector<double> bestFloor(plans.size(), 1e300);
    for (int r = 0; r < repeats; ++r) {
        poisonOutputs(b);
        bestOne = std::min(bestOne, seconds(oneByOne, b));
        hashOne = outputHash(b);
        poisonOutputs(b);
        bestLanes = std::min(bestLanes, seconds(inLanes, b));
        hashLanes = outputHash(b);
        for (std::size_t p = 0; p < plans.size(); ++p) {
            bestFloor[p] = std::min(bestFloor[p], batchMovesSeconds(arrays, plans[p]));
        }
    }
    const double ns = 1e9 / (static_cast<double>(b.sequences) * b.steps);
    std::printf("%-7s K=%-2d  one by one %7.2f ns/step  lanes %7.2f ns/step  ratio %5.2f  %s\n",
                sarvetku::models::laneTargetName(), b.K, ns * bestOne, ns * bestLanes,
                bestOne / bestLanes, hashOne == hashLanes ? "same bits" : "BITS DIFFER");
    std::printf("%-7s K=%-2d  bytes alone %6.2f ns/step, whole sequences %5.2f (4x of one by "
                "one: %.2f)  %d divisions alone %5.2f, with the moves after each block %5.2f, "
                "spread %5.2f\n",
                batchMovesTarget(), b.K, ns * bestFloor[0], ns * bestFloor[1], ns * bestOne / 4.0,
                kChainDivisions, ns * bestFloor[2], ns * bestFloor[3], ns * bestFloor[4]);
    if (hashOne != hashLanes) std::exit(1);
}

}  // namespace

int main(int argc, char **argv) {
    const int32_t sequences = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int32_t steps = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
    const char *only = argc > 4 && std::strcmp(argv[4], "all") != 0 ? argv[4] : nullptr;
    std::vector<int32_t> states;
    for (int a = 5; a < argc; ++a) states.push_back(std::atoi(argv[a]));
    if (states.empty()) states = {2, 3, 4};
    const bool statesFit = std::all_of(states.begin(), states.end(),
                                       [](int32_t K) { return K >= 1 && K <= 1024; });
    if (sequences < 1 || steps < 1 || repeats < 1 || !statesFit) {
        std::fprintf(stderr,
                     "usage: %s [SEQUENCES [STEPS [REPEATS [TARGET|all [K...]]]]], counts >= 1, "
                     "1 <= K <= 1024\n",
                     argv[0]);
        return 2;
    }
    std::printf("%d sequences of %d steps, one thread, best of %d\n", sequences, steps, repeats);
    for (int32_t K : states) {
        Batch b = makeBatch(sequences, steps, K);
        for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
            if (target == HWY_SCALAR || target == HWY_EMU128) continue;
            if (only && std::strcmp(only, hwy::TargetName(target)) != 0) continue;
            hwy::SetSupportedTargetsForTest(target);
            hwy::GetChosenTarget().Update(hwy::SupportedTargets());
            compare(b, repeats);
        }
        hwy::SetSupportedTargetsForTest(0);
        hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    }
    return 0;
}
