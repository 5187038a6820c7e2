// The observations that fit and decode read: one or several named columns
// of a CSV (or its only column), optionally a column of time labels and a
// column of sequence ids. A missing value (an empty cell, NA or NaN) reads
// as NaN. Categorical columns hold symbols: any text, coded 0..M-1 in the
// order of `symbols`.
#ifndef SARVETKU_TOOL_OBSERVATION_TABLE_H
#define SARVETKU_TOOL_OBSERVATION_TABLE_H

#include <optional>
#include <string>
#include <vector>

#include "sequence_spans.h"
#include "series.h"

namespace sarvetku::tool {

// A column the table holds itself (time labels).
struct OwnedColumn {
    std::string name;
    std::vector<double> values;
};

struct ObservationTable {
    std::string path;
    std::vector<std::string> columns;  // names of the columns read
    std::vector<double> values;        // rows x columns, row after row; NaN missing
    std::vector<long> lines;           // file line of each row
    std::optional<OwnedColumn> time;
    std::optional<SequenceIds> sequences;
    std::vector<std::string> symbols;  // categorical: the labels of codes 0..M-1

    std::size_t rows() const { return lines.size(); }
    // Lengths of the sequences (one for the whole file without ids).
    std::vector<int32_t> lengths() const;
};

struct TableReading {
    std::vector<std::string> columns;        // empty: the file's only column
    std::optional<std::string> timeColumn;
    std::optional<std::string> idColumn;
    bool everyColumn = false;                // no columns named: every column but id and time
    bool symbols = false;                    // categorical labels instead of numbers
    // Decoding with a fitted categorical model: its labels; a label not
    // among them is an error. Empty when fitting: the labels are collected.
    std::vector<std::string> knownSymbols;
};

// Throws InputError naming the file, line and column of a fault: a cell
// that is not a number (nor missing), an infinite number, a missing column.
ObservationTable readObservationTable(const std::string &path, const TableReading &reading);

// True for the texts of a missing value: "", "NA", "NaN", "nan".
bool isMissingCell(const std::string &text);

}  // namespace sarvetku::tool

#endif
