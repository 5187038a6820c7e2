// The data file, a CSV with an optional header line: either emission
// weights (n rows of K columns) or observations (one column, or the column
// named on the command line), optionally with a column of time labels and
// a column of sequence ids (the rows of one id form one sequence).
#ifndef SARVETKU_TOOL_DATA_FILE_H
#define SARVETKU_TOOL_DATA_FILE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sequence_spans.h"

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
    std::vector<double> weights;  // n rows of K, row after row
    std::vector<long> lines;      // file line of each step
    std::optional<SequenceIds> sequences;  // with an id column
};

struct ObservationData {
    int32_t n = 0;
    std::string name;             // header name, or "observation" without a header
    int column = 0;               // column of the observations in the file, from 1
    std::vector<double> values;
    std::vector<long> lines;      // file line of each step
    std::optional<std::string> timeName;
    std::vector<double> time;     // one per step when timeName is set
    std::optional<SequenceIds> sequences;  // with an id column
};

// Emission weights: every cell a finite number >= 0, K columns, and the
// id column besides when there is one. A fault in a row of a sequence names
// its id after the message.
WeightData readWeightFile(const std::string &path, int32_t K, const DataReading &reading = {});

// Observations from the column named column (or the only column), time
// labels from the column named timeColumn and sequence ids from the id
// column; the other columns are not read.
ObservationData readObservationFile(const std::string &path,
                                    const std::optional<std::string> &column,
                                    const std::optional<std::string> &timeColumn,
                                    const DataReading &reading = {});

}  // namespace sarvetku::tool

#endif
