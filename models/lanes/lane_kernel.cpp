// Compiled once per vector target by Highway's foreach_target; the widest
// target the CPU supports is chosen at run time (narrow lanes: SSE4, see
// kNarrowOnSse4). A vector holds one value of each of up to 8 sequences,
// and a group of sequences runs in one, two or four vectors side by side:
// lane i is sequence i's own recursion, with the operations of the
// library's Forward and Backward in their order (running sums ascending
// from +0.0, the filter dividing by its normaliser, the likelihoods
// multiplying by the stored reciprocal, no fused multiply-add). Values move
// between the sequences' columns and the lanes as L x L tiles transposed in
// registers; only the order in which the values are moved differs from one
// target to another, never an operation on them.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "lanes/lane_kernel.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "hwy/aligned_allocator.h"
#include "hwy/cache_control.h"
#include "kernels/tile_transpose-inl.h"
#include "lanes/lane_batch.h"
#include "likelihood/param_b_weight-inl.h"

HWY_BEFORE_NAMESPACE();
namespace sarvetku::models {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Vectors of at most 8 lanes (Wide) or 2 (Narrow: 128 bits; see
// LaneChain::narrow).
using Wide = hn::CappedTag<double, 8>;
using Narrow = hn::CappedTag<double, 2>;
// A group is W vectors of L lanes side by side (W = 1, 2 or 4): chains of
// steps that do not wait on each other.
constexpr std::size_t kMaxLanes = 16;

// The sequences of one group; lanes past the batch's end hold no sequence
// (n = 0) and are never read from or written to.
struct Group {
    const LaneSequence *lane[kMaxLanes] = {};
    int32_t n[kMaxLanes] = {};
    int32_t longest = 0, shortest = 0;  // shortest: 0 when a lane is empty
};

// Steps moved between the sequences' arrays and the lanes at a time: the
// vectors then load what was stored well before (a vector load of
// just-stored doubles would wait for every store). 256 rather than 128: up
// to 1.05 times the throughput at K = 2 and 4 (fewer bursts of stores past
// the caches, each waiting on the memory); 512 gained nothing more on AVX3
// (Zen 5), but 1.04 to 1.06 times on AVX2 (Zen 3, whose stores past the
// caches are slower; 1,024 no more).
constexpr int64_t kBlock = HWY_TARGET == HWY_AVX2 ? 512 : 256;

// A group's F kept whole in the lanes' layout, for the backward pass to read
// without moving it back from the sequences' columns, up to this many
// bytes (well inside a core's L2); longer groups read F back block by
// block.
constexpr std::size_t kWholeFBytes = std::size_t{512} << 10;

// Staging of one block: value (t, k) of every lane at ((t - t0)*K + k)*lanes;
// scalars (InvScale) at (t - t0)*lanes. The backward pass keeps G of two
// blocks (`predicted`): its first step predicts the first row of the block
// after. `filtered`, when not null, holds every step of a group's F in that
// layout (t0 = 0) for groups of at most `filteredSteps` steps.
struct Staging {
    double *in, *out, *predicted[2], *scalar, *scalar2, *filtered;
    int64_t filteredSteps;
};

// Transposes a tile of L x L doubles held in L vectors of L lanes: lane j
// of v[i] moves to lane i of v[j], in registers, so that L steps of L
// sequences move with L loads and L stores instead of L * L of each.
template <class Tag>
HWY_INLINE void transposeTile(hn::Vec<Tag> *v) {
    constexpr std::size_t L = hn::MaxLanes(Tag());
    if constexpr (L == 1) {
        return;
#if HWY_TARGET != HWY_SCALAR
    } else if constexpr (L == 2) {
        const Tag d;
        const auto lower = hn::InterleaveLower(d, v[0], v[1]);
        v[1] = hn::InterleaveUpper(d, v[0], v[1]);
        v[0] = lower;
    } else if constexpr (L == 4 && HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2) {
        // Pairs within each 128-bit half, then the halves.
        const Tag d;
        const auto a = hn::InterleaveLower(d, v[0], v[1]), b = hn::InterleaveUpper(d, v[0], v[1]);
        const auto c = hn::InterleaveLower(d, v[2], v[3]), e = hn::InterleaveUpper(d, v[2], v[3]);
        v[0] = hn::ConcatLowerLower(d, c, a);
        v[1] = hn::ConcatLowerLower(d, e, b);
        v[2] = hn::ConcatUpperUpper(d, c, a);
        v[3] = hn::ConcatUpperUpper(d, e, b);
#endif
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
    } else if constexpr (L == 8) {
        __m512d r[8];
        for (int i = 0; i < 8; ++i) r[i] = v[i].raw;
        sarvetku::HWY_NAMESPACE::transposeTile8(r);
        for (int i = 0; i < 8; ++i) v[i].raw = r[i];
#endif
    } else {
        const Tag d;
        HWY_ALIGN double tile[L * L], column[L];
        for (std::size_t i = 0; i < L; ++i) hn::Store(v[i], d, tile + i * L);
        for (std::size_t j = 0; j < L; ++j) {
            for (std::size_t i = 0; i < L; ++i) column[i] = tile[i * L + j];
            v[j] = hn::Load(d, column);
        }
    }
}

// The first step from t0 at which a tile of L steps would pass the end of
// some lane's rows, capped at t1.
template <class Tag>
HWY_INLINE int64_t tiledEnd(const Group &g, int64_t t0, int64_t t1) {
    constexpr int64_t L = static_cast<int64_t>(hn::MaxLanes(Tag()));
    const int64_t end = std::min<int64_t>(t1, g.shortest);
    return end <= t0 ? t0 : t0 + (end - t0) / L * L;
}

// Rows t0 .. t1-1 of a host matrix (n x K column-major) of every lane into
// the staging; rows past a lane's end read `idle`. Where every lane has the
// rows, L steps of a column move as one tile.
template <class Tag, int W, class Matrix>
void stageIn(const Group &g, Matrix matrix, int64_t t0, int64_t t1, int32_t K, double idle,
             double *staging) {
    const Tag d;
    constexpr std::size_t L = hn::MaxLanes(Tag()), lanes = L * W;
    const std::size_t stride = static_cast<std::size_t>(K) * lanes;
    const int64_t tiled = tiledEnd<Tag>(g, t0, t1);
    for (int32_t kw = 0; kw < K * W && tiled > t0; ++kw) {
        const int32_t k = kw / W;
        const std::size_t w = static_cast<std::size_t>(kw % W);
        const double *from[L];
        HWY_UNROLL(8)
        for (std::size_t i = 0; i < L; ++i) {
            from[i] = matrix(*g.lane[w * L + i]) + k * int64_t{g.n[w * L + i]};
        }
        double *to = staging + static_cast<std::size_t>(k) * lanes + w * L;
        for (int64_t t = t0; t < tiled; t += L) {
            hn::Vec<Tag> v[L];
            HWY_UNROLL(8)
            for (std::size_t i = 0; i < L; ++i) v[i] = hn::LoadU(d, from[i] + t);
            transposeTile<Tag>(v);
            HWY_UNROLL(8)
            for (std::size_t j = 0; j < L; ++j) hn::Store(v[j], d, to + (t - t0 + j) * stride);
        }
    }
    for (std::size_t i = 0; i < lanes; ++i) {
        const int64_t n = g.n[i], end = std::min(t1, n);
        for (int32_t k = 0; k < K; ++k) {
            double *to = staging + static_cast<std::size_t>(k) * lanes + i;
            int64_t t = tiled;
            if (end > t) {
                const double *from = matrix(*g.lane[i]) + k * n;
                for (; t < end; ++t) to[(t - t0) * stride] = from[t];
            }
            for (; t < t1; ++t) to[(t - t0) * stride] = idle;
        }
    }
}

// Stores a result that this call reads no more past the caches (no read of
// the line before it is written); the writes of a block are runs of whole
// lines that the processor combines. Elsewhere a plain store.
HWY_INLINE void storeThrough(double value, double *to) {
#if HWY_ARCH_X86_64 && (HWY_COMPILER_GCC || HWY_COMPILER_CLANG)
    long long bits;
    std::memcpy(&bits, &value, sizeof bits);
    __builtin_ia32_movnti64(reinterpret_cast<long long *>(to), bits);
#else
    *to = value;
#endif
}

// Joins the last m lanes of one vector with the first L - m of the next
// (0 < m < L): what a lane's row of tiles holds in the L doubles of an
// aligned run of its column that starts m rows before a tile.
template <class Tag>
class Realign {
public:
    Realign() = default;
    explicit Realign(int m) : m_(m) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
        if constexpr (hn::MaxLanes(Tag()) == 8) {
            index_ = _mm512_add_epi64(_mm512_set1_epi64(8 - m), _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0));
        }
#endif
    }

