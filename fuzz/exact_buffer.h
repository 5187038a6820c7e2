// Buffers allocated to exactly the size a call may use, each its own heap
// block, so that AddressSanitizer stops any read or write past the end; and
// the checks a harness makes on them.
#ifndef SARVETKU_FUZZ_EXACT_BUFFER_H
#define SARVETKU_FUZZ_EXACT_BUFFER_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sarvetku.h"
#include "support/bits.h"

namespace sarvetku_test {

// Stops the run on a broken guarantee; libFuzzer keeps the input that did it.
[[noreturn]] inline void broken(const char *what, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: guarantee broken: %s\n", file, line, what);
    std::abort();
}
#define FUZZ_REQUIRE(condition) \
    ((condition) ? (void)0 : ::sarvetku_test::broken(#condition, __FILE__, __LINE__))

inline bool isQuietNaN(double value) {
    return std::isnan(value) && (bitsOf(value) & 0x0008000000000000ULL) != 0;
}

inline int64_t count(int32_t rows, int32_t cols) {
    return rows > 0 && cols > 0 ? static_cast<int64_t>(rows) * cols : 0;
}

// count doubles in a block of exactly that size (an empty block when zero).
class ExactBuffer {
public:
    explicit ExactBuffer(int64_t count)
        : count_(count), data_(new double[static_cast<std::size_t>(count)]) {}
    double *data() { return data_.get(); }
    double &operator[](int64_t i) { return data_[i]; }
    double operator[](int64_t i) const { return data_[i]; }
    int64_t size() const { return count_; }
    std::vector<double> snapshot() const { return {data_.get(), data_.get() + count_}; }
    void restore(const std::vector<double> &values) {
        if (values.empty()) return;
        std::memcpy(data_.get(), values.data(), values.size() * sizeof(double));
    }

private:
    int64_t count_;
    std::unique_ptr<double[]> data_;
};

// A rows x cols RowMatrix: the pointer array and every row exact blocks.
class ExactRowMatrix {
public:
    ExactRowMatrix(int32_t rows, int32_t cols)
        : rows_(rows > 0 ? rows : 0), cols_(cols > 0 ? cols : 0),
          pointers_(new double *[static_cast<std::size_t>(rows_)]) {
        for (int32_t i = 0; i < rows_; ++i) {
            storage_.emplace_back(new double[static_cast<std::size_t>(cols_)]);
            pointers_[i] = storage_.back().get();
        }
    }
    RowMatrix get() { return pointers_.get(); }
    double *operator[](int32_t row) { return pointers_[row]; }
    int32_t rows() const { return rows_; }
    int32_t cols() const { return cols_; }
    std::vector<double> snapshot() const {
        std::vector<double> values;
        for (int32_t i = 0; i < rows_; ++i) {
            values.insert(values.end(), pointers_[i], pointers_[i] + cols_);
        }
        return values;
    }

private:
    int32_t rows_, cols_;
    std::unique_ptr<double *[]> pointers_;
    std::vector<std::unique_ptr<double[]>> storage_;
};

// The contents of a call's buffers, in order, and their restoration.
using Snapshot = std::vector<std::vector<double>>;

inline Snapshot snapshotOf(const std::vector<ExactBuffer *> &buffers) {
    Snapshot s;
    for (const ExactBuffer *b : buffers) s.push_back(b->snapshot());
    return s;
}

inline void restore(const std::vector<ExactBuffer *> &buffers, const Snapshot &s) {
    for (std::size_t i = 0; i < buffers.size(); ++i) buffers[i]->restore(s[i]);
}

inline bool allSameBits(const std::vector<double> &a, const std::vector<double> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!identicalBits(a[i], b[i])) return false;
    }
    return true;
}

inline bool allSameResults(const std::vector<double> &a, const std::vector<double> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameResult(a[i], b[i])) return false;
    }
    return true;
}

// A running sum of a row of an n x K column-major matrix.
inline double rowSum(const std::vector<double> &m, int32_t n, int32_t K, int32_t t) {
    double sum = 0.0;
    for (int32_t k = 0; k < K; ++k) sum += m[t + static_cast<std::size_t>(k) * n];
    return sum;
}

// Row t of an n x K column-major matrix is finite, non-negative and sums to 1
// within tolerance.
inline bool isDistribution(const std::vector<double> &m, int32_t n, int32_t K, int32_t t,
                           double tolerance) {
    for (int32_t k = 0; k < K; ++k) {
        const double v = m[t + static_cast<std::size_t>(k) * n];
        if (!std::isfinite(v) || v < 0.0) return false;
    }
    return std::fabs(rowSum(m, n, K, t) - 1.0) <= tolerance;
}

}  // namespace sarvetku_test

#endif
