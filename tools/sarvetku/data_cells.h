// The cells and the header line of a data file, as the data reader takes
// them: which cells are numbers, and which column a header name picks.
#ifndef SARVETKU_TOOL_DATA_CELLS_H
#define SARVETKU_TOOL_DATA_CELLS_H

#include <cstddef>
#include <string>
#include <string_view>

#include "csv_records.h"

namespace sarvetku::tool {

enum class NumberText { kNumber, kOutOfRange, kNotANumber };

// What a cell holds: a number (written to value; a leading + is allowed), a
// number beyond the range of a double (1e400, 1e-400), or something else.
NumberText readNumber(std::string_view text, double &value);

// Header line: the first record when none of its cells reads as a number
// (one out of range counts as a number).
bool isHeader(const CsvRecord &record);

// The finite number in cell `index` of record; otherwise throws InputError
// naming path, line and column and why (empty, not a number, out of range,
// not finite).
double cellNumber(const std::string &path, const CsvRecord &record, std::size_t index);

// True for the texts of a missing value: "", "NA", "NaN", "nan".
bool isMissingCell(std::string_view text);

// As cellNumber, but a missing value reads as NaN.
double cellNumberOrMissing(const std::string &path, const CsvRecord &record, std::size_t index);

// The index of the one column the header names `name`; throws InputError
// when there is no header, no such column or two of them. option is the
// command-line option that gave the name, for the message.
std::size_t namedColumn(const std::string &path, const CsvRecord &header, bool hasHeader,
                        const std::string &name, const char *option);

}  // namespace sarvetku::tool

#endif