    HWY_INLINE hn::Vec<Tag> operator()(hn::Vec<Tag> before, hn::Vec<Tag> v) const {
        constexpr std::size_t L = hn::MaxLanes(Tag());
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
        if constexpr (L == 8) {
            v.raw = _mm512_permutex2var_pd(before.raw, index_, v.raw);
            return v;
        }
#endif
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
        if constexpr (L == 4) {
            const __m256d middle = _mm256_permute2f128_pd(before.raw, v.raw, 0x21);
            if (m_ == 2) {
                v.raw = middle;
            } else if (m_ == 1) {
                v.raw = _mm256_shuffle_pd(middle, v.raw, 5);
            } else {
                v.raw = _mm256_shuffle_pd(before.raw, middle, 5);
            }
            return v;
        }
#endif
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSSE3
        if constexpr (L == 2) {
            v.raw = _mm_shuffle_pd(before.raw, v.raw, 1);
            return v;
        }
#endif
        const Tag d;
        HWY_ALIGN double both[2 * L];
        hn::Store(before, d, both);
        hn::Store(v, d, both + L);
        return hn::LoadU(d, both + L - m_);
    }

private:
    int m_ = 0;
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
    __m512i index_{};
#endif
};

constexpr auto kPhi = [](const LaneSequence &s) { return s.phi; };
constexpr auto kF = [](const LaneSequence &s) { return s.f; };
constexpr auto kTau = [](const LaneSequence &s) { return s.tau; };
constexpr auto kG = [](const LaneSequence &s) { return s.g; };
constexpr auto kInvScale = [](const LaneSequence &s) { return s.invScale; };
constexpr auto kInvScaleB = [](const LaneSequence &s) { return s.invScaleB; };

// How many rows before a tile an aligned run of L doubles starts at `at`.
template <class Tag>
HWY_INLINE int runOffset(const double *at) {
    constexpr std::size_t L = hn::MaxLanes(Tag());
    return static_cast<int>((reinterpret_cast<uintptr_t>(at) / sizeof(double)) % L);
}

// Rows h .. h + L - 1 of one column of L lanes, staged from `rows` on
// (`stride` doubles apart), into each lane's column `to` as aligned runs of
// L that start m rows before the tile, the tile's rows joined with those
// kept in `before` (a lane's first tile, h = tileFrom, only kept).
template <class Tag>
HWY_INLINE void moveTile(const double *rows, std::size_t stride, int64_t h, int64_t tileFrom,
                         double *const *to, const int *m, const Realign<Tag> *realign,
                         hn::Vec<Tag> *before, bool through) {
    const Tag d;
    using V = hn::Vec<Tag>;
    constexpr int64_t L = static_cast<int64_t>(hn::MaxLanes(Tag()));
    const auto put = [&](V v, double *at) {
        if (through) {
            hn::Stream(v, d, at);
        } else {
            hn::Store(v, d, at);
        }
    };
    V v[L];
    HWY_UNROLL(8)
    for (int64_t j = 0; j < L; ++j) v[j] = hn::Load(d, rows + j * stride);
    transposeTile<Tag>(v);
    HWY_UNROLL(8)
    for (int64_t i = 0; i < L; ++i) {
        if (m[i] == 0) {
            put(v[i], to[i] + h);
        } else {
            if (h > tileFrom) put(realign[i](before[i], v[i]), to[i] + h - m[i]);
            before[i] = v[i];
        }
    }
}

// The tiles of one column of the L lanes of one vector, from the staging
// (rows from t0, `stride` doubles apart) into the lanes' host columns,
// moved in ascending order from row `tileFrom`: each lane stores its rows as
// aligned runs of L, whole cache lines on the widest target (a store across
// two lines, both of them left part-written, costs far more), joining each
// tile row with the one before it.
template <class Tag>
class ColumnTiles {
public:
    using V = hn::Vec<Tag>;
    static constexpr int64_t L = static_cast<int64_t>(hn::MaxLanes(Tag()));

    HWY_INLINE ColumnTiles() {}
    template <class Matrix>
    ColumnTiles(const Group &g, Matrix matrix, int32_t k, int64_t w, const double *staging,
                std::size_t stride, int64_t t0, int64_t tileFrom)
        : from_(staging), stride_(stride), t0_(t0), tileFrom_(tileFrom) {
        HWY_UNROLL(8)
        for (int64_t i = 0; i < L; ++i) {
            to_[i] = matrix(*g.lane[w * L + i]) + k * int64_t{g.n[w * L + i]};
            m_[i] = runOffset<Tag>(to_[i] + tileFrom);
            realign_[i] = Realign<Tag>(m_[i]);
            before_[i] = hn::Zero(Tag());
        }
    }

