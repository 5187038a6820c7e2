// The data file, a CSV with an optional header line: either emission
// weights (n rows of K columns) or observations (one column, or the columns
// named on the command line; numbers, missing values or symbols),
// optionally with a column of time labels and a column of sequence ids (the
// rows of one id form one sequence). Every command reads its data here.
#ifndef SARVETKU_TOOL_DATA_FILE_H
#define SARVETKU_TOOL_DATA_FILE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sequence_spans.h"
#include "series.h"

namespace sarvetku::tool {

// The most data rows a run takes: n is a 32-bit signed size in the library.
constexpr long kMaxSteps = INT32_MAX;

// How a data file is read.
struct DataReading {
    std::optional<std::string> idColumn;  // the column of sequence ids, if any
    char delimiter = ',';                 // between the fields of a record
    unsigned threads = 1;                 // threads that parse runs of records
    std::size_t minimumRunBytes = std::size_t{4} << 20;  // no shorter runs of records
    long maxSteps = kMaxSteps;
};

struct WeightData {
    int32_t n = 0;
    // In the library's layout, ready for Forward: each sequence's rows x K
    // block column-major ((t, k) at t + k * rows), the blocks in file order
    // (sequence s from its first row times K on); without an id column the
    // whole file is one block.
    std::vector<double> weights;
    std::vector<long> lines;      // file line of each step
    std::optional<SequenceIds> sequences;  // with an id column
};

// Which observations to read from a data file.
struct ObservationReading {
    std::vector<std::string> columns;      // by header name; empty: the only column
    bool everyColumn = false;              // none named: every column but the id and time
    std::optional<std::string> timeColumn;
    bool missing = false;   // an empty cell, NA or NaN is a missing value (NaN)
    bool symbols = false;   // categorical labels (any text), coded 0..M-1
    // The labels of a model's codes 0..M-1; a label not among them is an
    // error. Empty: the labels are collected and coded in their sorted order
    // (by value when all are numbers).
    std::vector<std::string> knownSymbols;
};

struct ObservationData {
    int32_t n = 0;
    std::vector<std::string> names;   // header names, or "observation" without a header
    std::vector<int> columnNumbers;   // of the observations in the file, from 1
    // The observations row after row, as the modelling layer takes them:
    // step t's value of column c at t * columnCount() + c; NaN missing.
    std::vector<double> rows;
    std::vector<std::string> symbols;  // with symbols: the labels of codes 0..M-1
    std::vector<long> lines;      // file line of each step
    std::optional<std::string> timeName;
    std::vector<double> time;     // one per step when timeName is set
    std::optional<SequenceIds> sequences;  // with an id column

    std::size_t columnCount() const { return names.size(); }
    // The rows from `first` on.
    const double *rowsFrom(std::size_t first) const { return rows.data() + first * columnCount(); }
    // Column c of every step, or of steps first to first + count - 1.
    DoubleSpan column(std::size_t c) const { return column(c, 0, static_cast<std::size_t>(n)); }
    DoubleSpan column(std::size_t c, std::size_t first, std::size_t count) const {
        return DoubleSpan(rowsFrom(first) + c, count, columnCount());
    }
};

// Emission weights: every cell a finite number >= 0, K columns, and the
// id column besides when there is one. A fault in a row of a sequence names
// its id after the message.
WeightData readWeightFile(const std::string &path, int32_t K, const DataReading &reading = {});

// Observations from the columns `observations` names (or the only column),
// time labels from its time column and sequence ids from the id column;
// the other columns are not read.
ObservationData readObservationFile(const std::string &path,
                                    const ObservationReading &observations,
                                    const DataReading &reading = {});

}  // namespace sarvetku::tool

#endif
