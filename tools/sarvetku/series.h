// What the outputs show of the data beside the library's results: the
// observations and time labels when the data file has them, as views of
// the columns the data reader holds (nothing is copied per sequence).
#ifndef SARVETKU_TOOL_SERIES_H
#define SARVETKU_TOOL_SERIES_H

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace sarvetku::tool {

// Doubles held elsewhere, `stride` apart: a column of a row-after-row
// array. It counts steps from a base, so that no pointer past the array is
// ever formed.
class StridedIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = double;
    using difference_type = std::ptrdiff_t;
    using pointer = const double *;
    using reference = const double &;

    StridedIterator() = default;
    StridedIterator(const double *base, difference_type index, std::size_t stride)
        : base_(base), index_(index), stride_(stride) {}

    reference operator*() const { return base_[static_cast<std::size_t>(index_) * stride_]; }
    reference operator[](difference_type i) const { return *(*this + i); }
    StridedIterator &operator++() { return *this += 1; }
    StridedIterator operator++(int) { StridedIterator was = *this; ++*this; return was; }
    StridedIterator &operator--() { return *this -= 1; }
    StridedIterator operator--(int) { StridedIterator was = *this; --*this; return was; }
    StridedIterator &operator+=(difference_type i) { index_ += i; return *this; }
    StridedIterator &operator-=(difference_type i) { index_ -= i; return *this; }
    friend StridedIterator operator+(StridedIterator a, difference_type i) { return a += i; }
    friend StridedIterator operator+(difference_type i, StridedIterator a) { return a += i; }
    friend StridedIterator operator-(StridedIterator a, difference_type i) { return a -= i; }
    friend difference_type operator-(const StridedIterator &a, const StridedIterator &b) {
        return a.index_ - b.index_;
    }
    friend bool operator==(const StridedIterator &a, const StridedIterator &b) { return a.index_ == b.index_; }
    friend bool operator!=(const StridedIterator &a, const StridedIterator &b) { return a.index_ != b.index_; }
    friend bool operator<(const StridedIterator &a, const StridedIterator &b) { return a.index_ < b.index_; }
    friend bool operator>(const StridedIterator &a, const StridedIterator &b) { return b < a; }
    friend bool operator<=(const StridedIterator &a, const StridedIterator &b) { return !(b < a); }
    friend bool operator>=(const StridedIterator &a, const StridedIterator &b) { return !(a < b); }

private:
    const double *base_ = nullptr;
    difference_type index_ = 0;
    std::size_t stride_ = 1;
};

// A run of doubles held elsewhere, `stride` apart (1: side by side).
class DoubleSpan {
public:
    DoubleSpan() = default;
    DoubleSpan(const double *data, std::size_t size, std::size_t stride = 1)
        : data_(data), size_(size), stride_(stride) {}

    StridedIterator begin() const { return {data_, 0, stride_}; }
    StridedIterator end() const { return {data_, static_cast<std::ptrdiff_t>(size_), stride_}; }
    std::size_t size() const { return size_; }
    double operator[](std::size_t i) const { return data_[i * stride_]; }
    double front() const { return data_[0]; }
    double back() const { return (*this)[size_ - 1]; }

private:
    const double *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t stride_ = 1;
};

struct NamedColumn {
    std::string name;
    DoubleSpan values;  // one per step; NaN is a missing value
    const std::vector<std::string> *labels = nullptr;  // symbols: the label of each code
};

struct Series {
    std::string dataPath;
    std::optional<NamedColumn> time;
    std::vector<NamedColumn> observations;  // none for emission weights

    // The column the picture draws: the first one.
    const NamedColumn *drawn() const { return observations.empty() ? nullptr : &observations.front(); }
};

}  // namespace sarvetku::tool

#endif