    // Rows h .. h + L - 1 of the L lanes (h from tileFrom, ascending).
    HWY_INLINE void move(int64_t h, bool through) {
        moveTile<Tag>(from_ + static_cast<std::size_t>(h - t0_) * stride_, stride_, h, tileFrom_, to_, m_,
                      realign_, before_, through);
    }

private:
    const double *from_ = nullptr;
    std::size_t stride_ = 0;
    int64_t t0_ = 0, tileFrom_ = 0;
    double *to_[L] = {};
    int m_[L] = {};
    Realign<Tag> realign_[L];
    V before_[L];
};

// The first row past the tiles of rows t0 .. t1-1 that stageOut moves from
// tileFrom.
template <class Tag>
HWY_INLINE int64_t tilesEnd(const Group &g, int64_t t1, int64_t first, int64_t tileFrom) {
    constexpr int64_t L = static_cast<int64_t>(hn::MaxLanes(Tag()));
    const int64_t limit = std::min<int64_t>(t1, g.shortest);
    return first <= tileFrom && limit > tileFrom ? tileFrom + (limit - tileFrom) / L * L : tileFrom;
}

// The staged rows t0 .. t1-1 (K columns, or one for a vector of n) into the
// same rows of each lane's host array, for the rows in [first, n_i); with
// `through`, past the caches. Where every lane takes them, L rows of a
// column move as one tile (tiles start at t0, or t0 + L when row t0 is not
// written), each lane's rows as aligned runs of L (moveTile); `tiles`
// false leaves the tiles to the caller (TrickledTiles) and moves only the
// rows around them.
template <class Tag, int W, class Matrix>
void stageOut(const Group &g, Matrix matrix, int64_t t0, int64_t t1, int32_t K, int64_t first,
              const double *staging, bool through = false, bool tiles = true) {
    constexpr int64_t L = static_cast<int64_t>(hn::MaxLanes(Tag())), lanes = L * W;
    const std::size_t stride = static_cast<std::size_t>(K) * lanes;
    const int64_t hostBegin = t0, hostEnd = t1;
    const int64_t tileFrom = first <= t0 ? t0 : t0 + L;
    const int64_t tileTo = tilesEnd<Tag>(g, hostEnd, first, tileFrom);
    for (int32_t kw = 0; kw < K * W && tiles && tileTo > tileFrom; ++kw) {
        const int32_t k = kw / W;
        const int64_t w = kw % W;
        double *to[L];
        int m[L];
        Realign<Tag> realign[L];
        HWY_UNROLL(8)
        for (int64_t i = 0; i < L; ++i) {
            to[i] = matrix(*g.lane[w * L + i]) + k * int64_t{g.n[w * L + i]};
            m[i] = runOffset<Tag>(to[i] + tileFrom);
            realign[i] = Realign<Tag>(m[i]);
        }
        const double *from = staging + static_cast<std::size_t>(k) * lanes + w * L;
        hn::Vec<Tag> before[L];
        for (int64_t h = tileFrom; h < tileTo; h += L) {
            moveTile<Tag>(from + static_cast<std::size_t>(h - t0) * stride, stride, h, tileFrom, to, m,
                          realign, before, through);
        }
    }
    for (int64_t i = 0; i < lanes; ++i) {
        const int64_t n = g.n[i];
        const int64_t begin = std::max(hostBegin, first), end = std::min(hostEnd, n);
        if (begin >= end) continue;
        for (int32_t k = 0; k < K; ++k) {
            const double *source = staging + static_cast<std::size_t>(k) * lanes + i;
            double *to = matrix(*g.lane[i]) + k * n;
            const auto copy = [&](int64_t from, int64_t until) {
                for (int64_t h = from; h < until; ++h) {
                    const double value = source[(h - t0) * stride];
                    if (through) {
                        storeThrough(value, to + h);
                    } else {
                        to[h] = value;
                    }
                }
            };
            if (tileTo > tileFrom) {
                // The rows [vectorFrom, vectorTo) of the lane's aligned runs.
                const int m = runOffset<Tag>(to + tileFrom);
                const int64_t vectorFrom = m == 0 ? tileFrom : tileFrom + L - m;
                const int64_t vectorTo = tileTo - m;
                copy(begin, std::min(end, vectorFrom));
                copy(std::max(begin, vectorTo), end);
            } else {
                copy(begin, end);
            }
        }
    }
}

// The tiles of a group's whole F (rows from 0, in the lanes' layout) moved
// past the caches a few at a time, column after column, between the steps
// of the backward pass, then the rows around them: the backward's steps
// wait on the divider, while a burst of stores past the caches after each
// forward block runs under nothing.
template <class Tag, int W>
class TrickledTiles {
public:
    static constexpr int64_t L = ColumnTiles<Tag>::L;

    TrickledTiles(const Group &g, int32_t K, const double *staging, bool active)
        : g_(g), staging_(staging), K_(K), stride_(static_cast<std::size_t>(K) * L * W),
          tileTo_(active ? tilesEnd<Tag>(g, g.longest, 0, 0) : 0) {
        const int64_t tiles = int64_t{K} * W * (tileTo_ / L);
        perStep_ = g.longest > 0 ? (tiles + g.longest - 1) / g.longest : 0;
        if (tileTo_ > 0) startColumn();
    }

    // As many tiles as spread them evenly over the backward's steps.
    HWY_INLINE void moveStep() { move(perStep_); }

    // The tiles left, then the rows around the tiles.
    void finish() {
        move(int64_t{K_} * W * g_.longest);
        stageOut<Tag, W>(g_, kF, 0, g_.longest, K_, 0, staging_, true, false);
    }

private:
    HWY_INLINE bool done() const { return tileTo_ == 0 || kw_ >= K_ * W; }

    // The next `count` tiles (fewer at the end).
    HWY_INLINE void move(int64_t count) {
        for (int64_t i = 0; i < count && !done(); ++i) {
            column_.move(h_, true);
            h_ += L;
            if (h_ >= tileTo_) {
                h_ = 0;
                if (++kw_ < K_ * W) startColumn();
            }
        }
    }

    void startColumn() {
        const int32_t k = kw_ / W;
        const int64_t w = kw_ % W;
        column_ = ColumnTiles<Tag>(g_, kF, k, w,
                                   staging_ + static_cast<std::size_t>(k) * L * W + w * L, stride_, 0, 0);
    }

