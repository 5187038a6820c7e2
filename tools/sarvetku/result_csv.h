// The results as CSV: one row per step with the step index, the time label
// and the observations when the data has them, then the filtered, predicted
// and smoothed probability of each state, and the most probable state. Doubles in their shortest form
// that reads back as the same double.
#ifndef SARVETKU_TOOL_RESULT_CSV_H
#define SARVETKU_TOOL_RESULT_CSV_H

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "series.h"
#include "smoothing.h"

namespace sarvetku::tool {

// Text of CSV rows as it is formatted. No inline block, so that a batch
// can hold one for each of its sequences.
using CsvText = fmt::basic_memory_buffer<char, 1>;

// A copy of text in a buffer of exactly its size.
CsvText exactCopy(const CsvText &text);

// The header names, in column order; with idName, the id column first.
std::vector<std::string> resultCsvHeader(int32_t K, const Series &series,
                                         const std::optional<std::string> &idName = std::nullopt);

// The header as one CSV line, names quoted where they need it.
std::string resultCsvHeaderLine(int32_t K, const Series &series,
                                const std::optional<std::string> &idName);

// The cell of a column of observations at step: empty when missing, the
// label of a symbol, else the shortest form of the number.
void appendObservationCell(CsvText &out, const NamedColumn &column, std::size_t step);

// A header name or a label as a CSV field, quoted only when it needs it.
std::string csvField(const std::string &text);

// The id cell that starts each row of a sequence, with its comma.
std::string resultCsvIdPrefix(const std::string &id);

// Appends the rows of steps first to last - 1, each after prefix (empty, or
// the id cell). The predicted cells of step 0 are empty.
void appendResultRows(CsvText &out, const Smoothing &result, const Series &series,
                      const std::string &prefix, int32_t first, int32_t last);

// Writes header and rows. The predicted cell of step 0 is empty: the
// library predicts from step 1 on. Returns false on a write error.
bool writeResultCsv(std::FILE *stream, const Smoothing &result, const Series &series);

}  // namespace sarvetku::tool

#endif
