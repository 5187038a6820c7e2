// Reads a CSV file record by record with libcsv (RFC 4180 quoting), telling
// the caller the line each record starts on (lines end at LF, CR LF or a
// CR alone). Empty lines are skipped. A
// large file is split into runs of whole records that separate parsers read
// side by side.
#ifndef SARVETKU_TOOL_CSV_RECORDS_H
#define SARVETKU_TOOL_CSV_RECORDS_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sarvetku::tool {

// One record. Its cells are views: of the file's text for a line without
// quotes (no cell is copied), else of the record's own copy of the fields
// libcsv unquoted. They stay valid while the CsvFile does and the record is
// not reused; a copy of the record views its own copy of those fields.
struct CsvRecord {
    CsvRecord() = default;
    CsvRecord(const CsvRecord &other) { *this = other; }
    CsvRecord &operator=(const CsvRecord &other);
    CsvRecord(CsvRecord &&) = default;  // a moved vector keeps its buffer
    CsvRecord &operator=(CsvRecord &&) = default;

    long line = 0;                        // line of the file (from 1) the record starts on
    std::vector<std::string_view> cells;  // unquoted, surrounding spaces removed
    std::vector<char> unquoted;           // the fields libcsv unquoted, one after another
};

// The text of a CSV file, read in whole (see input_file.h), without a
// leading UTF-8 byte-order mark; fields are separated by `delimiter`.
class CsvFile {
public:
    // A missing or unreadable file throws InputError naming it.
    CsvFile(std::string path, char delimiter);
    CsvFile(const CsvFile &) = delete;
    CsvFile &operator=(const CsvFile &) = delete;

    // The first record, if the file has one.
    std::optional<CsvRecord> firstRecord() const;

    // Splits the text into at most `count` runs of whole records, none
    // shorter than minimumBytes (the last excepted); returns how many.
    // A run ends only at a line break outside quotes.
    std::size_t split(std::size_t count, std::size_t minimumBytes);

    // Calls onRecord for each record of run `part`, in file order.
    // Malformed quoting throws InputError naming the file and line; line
    // tells the line being read when anything is thrown.
    void forEachRecord(std::size_t part, const std::function<void(const CsvRecord &)> &onRecord,
                       long &line) const;

private:
    struct Part {
        std::string_view text;
        long firstLine = 1;
    };

    std::string path_;
    char delimiter_;
    std::string text_;
    std::string_view view_;  // text_ without its byte-order mark
    std::vector<Part> parts_;
};

}  // namespace sarvetku::tool

#endif