    const Group &g_;
    const double *staging_;
    int32_t K_;
    std::size_t stride_;
    int64_t tileTo_, perStep_ = 0, h_ = 0;
    int32_t kw_ = 0;
    ColumnTiles<Tag> column_;
};

// W vectors of L lanes: one value of each of the W * L sequences of a group.
// (Constructors written out: implicit ones would lack the target's
// attributes that the parts' inline constructors need on some targets.)
template <class Tag, int W>
struct LaneVec {
    HWY_INLINE LaneVec() {}
    hn::Vec<Tag> part[W];
};
template <class Tag, int W>
struct LaneMask {
    HWY_INLINE LaneMask() {}
    hn::Mask<Tag> part[W];
};

// The operations of the recursions on a LaneVec, part by part.
template <class Tag, int W>
struct Ops {
    using V = LaneVec<Tag, W>;
    using M = LaneMask<Tag, W>;
    static constexpr std::size_t kLanes = hn::MaxLanes(Tag()) * W;

    // A LaneVec or LaneMask of part(w) for each part w.
    template <class Parts = V, class Part>
    static HWY_INLINE Parts each(Part part) {
        Parts r;
        HWY_UNROLL(4)
        for (int w = 0; w < W; ++w) r.part[w] = part(w);
        return r;
    }
    static HWY_INLINE V Zero() {
        return each([](int) { return hn::Zero(Tag()); });
    }
    static HWY_INLINE V Set(double x) {
        return each([x](int) { return hn::Set(Tag(), x); });
    }
    static HWY_INLINE V Load(const double *p) {
        return each([p](int w) { return hn::Load(Tag(), p + w * hn::MaxLanes(Tag())); });
    }
    static HWY_INLINE void Store(const V &v, double *p) {
        HWY_UNROLL(4)
        for (int w = 0; w < W; ++w) hn::Store(v.part[w], Tag(), p + w * hn::MaxLanes(Tag()));
    }
    static HWY_INLINE V Add(const V &a, const V &b) {
        return each([&](int w) { return hn::Add(a.part[w], b.part[w]); });
    }
    static HWY_INLINE V Mul(const V &a, const V &b) {
        return each([&](int w) { return hn::Mul(a.part[w], b.part[w]); });
    }
    static HWY_INLINE V Div(const V &a, const V &b) {
        return each([&](int w) { return hn::Div(a.part[w], b.part[w]); });
    }
    static HWY_INLINE M Eq(const V &a, const V &b) {
        return each<M>([&](int w) { return hn::Eq(a.part[w], b.part[w]); });
    }
    static HWY_INLINE M Lt(const V &a, const V &b) {
        return each<M>([&](int w) { return hn::Lt(a.part[w], b.part[w]); });
    }
    static HWY_INLINE M And(const M &a, const M &b) {
        return each<M>([&](int w) { return hn::And(a.part[w], b.part[w]); });
    }
    static HWY_INLINE M Or(const M &a, const M &b) {
        return each<M>([&](int w) { return hn::Or(a.part[w], b.part[w]); });
    }
    static HWY_INLINE V IfThenElse(const M &m, const V &yes, const V &no) {
        return each([&](int w) { return hn::IfThenElse(m.part[w], yes.part[w], no.part[w]); });
    }
    static HWY_INLINE V IfThenZeroElse(const M &m, const V &no) {
        return each([&](int w) { return hn::IfThenZeroElse(m.part[w], no.part[w]); });
    }
    static HWY_INLINE bool AllFalse(const M &m) {
        bool none = true;
        HWY_UNROLL(4)
        for (int w = 0; w < W; ++w) none = none && hn::AllFalse(Tag(), m.part[w]);
        return none;
    }
};

// For paramBWeight, which multiplies with operator*.
template <class Tag, int W>
HWY_INLINE LaneVec<Tag, W> operator*(const LaneVec<Tag, W> &a, const LaneVec<Tag, W> &b) {
    return Ops<Tag, W>::Mul(a, b);
}

// The hint on a loop over the states around other loops: GCC unrolls it
// also where the number of states is known only at run time (K = 5 was
// 1.1 times slower without), while clang cannot unroll such a loop, warns
// of the hint, and unrolls the loops of a fixed number of states without it.
#if defined(__clang__)
#define SARVETKU_UNROLL_OUTER
#else
#define SARVETKU_UNROLL_OUTER HWY_UNROLL(16)
#endif

// The running sum over l of Pi[l][k] * from[l], from +0.0, l ascending.
template <int Fixed, class O>
HWY_INLINE typename O::V carried(const double *pi, int32_t K, int32_t k, const typename O::V *from) {
    auto sum = O::Zero();
    HWY_UNROLL(16)
    for (int32_t l = 0; l < (Fixed > 0 ? Fixed : K); ++l) {
        sum = O::Add(sum, O::Mul(O::Set(pi[l * K + k]), from[l]));
    }
    return sum;
}

// F moved out during the backward pass on AVX3 (1.04 to 1.08 times the
// throughput at K = 2 to 4, 10,000 sequences of 1,000 steps). Moving Tau
// and G out so too, or InvScale and InvScaleB during the forward pass, was
// slower: those steps have no room for the tiles.
constexpr bool kTrickleF = hn::MaxLanes(Wide()) >= 8;

// Where F is not trickled: nothing in the backward pass's frame (an unused
// TrickledTiles there changed the register allocation of its steps on SSE4).
struct NoTrickledTiles {
    HWY_INLINE NoTrickledTiles(const Group &, int32_t, const double *, bool) {}
    HWY_INLINE void moveStep() {}
    HWY_INLINE void finish() {}
};

// Whether the group's F stays whole in the staging for the backward pass.
HWY_INLINE bool keepsWholeF(const Group &g, const Staging &st) {
    return st.filtered != nullptr && g.longest <= st.filteredSteps;
}

// Whether the backward pass moves the group's F out past the caches
// (TrickledTiles) instead of the forward pass after each block.
HWY_INLINE bool tricklesF(const LaneChain &c, const Group &g, const Staging &st) {
    return kTrickleF && c.storeThrough && keepsWholeF(g, st);
}

// The rows the forward pass carries from step to step, and those of a step.
template <int Fixed, class Tag, int W>
struct ForwardRows {
    using O = Ops<Tag, W>;
    static constexpr int32_t kMax = Fixed > 0 ? Fixed : kMaxLaneStates;
    typename O::V phi[kMax], prod[kMax], f[kMax], a[kMax], u[kMax], b[kMax], weightB[kMax];
    HWY_INLINE ForwardRows() {
        HWY_UNROLL(16)
        for (int32_t k = 0; k < kMax; ++k) {
            phi[k] = prod[k] = f[k] = a[k] = u[k] = b[k] = weightB[k] = O::Zero();
        }
    }
};

