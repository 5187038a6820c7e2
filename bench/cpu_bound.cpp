// Microbenchmark of what bounds one time step on this CPU: the latency of a
// dependent double add, multiply and divide (the step-to-step chain at small
// K), the throughput of the vector multiply, add and divide of every Highway
// target the CPU runs (the K^2 work at large K; the widest target's figures
// also at the top level), and the bandwidth of a streaming copy (the host
// arrays at small K and large n). Prints JSON, in ns; the comparison script
// turns it into a bound per K and per target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "cpu_bound.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hwy/targets.h"

#ifndef SARVETKU_CPU_BOUND_ONCE
#define SARVETKU_CPU_BOUND_ONCE
namespace {

// Operands read through volatile so that no loop is folded away.
volatile double gOne = 1.0;
volatile double gNearOne = 1.0000000001;

template <class Body>
double nsPerIteration(int64_t iterations, Body body) {
    const auto start = std::chrono::steady_clock::now();
    body(iterations);
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(stop - start).count() /
           static_cast<double>(iterations);
}

}  // namespace
#endif

HWY_BEFORE_NAMESPACE();
namespace cpu_bound {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Eight independent vectors per iteration keep the units busy; the result is
// ns per vector operation.
template <class Op>
HWY_NOINLINE double timeVectorOp(int64_t iterations, double operand, Op op) {
    const hn::CappedTag<double, 8> d;
    const auto c = hn::Set(d, operand);
    // Distinct starting values, or the compiler merges the eight chains.
    auto v0 = hn::Set(d, gOne + 0.0), v1 = hn::Set(d, gOne + 0.1), v2 = hn::Set(d, gOne + 0.2),
         v3 = hn::Set(d, gOne + 0.3), v4 = hn::Set(d, gOne + 0.4), v5 = hn::Set(d, gOne + 0.5),
         v6 = hn::Set(d, gOne + 0.6), v7 = hn::Set(d, gOne + 0.7);
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < iterations; ++i) {
        v0 = op(v0, c); v1 = op(v1, c); v2 = op(v2, c); v3 = op(v3, c);
        v4 = op(v4, c); v5 = op(v5, c); v6 = op(v6, c); v7 = op(v7, c);
    }
    const auto stop = std::chrono::steady_clock::now();
    const auto sum = hn::Add(hn::Add(hn::Add(v0, v1), hn::Add(v2, v3)),
                             hn::Add(hn::Add(v4, v5), hn::Add(v6, v7)));
    if (hn::GetLane(sum) == 42.0) {
        std::printf(" ");  // keeps the vectors alive
    }
    return std::chrono::duration<double, std::nano>(stop - start).count() /
           static_cast<double>(iterations) / 8.0;
}

// op 0 multiply, 1 add, 2 divide.
double vectorThroughput(int op, int64_t iterations) {
    if (op == 0) {
        return timeVectorOp(iterations, gNearOne, [](auto a, auto b) { return hn::Mul(a, b); });
    }
    if (op == 1) {
        return timeVectorOp(iterations, 1e-300, [](auto a, auto b) { return hn::Add(a, b); });
    }
    return timeVectorOp(iterations, gNearOne, [](auto a, auto b) { return hn::Div(a, b); });
}

size_t lanes() { return hn::Lanes(hn::CappedTag<double, 8>()); }

const char *target() { return hwy::TargetName(HWY_TARGET); }

}  // namespace HWY_NAMESPACE
}  // namespace cpu_bound
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace cpu_bound {
HWY_EXPORT(vectorThroughput);
HWY_EXPORT(lanes);
HWY_EXPORT(target);
}  // namespace cpu_bound

