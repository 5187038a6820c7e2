// Compiled once per vector target: the widest stores of the target decide
// how fast the results can leave for the memory (on Zen 5, 512-bit stores
// past the caches move the same bytes 1.7 times as fast as 128-bit ones).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "batch_moves.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "batch_moves.h"
#include "hwy/cache_control.h"

#ifndef SARVETKU_BATCH_MOVES_ONCE
#define SARVETKU_BATCH_MOVES_ONCE
namespace {

constexpr int64_t kGroup = 8;  // sequences moved together

// One column's rows of one block: read into the sum, or written.
struct Run {
    double *at;
    int64_t count;
    bool read;
};

// The runs of the block t0 .. t1-1 of sequences g .. gEnd-1 in the lanes'
// order: every weight column, then every result column.
void blockRuns(const BatchArrays &b, int64_t g, int64_t gEnd, int64_t t0, int64_t t1,
               std::vector<Run> &runs) {
    const int64_t n = b.steps, K = b.K;
    double *const results[] = {b.F, b.tau, b.G, b.invScale, b.invScaleB};
    const int64_t columns[] = {K, K, K, 1, 1};
    runs.clear();
    for (int64_t s = g; s < gEnd; ++s) {
        for (int64_t k = 0; k < K; ++k) {
            runs.push_back({const_cast<double *>(b.phi) + (s * K + k) * n + t0, t1 - t0, true});
        }
    }
    for (int r = 0; r < 5; ++r) {
        for (int64_t s = g; s < gEnd; ++s) {
            for (int64_t c = 0; c < columns[r]; ++c) {
                runs.push_back({results[r] + (s * columns[r] + c) * n + t0, t1 - t0, false});
            }
        }
    }
}

// Where the moves of a block have got to: run `run`, its first `done` rows.
struct Cursor {
    std::size_t run = 0;
    int64_t done = 0;
};

// Operands read through volatile so that no chain is folded away.
volatile double gNearOne = 1.0000000001;
volatile double gStart = 0.8;

}  // namespace
#endif

HWY_BEFORE_NAMESPACE();
namespace batch_moves {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using D = hn::ScalableTag<double>;

// Adds the doubles from..to-1 into `sum` (vectors) and `tail` (the rest).
HWY_INLINE void readRun(const double *from, const double *to, hn::Vec<D> &sum, double &tail) {
    const D d;
    const std::ptrdiff_t N = static_cast<std::ptrdiff_t>(hn::Lanes(d));
    for (; to - from >= N; from += N) sum = hn::Add(sum, hn::LoadU(d, from));
    for (; from < to; ++from) tail += *from;
}

// Writes `value` to from..to-1: plain stores up to the first vector-aligned
// double and after the last, whole vectors past the caches between.
HWY_INLINE void writeRun(double *from, double *to, double value) {
    const D d;
    const std::ptrdiff_t N = static_cast<std::ptrdiff_t>(hn::Lanes(d));
    const auto v = hn::Set(d, value);
    const std::size_t align = N * sizeof(double);
    for (; from < to && reinterpret_cast<std::uintptr_t>(from) % align != 0; ++from) *from = value;
    for (; to - from >= N; from += N) hn::Stream(v, d, from);
    for (; from < to; ++from) *from = value;
}

// `divisions` dependent divisions of x, in a function of its own so that the
// chain stays in a register (inlined, x is spilled around the moves' calls
// and every division waits on a reload).
HWY_NOINLINE hn::Vec<D> divisionChain(hn::Vec<D> x, hn::Vec<D> by, int64_t divisions) {
    for (int64_t i = 0; i < divisions; ++i) x = hn::Div(x, by);
    return x;
}

// Moves at least `quota` doubles of the runs from the cursor on (all when
// quota < 0), each piece ending at a vector-aligned address or its run's
// end, so that only a run's first and last doubles take plain stores.
HWY_INLINE void moveRuns(const std::vector<Run> &runs, Cursor &at, int64_t quota,
                         hn::Vec<D> &sum, double &tail) {
    const std::uintptr_t align = hn::Lanes(D()) * sizeof(double);
    while (at.run < runs.size() && quota != 0) {
        const Run &r = runs[at.run];
        double *from = r.at + at.done, *end = r.at + r.count;
        double *to = quota < 0 || end - from <= quota ? end : from + quota;
        while (to < end && reinterpret_cast<std::uintptr_t>(to) % align != 0) ++to;
        if (r.read) {
            readRun(from, to, sum, tail);
        } else {
            writeRun(from, to, 0.5);
        }
        if (quota > 0) quota = std::max<int64_t>(0, quota - (to - from));
        at.done += to - from;
        if (to == end) {
            ++at.run;
            at.done = 0;
        }
    }
}

double batchMovesSeconds(const BatchArrays &b, const MovesPlan &plan) {
    const D d;
    const bool moves = plan.moves, spread = plan.spread;
    const int32_t divisions = plan.divisions;
    const int64_t block = std::max<int64_t>(1, plan.block);
    auto sum = hn::Zero(d);
    double tail = 0.0;
    auto x = hn::Set(d, gStart);
    const auto near = hn::Set(d, gNearOne);
    std::vector<Run> runs;
    const auto start = std::chrono::steady_clock::now();
    for (int64_t g = 0; g < b.sequences; g += kGroup) {
        const int64_t gEnd = std::min<int64_t>(g + kGroup, b.sequences);
        for (int64_t t0 = 0; t0 < b.steps; t0 += block) {
            const int64_t t1 = std::min<int64_t>(t0 + block, b.steps);
            blockRuns(b, g, gEnd, t0, t1, runs);
            // Every run is one column's t1 - t0 rows: a share of runs.size()
            // doubles a step.
            const int64_t share = static_cast<int64_t>(runs.size());
            const int64_t quota = moves ? (spread ? share : -1) : 0;
            Cursor at;
            if (spread) {
                for (int64_t t = t0; t < t1; ++t) {
                    x = divisionChain(x, near, divisions);
                    moveRuns(runs, at, quota, sum, tail);
                }
            } else {
                x = divisionChain(x, near, (t1 - t0) * divisions);
            }
            if (moves) moveRuns(runs, at, -1, sum, tail);
        }
    }
    hwy::FlushStream();
    const auto stop = std::chrono::steady_clock::now();
    if (hn::GetLane(hn::SumOfLanes(d, hn::Add(sum, x))) + tail == 42.0) {
        std::printf(" ");  // keeps the reads and the chain alive
    }
    return std::chrono::duration<double>(stop - start).count();
}

const char *batchMovesTarget() { return hwy::TargetName(HWY_TARGET); }

}  // namespace HWY_NAMESPACE
}  // namespace batch_moves
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace batch_moves {
HWY_EXPORT(batchMovesSeconds);
HWY_EXPORT(batchMovesTarget);
}  // namespace batch_moves

double batchMovesSeconds(const BatchArrays &batch, const MovesPlan &plan) {
    return HWY_DYNAMIC_DISPATCH(batch_moves::batchMovesSeconds)(batch, plan);
}

const char *batchMovesTarget() { return HWY_DYNAMIC_DISPATCH(batch_moves::batchMovesTarget)(); }
#endif