// Step t of the forward pass: the three recursions, which are independent
// and advance together. `in`, `fOut`, `scale` and `scaleB` point at the
// step's staged row.
template <int Fixed, class Tag, int W>
HWY_INLINE void forwardStep(const LaneChain &c, int64_t t, const double *in, double *fOut, double *scale,
                            double *scaleB, ForwardRows<Fixed, Tag, W> &r) {
    using O = Ops<Tag, W>;
    const int32_t K = Fixed > 0 ? Fixed : c.K;
    const std::size_t lanes = O::kLanes;
    const double *pi = c.pi.data(), *piB = c.piB.data();
    HWY_UNROLL(16)
    for (int32_t k = 0; k < K; ++k) r.phi[k] = O::Load(in + k * lanes);
    // Filter and likelihood share their step-0 weights Init[k] * Phi[0][k];
    // later the filter carries F and the likelihood its own rows A.
    auto norm = O::Zero(), normA = O::Zero();
    SARVETKU_UNROLL_OUTER
    for (int32_t k = 0; k < K; ++k) {
        if (t == 0) {
            r.prod[k] = r.u[k] = O::Mul(O::Set(c.init[k]), r.phi[k]);
        } else {
            r.prod[k] = O::Mul(carried<Fixed, O>(pi, K, k, r.f), r.phi[k]);
            r.u[k] = O::Mul(carried<Fixed, O>(pi, K, k, r.a), r.phi[k]);
        }
    }
    HWY_UNROLL(16)
    for (int32_t k = 0; k < K; ++k) norm = O::Add(norm, r.prod[k]);
    HWY_UNROLL(16)
    for (int32_t k = 0; k < K; ++k) normA = O::Add(normA, r.u[k]);
    const auto rA = O::Div(O::Set(1.0), normA);
    HWY_UNROLL(16)
    for (int32_t k = 0; k < K; ++k) {
        r.f[k] = O::Div(r.prod[k], norm);
        r.a[k] = O::Mul(r.u[k], rA);
        O::Store(r.f[k], fOut + k * lanes);
    }
    O::Store(rA, scale);
    if (!c.withParamB) return;
    auto normB = O::Zero();
    SARVETKU_UNROLL_OUTER
    for (int32_t k = 0; k < K; ++k) {
        const auto mass = t == 0 ? O::Set(c.initB[k]) : carried<Fixed, O>(piB, K, k, r.b);
        r.weightB[k] = sarvetku::HWY_NAMESPACE::paramBWeight(O::Set(c.root[k]), O::Mul(mass, r.phi[k]),
                                                              O::Set(c.bracket[k]));
    }
    HWY_UNROLL(16)
    for (int32_t k = 0; k < K; ++k) normB = O::Add(normB, r.weightB[k]);
    const auto rB = O::Div(O::Set(1.0), normB);
    HWY_UNROLL(16)
    for (int32_t k = 0; k < K; ++k) r.b[k] = O::Mul(r.weightB[k], rB);
    O::Store(rB, scaleB);
}

// A forward block's rows [t0, t1): its weights staged in, then its results
// moved out.
template <int Fixed, class Tag, int W>
struct ForwardBlock {
    const LaneChain &c;
    const Group &g;
    const Staging &st;
    int64_t t0, t1;
    double *fOut;

    ForwardBlock(const LaneChain &chain, const Group &group, const Staging &staging, int64_t from)
        : c(chain), g(group), st(staging), t0(from), t1(std::min<int64_t>(from + kBlock, group.longest)),
          fOut(keepsWholeF(group, staging) ? staging.filtered + static_cast<std::size_t>(from) * row()
                                           : staging.out) {
        stageIn<Tag, W>(g, kPhi, t0, t1, K(), 1.0, st.in);
    }

    HWY_INLINE int32_t K() const { return Fixed > 0 ? Fixed : c.K; }
    HWY_INLINE std::size_t row() const { return static_cast<std::size_t>(K()) * Ops<Tag, W>::kLanes; }

    // Step t's staged rows into forwardStep.
    HWY_INLINE void step(int64_t t, ForwardRows<Fixed, Tag, W> &r) const {
        const std::size_t lanes = Ops<Tag, W>::kLanes, at = static_cast<std::size_t>(t - t0) * row();
        forwardStep<Fixed, Tag, W>(c, t, st.in + at, fOut + at, st.scalar + (t - t0) * lanes,
                                   st.scalar2 + (t - t0) * lanes, r);
    }

    void moveOut() const {
        // With F kept whole, nothing reads the sequences' F again here.
        const bool fThrough = keepsWholeF(g, st) && c.storeThrough;
        if (!tricklesF(c, g, st)) stageOut<Tag, W>(g, kF, t0, t1, K(), 0, fOut, fThrough);
        stageOut<Tag, W>(g, kInvScale, t0, t1, 1, 0, st.scalar, c.storeThrough);
        if (c.withParamB) stageOut<Tag, W>(g, kInvScaleB, t0, t1, 1, 0, st.scalar2, c.storeThrough);
    }
};

// Forward: F by the filter, InvScale by the likelihood from Init and Pi,
// InvScaleB by the likelihood under ParamB.
template <int Fixed, class Tag, int W>
void forwardGroup(const LaneChain &c, const Group &g, const Staging &st) {
    ForwardRows<Fixed, Tag, W> r;
    for (int64_t t0 = 0; t0 < g.longest; t0 += kBlock) {
        const ForwardBlock<Fixed, Tag, W> block(c, g, st, t0);
        for (int64_t t = t0; t < block.t1; ++t) block.step(t, r);
        block.moveOut();
    }
}

// numerator / predicted, where a state that cannot be reached at the next
// step (predicted 0) adds +0.0 for a zero numerator instead of the NaN of
// 0 / 0, as the library's smoothing term does; here whether a state is
// reachable differs from lane to lane.
template <class O>
HWY_INLINE typename O::V smoothingTerm(const typename O::V &numerator, const typename O::V &predicted,
                                       const typename O::M &unreachable) {
    const auto quotient = O::Div(numerator, predicted);
    return O::IfThenZeroElse(O::And(unreachable, O::Eq(numerator, O::Zero())), quotient);
}

