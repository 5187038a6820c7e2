// Reads a CSV file record by record with libcsv (RFC 4180 quoting), telling
// the caller the line each record starts on. Empty lines are skipped.
#ifndef SARVETKU_TOOL_CSV_RECORDS_H
#define SARVETKU_TOOL_CSV_RECORDS_H

#include <functional>
#include <string>
#include <vector>

namespace sarvetku::tool {

struct CsvRecord {
    long line = 0;                   // line of the file (from 1) the record starts on
    std::vector<std::string> cells;  // unquoted, surrounding spaces removed
};

// Calls onRecord for each record in file order. A missing or unreadable
// file or malformed quoting throws InputError naming the file and line.
void forEachCsvRecord(const std::string &path,
                      const std::function<void(const CsvRecord &)> &onRecord);

}  // namespace sarvetku::tool

#endif
