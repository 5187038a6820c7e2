// Helpers for exact comparison of doubles and for building small RowMatrix
// fixtures in tests.
#ifndef SARVETKU_TESTS_SUPPORT_DOUBLES_H
#define SARVETKU_TESTS_SUPPORT_DOUBLES_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "sarvetku.h"
#include "support/bits.h"

namespace sarvetku_test {

// Parses printed decimals ("0.5, 1e-3 ...", separated by commas or spaces)
// with strtod, so expectations carry every digit that was printed.
inline std::vector<double> parseDoubles(const std::string &text) {
    std::vector<double> values;
    const char *cursor = text.c_str();
    while (*cursor != '\0') {
        if (*cursor == ',' || *cursor == ' ' || *cursor == '(' || *cursor == ')') {
            ++cursor;
            continue;
        }
        char *end = nullptr;
        values.push_back(std::strtod(cursor, &end));
        if (end == cursor) {
            ADD_FAILURE() << "cannot parse a double at: " << cursor;
            break;
        }
        cursor = end;
    }
    return values;
}

// Same bits, element by element: -0.0 differs from +0.0, a NaN must be a NaN.
// NaNs made by arithmetic have no fixed payload, so two NaNs match unless
// exactNaN asks for the payload too (as for plain copies).
inline ::testing::AssertionResult sameBits(const std::vector<double> &actual,
                                           const std::vector<double> &expected,
                                           bool exactNaN = false) {
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure()
               << "size " << actual.size() << " != " << expected.size();
    }
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const bool same = exactNaN ? identicalBits(actual[i], expected[i])
                                   : sameResult(actual[i], expected[i]);
        if (!same) {
            return ::testing::AssertionFailure() << "element " << i << ": " << hex(actual[i])
                                                 << " != " << hex(expected[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult sameBits(double actual, double expected) {
    return sameBits(std::vector<double>{actual}, std::vector<double>{expected});
}

inline bool allNaN(const std::vector<double> &values) {
    for (double v : values) {
        if (!std::isnan(v)) {
            return false;
        }
    }
    return true;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A RowMatrix whose rows are separate vectors, as the library's rows are.
class Rows {
public:
    Rows() = default;
    Rows(int rows, int cols, double fill = 0.0)
        : data_(rows, std::vector<double>(cols, fill)) {
        link();
    }
    Rows(std::initializer_list<std::vector<double>> rows) : data_(rows) { link(); }
    Rows(const Rows &other) : data_(other.data_) { link(); }
    Rows &operator=(const Rows &other) {
        data_ = other.data_;
        link();
        return *this;
    }

    // Row pointers are taken afresh, so rows replaced through row() count.
    RowMatrix get() {
        link();
        return pointers_.data();
    }
    operator RowMatrix() { return get(); }
    std::vector<double> &row(int i) { return data_[i]; }
    const std::vector<double> &row(int i) const { return data_[i]; }
    int rows() const { return static_cast<int>(data_.size()); }

    // All entries, row after row.
    std::vector<double> flat() const {
        std::vector<double> out;
        for (const auto &r : data_) {
            out.insert(out.end(), r.begin(), r.end());
        }
        return out;
    }

private:
    void link() {
        pointers_.clear();
        for (auto &r : data_) {
            pointers_.push_back(r.data());
        }
    }
    std::vector<std::vector<double>> data_;
    std::vector<double *> pointers_;
};

// A column-major host vector from rows.
inline std::vector<double> columnMajor(const Rows &m) {
    std::vector<double> out;
    const int rows = m.rows();
    const int cols = rows > 0 ? static_cast<int>(m.row(0).size()) : 0;
    for (int j = 0; j < cols; ++j) {
        for (int i = 0; i < rows; ++i) {
            out.push_back(m.row(i)[j]);
        }
    }
    return out;
}

// A pointer that must never be dereferenced.
inline RowMatrix poisonMatrix() {
    return reinterpret_cast<RowMatrix>(static_cast<std::uintptr_t>(0x10));
}

}  // namespace sarvetku_test

#endif