// The rows the backward pass carries from step to step, and those of a
// step; `last` holds each lane's last step.
template <int Fixed, class Tag, int W>
struct BackwardRows {
    using O = Ops<Tag, W>;
    static constexpr int32_t kMax = Fixed > 0 ? Fixed : kMaxLaneStates;
    typename O::V f[kMax], pred[kMax], tau[kMax], next[kMax], last;
    typename O::M unreachable[kMax];
    HWY_INLINE explicit BackwardRows(const Group &g) {
        HWY_ALIGN double lastStep[kMaxLanes];
        for (std::size_t i = 0; i < kMaxLanes; ++i) lastStep[i] = static_cast<double>(g.n[i]) - 1.0;
        last = O::Load(lastStep);
        const auto zero = O::Zero();
        HWY_UNROLL(16)
        for (int32_t k = 0; k < kMax; ++k) {
            f[k] = tau[k] = pred[k] = next[k] = zero;
            unreachable[k] = O::Lt(zero, zero);
        }
    }
};

// Step t of the backward pass, from each lane's last step down: G[t+1] from
// F[t], and Tau[t][k] = (sum over j of (Pi[k][j] * Tau[t+1][j]) / G[t+1][j])
// * F[t][k]; a lane's last row of Tau is its last row of F. `fIn` and
// `tauOut` point at the step's staged row, `gRow` at that of G[t+1].
template <int Fixed, class Tag, int W>
HWY_INLINE void backwardStep(const LaneChain &c, int64_t t, int64_t longest, const double *fIn,
                             double *tauOut, double *gRow, BackwardRows<Fixed, Tag, W> &r) {
    using O = Ops<Tag, W>;
    const int32_t K = Fixed > 0 ? Fixed : c.K;
    const std::size_t lanes = O::kLanes;
    const double *pi = c.pi.data();
    const auto zero = O::Zero();
    HWY_UNROLL(16)
    for (int32_t k = 0; k < K; ++k) r.f[k] = O::Load(fIn + k * lanes);
    if (t + 1 < longest) {
        auto anyUnreachable = O::Eq(zero, O::Set(1.0));
        SARVETKU_UNROLL_OUTER
        for (int32_t j = 0; j < K; ++j) {
            r.pred[j] = carried<Fixed, O>(pi, K, j, r.f);
            r.unreachable[j] = O::Eq(r.pred[j], zero);
            anyUnreachable = O::Or(anyUnreachable, r.unreachable[j]);
        }
        const auto atLast = O::Eq(r.last, O::Set(static_cast<double>(t)));
        // Where no lane predicts a zero, no term can be 0 / 0.
        const bool plain = O::AllFalse(anyUnreachable);
        SARVETKU_UNROLL_OUTER
        for (int32_t k = 0; k < K; ++k) {
            auto sum = zero;
            HWY_UNROLL(16)
            for (int32_t j = 0; j < K; ++j) {
                const auto numerator = O::Mul(O::Set(pi[k * K + j]), r.tau[j]);
                sum = O::Add(sum, plain ? O::Div(numerator, r.pred[j])
                                        : smoothingTerm<O>(numerator, r.pred[j], r.unreachable[j]));
            }
            r.next[k] = O::Mul(sum, r.f[k]);
        }
        HWY_UNROLL(16)
        for (int32_t k = 0; k < K; ++k) r.tau[k] = O::IfThenElse(atLast, r.f[k], r.next[k]);
    } else {
        HWY_UNROLL(16)
        for (int32_t k = 0; k < K; ++k) r.tau[k] = r.f[k];
    }
    HWY_UNROLL(16)
    for (int32_t k = 0; k < K; ++k) {
        O::Store(r.tau[k], tauOut + k * lanes);
        O::Store(r.pred[k], gRow + k * lanes);
    }
}

// The backward pass's blocks, from the last down. Blocks start at multiples
// of kBlock, as in the forward pass, so that the tiles of both keep one
// alignment. G's rows [t0, t1) of a block are written once the block below
// has predicted row t0.
template <int Fixed, class Tag, int W>
class BackwardBlocks {
public:
    BackwardBlocks(const LaneChain &c, const Group &g, const Staging &st)
        : c_(c), g_(g), st_(st), whole_(keepsWholeF(g, st)), trickle_(tricklesF(c, g, st)),
          fOut_(g, Fixed > 0 ? Fixed : c.K, st.filtered, trickle_), gHere_(st.predicted[0]), gAbove_(st.predicted[1]),
          t1_(g.longest) {
        begin();
    }

    HWY_INLINE bool done() const { return t1_ <= 0; }
    HWY_INLINE int64_t t0() const { return t0_; }
    HWY_INLINE int64_t t1() const { return t1_; }

    // Step t's staged rows into backwardStep.
    HWY_INLINE void step(int64_t t, BackwardRows<Fixed, Tag, W> &r) {
        const std::size_t at = static_cast<std::size_t>(t - t0_) * row();
        // G of step t + 1 (of no step when t + 1 is the longest's end).
        double *gRow = t + 1 < t1_ ? gHere_ + static_cast<std::size_t>(t + 1 - t0_) * row() : gAbove_;
        backwardStep<Fixed, Tag, W>(c_, t, g_.longest, fIn_ + at, st_.out + at, gRow, r);
        if (trickle_) fOut_.moveStep();
    }

    // Block [t0, t1)'s results out, and the block below in.
    void next() {
        stageOut<Tag, W>(g_, kTau, t0_, t1_, K(), 0, st_.out, c_.storeThrough);
        stageOut<Tag, W>(g_, kG, above0_, above1_, K(), 1, gAbove_, c_.storeThrough);
        std::swap(gHere_, gAbove_);
        above0_ = t0_;
        above1_ = t1_;
        t1_ = t0_;
        begin();
    }

    // What is left once every block is done.
    void finish() {
        stageOut<Tag, W>(g_, kG, above0_, above1_, K(), 1, gAbove_, c_.storeThrough);
        if (trickle_) fOut_.finish();
        // Row 0 of G is +0.0 once a sequence has two steps.
        for (std::size_t i = 0; i < kMaxLanes; ++i) {
            if (g_.n[i] < 2) continue;
            for (int32_t k = 0; k < K(); ++k) g_.lane[i]->g[static_cast<int64_t>(k) * g_.n[i]] = +0.0;
        }
    }

private:
    HWY_INLINE int32_t K() const { return Fixed > 0 ? Fixed : c_.K; }
    HWY_INLINE std::size_t row() const { return static_cast<std::size_t>(K()) * Ops<Tag, W>::kLanes; }

    void begin() {
        if (done()) return;
        t0_ = (t1_ - 1) / kBlock * kBlock;
        // Whole, F of a lane past its end is its forward run on; block by
        // block, `idle`. Either way no such row reaches a result.
        fIn_ = whole_ ? st_.filtered + static_cast<std::size_t>(t0_) * row() : st_.in;
        if (!whole_) stageIn<Tag, W>(g_, kF, t0_, t1_, K(), 1.0, st_.in);
    }

