// Loops over the states with their number fixed at compile time when it is
// small: running sums of K (or K x D) values then live in registers instead
// of memory, and each addition need not wait for the store of the one before.
#ifndef SARVETKU_MODELS_CORE_FIXED_STATES_H
#define SARVETKU_MODELS_CORE_FIXED_STATES_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace sarvetku::models {

// Largest K with a loop of its own.
constexpr int32_t kMaxFixedStates = 8;

// A count fixed at compile time (Fixed > 0) or known at run time only
// (Fixed = 0): value() is Fixed, or the count given.
template <int Fixed>
struct Count {
    int32_t any = Fixed;
    constexpr int32_t value() const {
        if constexpr (Fixed > 0) {
            return Fixed;
        } else {
            return any;
        }
    }
};

namespace fixed_states_detail {

template <class Body, int... k>
bool callFixed(int32_t K, Body &body, std::integer_sequence<int, k...>) {
    // k + 1 runs over 1 .. kMaxFixedStates; at most one of them is K.
    return ((K == k + 1 ? (body(Count<k + 1>{}), true) : false) || ...);
}

}  // namespace fixed_states_detail

// Calls body(Count<K>{}) for 1 <= K <= kMaxFixedStates, else body(Count<0>{K}).
template <class Body>
void withStates(int32_t K, Body body) {
    if (!fixed_states_detail::callFixed(K, body,
                                        std::make_integer_sequence<int, kMaxFixedStates>())) {
        body(Count<0>{K});
    }
}

// Calls body(Count<D>{}) for D = 1 or 2, else body(Count<0>{D}): the
// columns of the multivariate families, of which one or two are common.
template <class Body>
void withColumns(int32_t D, Body body) {
    switch (D) {
    case 1: body(Count<1>{}); break;
    case 2: body(Count<2>{}); break;
    default: body(Count<0>{D}); break;
    }
}

// A local copy of `count` running sums for a run over rows, stored back at
// the end: a plain array when Fixed > 0 (count = Fixed), which the compiler
// keeps in registers, else a vector. Either way it aliases neither the data
// nor gamma, so no addition waits for a store to memory.
template <int Fixed>
class LocalSums {
public:
    LocalSums(const double *from, std::size_t count) {
        if constexpr (Fixed > 0) {
            std::copy(from, from + Fixed, values_.begin());
        } else {
            values_.assign(from, from + count);
        }
    }
    // count zeros, for scratch values of a row.
    explicit LocalSums(std::size_t count) {
        if constexpr (Fixed > 0) {
            values_.fill(0.0);
        } else {
            values_.assign(count, 0.0);
        }
    }
    double *data() { return values_.data(); }
    const double *data() const { return values_.data(); }
    void storeTo(double *to) const { std::copy(values_.begin(), values_.end(), to); }

private:
    std::conditional_t<(Fixed > 0), std::array<double, static_cast<std::size_t>(Fixed)>,
                       std::vector<double>>
        values_;
};

}  // namespace sarvetku::models

#endif
