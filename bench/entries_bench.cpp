// Google Benchmark timings of the host entries, in ns per time step: the
// fast Forward and Backward on every Highway target this CPU runs (which
// times the kernels, the entries' O(K^2) set-up being negligible), and the
// reference composition of the inner steps beside them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "backward_reference.h"
#include "bench_inputs.h"
#include "forward_reference.h"
#include "hwy/highway.h"
#include "hwy/targets.h"
#include "sarvetku.h"

namespace {

enum class Pass { Forward, Backward, Both };

void runPass(BenchModel &m, Pass pass, bool reference) {
    if (pass != Pass::Backward) {
        (reference ? sarvetku::referenceForward : Forward)(
            m.Phi.data(), m.Init.data(), m.Pi.data(), m.ParamB.data(), &m.n, &m.K, &m.P,
            m.F.data(), m.InvScale.data(), m.InvScaleB.data());
    }
    if (pass != Pass::Forward) {
        (reference ? sarvetku::referenceBackward : Backward)(m.F.data(), m.Pi.data(), &m.n,
                                                             &m.K, m.Tau.data(), m.G.data());
    }
}

void timePass(benchmark::State &state, Pass pass, bool reference, int64_t target) {
    hwy::SetSupportedTargetsForTest(target);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    BenchModel m = makeBenchModel(static_cast<int32_t>(state.range(0)),
                                  static_cast<int32_t>(state.range(1)), 7);
    // Warms the arrays and the dispatch, and gives Backward the F of a
    // forward pass rather than zeros (all of whose quotients are 0 / 0).
    runPass(m, Pass::Both, reference);
    double elapsed = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        runPass(m, pass, reference);
        benchmark::DoNotOptimize(m.Tau.data());
        benchmark::DoNotOptimize(m.F.data());
        benchmark::ClobberMemory();
        elapsed += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() -
                                                            start)
                       .count();
    }
    state.counters["ns_per_step"] =
        elapsed / (static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)));
    hwy::SetSupportedTargetsForTest(0);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}

// n in {1e3, 1e5, 1e6} and K in {2, 3, 4, 8, 16, 64, 256}, leaving out the
// sizes whose n*K^2 work would take minutes per run (K = 256 beyond 1e5 steps).
void addSizes(benchmark::internal::Benchmark *b) {
    for (int64_t K : {2, 3, 4, 8, 16, 64, 256}) {
        for (int64_t n : {1000, 100000, 1000000}) {
            if (n * K * K <= (int64_t{1} << 33)) {
                b->Args({n, K});
            }
        }
    }
    b->ArgNames({"n", "K"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

void registerAll() {
    const struct {
        const char *name;
        Pass pass;
    } passes[] = {{"Forward", Pass::Forward}, {"Backward", Pass::Backward},
                  {"ForwardBackward", Pass::Both}};
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        for (const auto &p : passes) {
            const std::string name = std::string(p.name) + "/" + hwy::TargetName(target);
            addSizes(benchmark::RegisterBenchmark(
                name.c_str(), [p, target](benchmark::State &s) {
                    timePass(s, p.pass, false, target);
                }));
        }
    }
    for (const auto &p : passes) {
        const std::string name = std::string("Reference") + p.name;
        addSizes(benchmark::RegisterBenchmark(
            name.c_str(), [p](benchmark::State &s) { timePass(s, p.pass, true, 0); }));
    }
}

}  // namespace

int main(int argc, char **argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