    const LaneChain &c_;
    const Group &g_;
    const Staging &st_;
    bool whole_, trickle_;
    std::conditional_t<kTrickleF, TrickledTiles<Tag, W>, NoTrickledTiles> fOut_;
    double *gHere_, *gAbove_;
    const double *fIn_ = nullptr;
    int64_t t1_, t0_ = 0;
    int64_t above0_ = 0, above1_ = 0;  // the rows gAbove_ holds
};

// Backward with the chain's transitions.
template <int Fixed, class Tag, int W>
void backwardGroup(const LaneChain &c, const Group &g, const Staging &st) {
    BackwardRows<Fixed, Tag, W> r(g);
    BackwardBlocks<Fixed, Tag, W> blocks(c, g, st);
    for (; !blocks.done(); blocks.next()) {
        for (int64_t t = blocks.t1() - 1; t >= blocks.t0(); --t) blocks.step(t, r);
    }
    blocks.finish();
}

// The group's passes.
template <int Fixed, class Tag, int W>
void runGroup(const LaneChain &c, const Group &g, const Staging &st) {
    forwardGroup<Fixed, Tag, W>(c, g, st);
    backwardGroup<Fixed, Tag, W>(c, g, st);
}

// One group's forward pass (`ahead`) beside the backward pass of the group
// before it (`behind`), a step of each in turn: the backward's steps wait on
// the divider, the forward's on the multiplies, adds and the weights' loads,
// and neither chain waits on the other. Both keep their F whole, each in
// its own staging; the rest of the staging they share, each using its own
// parts of it.
template <int Fixed, class Tag, int W>
void fusedGroups(const LaneChain &c, const Group &ahead, const Staging &aheadSt, const Group &behind,
                 const Staging &behindSt) {
    ForwardRows<Fixed, Tag, W> forward;
    BackwardRows<Fixed, Tag, W> backward(behind);
    BackwardBlocks<Fixed, Tag, W> down(c, behind, behindSt);
    int64_t up = 0, below = down.t1() - 1;  // the next steps of each pass
    while (up < ahead.longest) {
        const ForwardBlock<Fixed, Tag, W> block(c, ahead, aheadSt, up);
        while (up < block.t1 && !down.done()) {
            const int64_t steps = std::min(block.t1 - up, below - down.t0() + 1);
            for (int64_t i = 0; i < steps; ++i) {
                block.step(up + i, forward);
                down.step(below - i, backward);
            }
            up += steps;
            below -= steps;
            if (below < down.t0()) {
                down.next();
                below = down.t1() - 1;
            }
        }
        for (; up < block.t1; ++up) block.step(up, forward);
        block.moveOut();
    }
    // The rest of the backward pass, from where it stands.
    for (; !down.done(); down.next(), below = down.t1() - 1) {
        for (; below >= down.t0(); --below) down.step(below, backward);
    }
    down.finish();
}

// Whether groups run their passes side by side (fusedGroups) on this
// target.
constexpr bool kFuseGroups = hn::MaxLanes(Wide()) >= 8;

// Sequences first .. first + lanes - 1 of `sorted` (fewer at the end).
template <class Tag, int W>
Group groupAt(const LaneSequence *const *sorted, std::size_t count, std::size_t first) {
    const std::size_t lanes = Ops<Tag, W>::kLanes;
    Group g;
    for (std::size_t i = 0; i < lanes && first + i < count; ++i) {
        g.lane[i] = sorted[first + i];
        g.n[i] = g.lane[i]->n;
        g.longest = std::max(g.longest, g.n[i]);
    }
    g.shortest = *std::min_element(g.n, g.n + lanes);
    return g;
}

// The groups of `sorted` with each group's forward pass beside the backward
// pass of the one before it, where both keep F whole: the first in
// `st.filtered`, the next in `otherF`, and so on in turn. A group whose F
// is not kept whole runs its passes alone.
template <int Fixed, class Tag, int W>
void pipelinedGroups(const LaneChain &c, const LaneSequence *const *sorted, std::size_t count,
                     const Staging &st, double *otherF) {
    Staging both[2] = {st, st};
    both[1].filtered = otherF;
    Group pending;
    const Staging *pendingSt = nullptr;  // null: no backward pass pending
    std::size_t turn = 0;
    for (std::size_t first = 0; first < count; first += Ops<Tag, W>::kLanes, turn ^= 1) {
        const Group g = groupAt<Tag, W>(sorted, count, first);
        const Staging &here = both[turn];
        const bool whole = keepsWholeF(g, here);
        if (whole && pendingSt != nullptr) {
            fusedGroups<Fixed, Tag, W>(c, g, here, pending, *pendingSt);
        } else {
            if (pendingSt != nullptr) backwardGroup<Fixed, Tag, W>(c, pending, *pendingSt);
            forwardGroup<Fixed, Tag, W>(c, g, here);
            if (!whole) backwardGroup<Fixed, Tag, W>(c, g, here);
        }
        pending = g;
        pendingSt = whole ? &here : nullptr;
    }
    if (pendingSt != nullptr) backwardGroup<Fixed, Tag, W>(c, pending, *pendingSt);
}

// Up to kSmallK states a group is kSmallW vectors (see LaneGroups).
constexpr int32_t kSmallK = 2;
constexpr bool kAvx2 = HWY_TARGET == HWY_AVX2;
constexpr int kSmallW = hn::MaxLanes(Wide()) >= 8 || kAvx2 ? 2 : 4;
// One vector a group at 4 states on the x86 targets of 16 vector registers.
constexpr bool kFourStatesOneVector =
    kAvx2 || HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_SSSE3;

