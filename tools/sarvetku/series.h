// What the outputs show of the data beside the library's results: the
// observations and time labels when the data file has them, as views of
// the columns the data reader holds (nothing is copied per sequence).
#ifndef SARVETKU_TOOL_SERIES_H
#define SARVETKU_TOOL_SERIES_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace sarvetku::tool {

// A run of doubles held elsewhere.
class DoubleSpan {
public:
    DoubleSpan() = default;
    DoubleSpan(const double *data, std::size_t size) : data_(data), size_(size) {}

    const double *begin() const { return data_; }
    const double *end() const { return data_ + size_; }
    std::size_t size() const { return size_; }
    double operator[](std::size_t i) const { return data_[i]; }
    double front() const { return data_[0]; }
    double back() const { return data_[size_ - 1]; }

private:
    const double *data_ = nullptr;
    std::size_t size_ = 0;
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