namespace {

// ns per dependent operation: each result feeds the next. op as above. The
// divide runs x = c / x, which keeps probability-like operands with full
// mantissas (the divider's latency depends on its operands).
double scalarLatency(int op, int64_t iterations) {
    double x = gOne - 0.2;
    const double c = op == 1 ? gOne : (op == 0 ? gNearOne : gOne - 0.5432109876543);
    const double ns = nsPerIteration(iterations, [&](int64_t count) {
        for (int64_t i = 0; i < count; ++i) {
            x = op == 0 ? x * c : (op == 1 ? x + c : c / x);
        }
    });
    if (x == 42.0) {
        std::printf(" ");
    }
    return ns;
}

// Bytes per ns (GB/s) of a streaming copy far larger than the caches: what a
// pass that reads one n x K array and writes another can move at best.
double copyBandwidth() {
    const std::size_t count = std::size_t{1} << 24;  // 128 MiB per array
    const double one = gOne;
    std::vector<double> from(count, one), to(count, 0.0);
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(to.data(), from.data(), count * sizeof(double));
    const auto stop = std::chrono::steady_clock::now();
    if (to[count / 2] == 42.0) {
        std::printf(" ");
    }
    const double bytes = 2.0 * static_cast<double>(count * sizeof(double));
    return bytes / std::chrono::duration<double, std::nano>(stop - start).count();
}

// The smallest of a few runs: interference only ever adds time.
template <class Measure>
double best(Measure measure) {
    double result = measure();
    for (int i = 0; i < 4; ++i) {
        const double again = measure();
        result = again < result ? again : result;
    }
    return result;
}

// The vector figures of the target the dispatch picks now.
struct VectorFigures {
    std::string target;
    size_t lanes;
    double mul, add, div;
};

VectorFigures measureVectors(int64_t n) {
    VectorFigures f;
    f.target = HWY_DYNAMIC_DISPATCH(cpu_bound::target)();
    f.lanes = HWY_DYNAMIC_DISPATCH(cpu_bound::lanes)();
    f.mul = best([&] { return HWY_DYNAMIC_DISPATCH(cpu_bound::vectorThroughput)(0, n / 4); });
    f.add = best([&] { return HWY_DYNAMIC_DISPATCH(cpu_bound::vectorThroughput)(1, n / 4); });
    f.div = best([&] { return HWY_DYNAMIC_DISPATCH(cpu_bound::vectorThroughput)(2, n / 16); });
    return f;
}

// Each target the CPU runs, forced in turn as the benchmark of the entries
// forces it, widest first.
std::vector<VectorFigures> measureEveryTarget(int64_t n) {
    std::vector<VectorFigures> figures;
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        hwy::GetChosenTarget().Update(hwy::SupportedTargets());
        figures.push_back(measureVectors(n));
    }
    hwy::SetSupportedTargetsForTest(0);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    return figures;
}

}  // namespace

int main() {
    const int64_t n = 20000000;
    const double addLatency = best([&] { return scalarLatency(1, n); });
    const double mulLatency = best([&] { return scalarLatency(0, n); });
    const double divLatency = best([&] { return scalarLatency(2, n / 4); });
    const VectorFigures widest = measureVectors(n);
    const std::vector<VectorFigures> targets = measureEveryTarget(n);
    double bandwidth = copyBandwidth();
    for (int i = 0; i < 2; ++i) {
        const double again = copyBandwidth();
        bandwidth = again > bandwidth ? again : bandwidth;
    }
    std::printf(
        "{\"target\": \"%s\", \"lanes\": %zu, \"copy_bytes_per_ns\": %.3f, \"add_latency_ns\": %.4f, "
        "\"mul_latency_ns\": %.4f, \"div_latency_ns\": %.4f, "
        "\"vector_mul_ns\": %.4f, \"vector_add_ns\": %.4f, \"vector_div_ns\": %.4f, \"targets\": {",
        widest.target.c_str(), widest.lanes, bandwidth, addLatency, mulLatency, divLatency,
        widest.mul, widest.add, widest.div);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const VectorFigures &t = targets[i];
        std::printf("%s\"%s\": {\"lanes\": %zu, \"vector_mul_ns\": %.4f, \"vector_add_ns\": %.4f, "
                    "\"vector_div_ns\": %.4f}",
                    i == 0 ? "" : ", ", t.target.c_str(), t.lanes, t.mul, t.add, t.div);
    }
    std::printf("}}\n");
    return 0;
}
#endif