// sorted: the sequences, longest first; consecutive runs of Lanes() share a
// vector.
template <class Tag, int W>
void laneGroups(const LaneChain &c, const LaneSequence *const *sorted, std::size_t count) {
    const std::size_t lanes = Ops<Tag, W>::kLanes;
    const std::size_t block = static_cast<std::size_t>(kBlock) * lanes;
    const std::size_t row = static_cast<std::size_t>(c.K) * lanes;
    // F whole for groups up to the longest sequence or the byte cap.
    const int64_t wholeSteps = std::min<int64_t>(
        count == 0 ? 0 : sorted[0]->n, static_cast<int64_t>(kWholeFBytes / (row * sizeof(double))));
    // Kept from call to call on each thread: the E-step calls this for every
    // run of a few sequences, and a fresh block of this size each time costs
    // the allocator's trimming and new pages.
    thread_local hwy::AlignedFreeUniquePtr<double[]> memory;
    thread_local std::size_t capacity = 0;
    const std::size_t blocks = block * (4 * static_cast<std::size_t>(c.K) + 2);
    const std::size_t wholeF = static_cast<std::size_t>(wholeSteps) * row;
    // Side by side, two groups keep their F whole at once.
    const bool fuse = kFuseGroups && c.K <= 4 && wholeSteps > 0;
    const std::size_t need = blocks + (fuse ? 2 : 1) * wholeF;
    if (capacity < need) {
        memory = hwy::AllocateAligned<double>(need);
        if (!memory) {
            capacity = 0;
            throw std::bad_alloc();
        }
        capacity = need;
    }
    double *at = memory.get();
    const Staging st{at,
                     at + block * c.K,
                     {at + 2 * block * c.K, at + 3 * block * c.K},
                     at + 4 * block * c.K,
                     at + 4 * block * c.K + block,
                     wholeSteps > 0 ? at + blocks : nullptr,
                     wholeSteps};
    if constexpr (kFuseGroups) {
        if (fuse) {
            double *otherF = at + blocks + wholeF;
            switch (c.K) {
            case 1: pipelinedGroups<1, Tag, W>(c, sorted, count, st, otherF); break;
            case 2: pipelinedGroups<2, Tag, W>(c, sorted, count, st, otherF); break;
            case 3: if constexpr (W <= 2) pipelinedGroups<3, Tag, W>(c, sorted, count, st, otherF); break;
            case 4: if constexpr (W <= 2) pipelinedGroups<4, Tag, W>(c, sorted, count, st, otherF); break;
            default: break;
            }
            if (c.storeThrough) hwy::FlushStream();
            return;
        }
    }
    for (std::size_t first = 0; first < count; first += lanes) {
        const Group g = groupAt<Tag, W>(sorted, count, first);
        switch (c.K) {
        case 1: runGroup<1, Tag, W>(c, g, st); break;
        case 2: runGroup<2, Tag, W>(c, g, st); break;
        // Groups of kSmallW vectors take no more than kSmallK states.
        case 3: if constexpr (W <= 2) runGroup<3, Tag, W>(c, g, st); break;
        case 4: if constexpr (W <= 2) runGroup<4, Tag, W>(c, g, st); break;
        default:
            if constexpr (W == 1) runGroup<0, Tag, W>(c, g, st);
            break;
        }
    }
    if (c.storeThrough) hwy::FlushStream();  // those stores are ordered before the caller's
}

// Narrow lanes run the SSE4 code on every wider x86 target, in the same
// encoding as the scalar code around them (LaneChain::narrow): this
// target's own narrow lanes are then never run, nor compiled.
#if HWY_ARCH_X86 && (HWY_TARGETS & HWY_SSE4) && HWY_TARGET < HWY_SSE4
constexpr bool kNarrowOnSse4 = true;
#else
constexpr bool kNarrowOnSse4 = false;
#endif


void LaneGroups(const LaneChain &c, const LaneSequence *const *sorted, std::size_t count) {
    // Two vectors a group up to 4 states: their chains, which do not wait
    // on each other, fill the time each step waits on its own (1.2 to 1.4
    // times the throughput at K = 2 here); above that the rows of two no
    // longer fit the registers and one vector a group is faster. Vectors
    // of 4 lanes or fewer take 4 a group up to 2 states (AVX2 at K = 2 on
    // Zen 5: 1.1 times the throughput of 2; at K = 3 and 4 the rows of 4 no
    // longer fit the registers). AVX2, with 16 vector registers, keeps
    // two a group at K = 2 and takes one at K = 4 (Zen 3: 1.08 and 1.08
    // times the throughput of four and two; at K = 3 two stay faster);
    // SSE4 and SSSE3 take one at K = 4 too (1.09 to 1.10). With two
    // groups' passes side by side (AVX3), one vector a group at 3 and 4
    // states: the other group's chain fills the wait, and the rows of two
    // such groups fit the registers (K = 4: 7.95 ns a step against 9.61
    // with two vectors a group); at 1 and 2 states two stay faster.
    if (c.narrow) {
        if constexpr (!kNarrowOnSse4) laneGroups<Narrow, 1>(c, sorted, count);
    } else if (kFuseGroups && c.K > kSmallK && c.K <= 4) {
        laneGroups<Wide, 1>(c, sorted, count);
    } else if (c.K <= kSmallK) {
        laneGroups<Wide, kSmallW>(c, sorted, count);
    } else if (c.K <= 3 || (c.K == 4 && !kFourStatesOneVector)) {
        laneGroups<Wide, 2>(c, sorted, count);
    } else {
        laneGroups<Wide, 1>(c, sorted, count);
    }
}

// The most states at which the lanes beat the library's own kernels one
// sequence at a time on this target: measured on Zen 5, 1,000 sequences of
// 1,000 steps, one thread (AVX3 1.04 times as fast at K = 12, 0.85 at 16;
// AVX2 1.16 at 7, 0.88 at 8; SSE4 and SSSE3 1.0 at 5, 0.84 at 6).
int32_t LanesPayUpTo() {
    constexpr std::size_t L = hn::MaxLanes(Wide());
    return L >= 8 ? 12 : L >= 4 ? 7 : 4;
}

// The target whose code runs the lanes of a chain (narrow or not) when this
// target is the chosen one.
int64_t LanesTarget(bool narrow) { return narrow && kNarrowOnSse4 ? HWY_SSE4 : HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace sarvetku::models
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace sarvetku::models {

HWY_EXPORT(LaneGroups);
HWY_EXPORT(LanesTarget);
HWY_EXPORT(LanesPayUpTo);

// Both decide through the chosen target (a load and a table look-up), which
// follows a change of the supported targets; asking for the supported
// targets themselves detects the CPU again on every call in some versions
// of Highway, slow in a virtual machine, and the E-step calls this for every
// few sequences.
void runLaneGroups(const LaneChain &chain, const LaneSequence *const *sorted, std::size_t count) {
#if HWY_ARCH_X86 && (HWY_TARGETS & HWY_SSE4)
    if (chain.narrow && HWY_DYNAMIC_DISPATCH(LanesTarget)(true) == HWY_SSE4) {
        N_SSE4::LaneGroups(chain, sorted, count);
        return;
    }
#endif
    HWY_DYNAMIC_DISPATCH(LaneGroups)(chain, sorted, count);
}

int32_t laneStatesThatPay() { return HWY_DYNAMIC_DISPATCH(LanesPayUpTo)(); }

const char *laneTargetName(bool narrow) {
    return hwy::TargetName(HWY_DYNAMIC_DISPATCH(LanesTarget)(narrow));
}

}  // namespace sarvetku::models
#endif
