/*
 * Reads a CSV file into an ObservationTable in one pass. The first record decides whether there is
 * a header and which cells are observations, time labels or sequence ids; each data record then
 * adds one row to values, lines and, if asked for, time and the sequence spans. Symbols get
 * provisional codes during the pass and final ones after it, since their order depends on all the
 * labels. Faults throw InputError, so a caller never gets a partly read table.
 */
#include "observation_table.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "csv_records.h"
#include "input_error.h"

namespace sarvetku::tool {
namespace {

bool readNumber(const std::string &text, double &value) {
    // from_chars takes no leading plus sign, so it is skipped here. The whole cell must be used
    // up: "12abc" stops early and fails, and "1e999" fails as out of range. "inf" does parse,
    // which is why number() checks for finite values afterwards.
    const char *begin = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(begin, end, value);
    return error == std::errc() && stop == end && begin != end;
}

// A single numeric cell makes the first record data: "time,obs" is a header, "1,obs" is not. A
// first record of text alone counts as a header in a file of symbols too.
bool looksLikeHeader(const CsvRecord &record) {
    double ignored = 0.0;
    return std::none_of(record.cells.begin(), record.cells.end(),
                        [&](const std::string &cell) { return readNumber(cell, ignored); });
}

// Columns can be named only if there is a header. If a name occurs twice in it, the first one is
// used.
std::size_t indexOf(const std::string &path, const CsvRecord &head, bool header,
                    const std::string &name, const char *option) {
    if (!header) {
        throw InputError(fmt::format("{}:{}: {} {} needs a header line naming the columns", path,
                                     head.line, option, name));
    }
    const auto found = std::find(head.cells.begin(), head.cells.end(), name);
    if (found == head.cells.end()) {
        throw InputError(fmt::format("{}:{}: no column named \"{}\" (the header has: {})", path,
                                     head.line, name, fmt::join(head.cells, ", ")));
    }
    return static_cast<std::size_t>(found - head.cells.begin());
}

// Labels in their natural order: by value when every label is a number,
// else as text.
std::vector<std::string> orderedLabels(std::vector<std::string> labels) {
    double a = 0.0, b = 0.0;
    // One label that is not a number switches the whole set to text order. As numbers "10", "9",
    // "2" sort to 2, 9, 10; as text they would give 10, 2, 9.
    const bool numeric = std::all_of(labels.begin(), labels.end(),
                                     [&](const std::string &label) { return readNumber(label, a); });
    std::sort(labels.begin(), labels.end(), [&](const std::string &x, const std::string &y) {
        if (numeric) {
            readNumber(x, a);
            readNumber(y, b);
            if (a != b) return a < b;
        }
        // Labels of equal value, such as "1" and "1.0", are still distinct symbols; comparing
        // their text gives them a fixed order.
        return x < y;
    });
    return labels;
}

// Serves one read: read() moves the table out at the end. It keeps a reference to the
// TableReading, which must outlive it.
class TableReader {
public:
    TableReader(const std::string &path, const TableReading &reading)
        : path_(path), reading_(reading) {
        table_.path = path;
    }

    ObservationTable read() {
        CsvFile file(path_, ',');
        const std::optional<CsvRecord> head = file.firstRecord();
        if (!head) throw InputError(fmt::format("{}: no data rows", path_));
        header_ = looksLikeHeader(*head);
        locateColumns(*head);
        file.split(1, 0);
        long line = 0;
        // The pass below starts again at the first record, so that record is dropped if it is the
        // header and read as data if not.
        bool first = header_;
        file.forEachRecord(
            0,
            [&](const CsvRecord &record) {
                if (first) {
                    first = false;
                    return;
                }
                readRecord(record, *head);
            },
            line);
        if (table_.rows() == 0) throw InputError(fmt::format("{}: no data rows", path_));
        // Both steps need every row: the spans are closed after the last record, and symbols can
        // be ordered only once all labels are known.
        if (spans_) table_.sequences = spans_->finish();
        if (reading_.symbols) codeSymbols();
        return std::move(table_);
    }

private:
    void locateColumns(const CsvRecord &head) {
        // With no column named, exactly one may remain beside time and id. With both of those
        // given, the header must have 3 cells.
        if (reading_.columns.empty() && !reading_.everyColumn) {
            const std::size_t others = (reading_.timeColumn ? 1 : 0) + (reading_.idColumn ? 1 : 0);
            if (head.cells.size() != 1 + others) {
                throw InputError(fmt::format(
                    "{}:{}: {} columns; name the column(s) of observations with --column", path_,
                    head.line, head.cells.size()));
            }
        }
        std::vector<std::size_t> taken;
        if (reading_.timeColumn) {
            timeIndex_ = indexOf(path_, head, header_, *reading_.timeColumn, "--time-column");
            table_.time = OwnedColumn{*reading_.timeColumn, {}};
            taken.push_back(*timeIndex_);
        }
        if (reading_.idColumn) {
            idIndex_ = indexOf(path_, head, header_, *reading_.idColumn, "--id-column");
            spans_.emplace(path_, *reading_.idColumn);
            taken.push_back(*idIndex_);
        }
        // Takes every column not used for time or id, in file order. Without a header the names
        // are made from the position, "column1", "column2", except that a lone column is called
        // "observation".
        if (reading_.columns.empty()) {
            for (std::size_t i = 0; i < head.cells.size(); ++i) {
                if (std::find(taken.begin(), taken.end(), i) == taken.end()) {
                    valueIndices_.push_back(i);
                    table_.columns.push_back(header_ ? head.cells[i]
                                                     : fmt::format("column{}", i + 1));
                }
            }
            if (valueIndices_.size() == 1 && !header_) table_.columns[0] = "observation";
            return;
        }
        // Named columns keep the order of the request, which may differ from the order in the
        // file.
        for (const std::string &name : reading_.columns) {
            valueIndices_.push_back(indexOf(path_, head, header_, name, "--column"));
            table_.columns.push_back(name);
        }
    }

    void readRecord(const CsvRecord &record, const CsvRecord &head) {
        // Equal width with the first record is what makes all the stored column indices valid for
        // this one.
        if (record.cells.size() != head.cells.size()) {
            throw InputError(fmt::format("{}:{}: {} cells, expected {} as on line {}", path_,
                                         record.line, record.cells.size(), head.cells.size(),
                                         head.line));
        }
        for (std::size_t index : valueIndices_) {
            const std::string &cell = record.cells[index];
            table_.values.push_back(reading_.symbols ? symbol(cell) : number(cell, record.line, index));
        }
        if (timeIndex_) {
            table_.time->values.push_back(number(record.cells[*timeIndex_], record.line, *timeIndex_));
        }
        if (idIndex_) {
            const std::string &id = record.cells[*idIndex_];
            if (id.empty()) {
                throw InputError(fmt::format("{}:{}: empty sequence id in column \"{}\"", path_,
                                             record.line, *reading_.idColumn));
            }
            spans_->add(id, 1, record.line, record.line);
        }
        // rows() is the size of lines, so exactly one entry is added per record, in step with its
        // values.
        table_.lines.push_back(record.line);
    }

    double number(const std::string &cell, long line, std::size_t index) const {
        if (isMissingCell(cell)) return NAN;
        double value = 0.0;
        if (!readNumber(cell, value)) {
            throw InputError(fmt::format("{}:{}:{}: \"{}\" is not a number (nor a missing value: "
                                         "empty, NA or NaN)",
                                         path_, line, index + 1, cell));
        }
        // Catches texts that parse but are no usable value, such as "inf".
        if (!std::isfinite(value)) {
            throw InputError(
                fmt::format("{}:{}:{}: \"{}\" is not a finite number", path_, line, index + 1, cell));
        }
        return value;
    }

    // Symbols are numbered in order of first appearance while reading, and
    // recoded once the labels are known.
    double symbol(const std::string &cell) {
        if (isMissingCell(cell)) return NAN;
        // seen_.size() is taken before the insertion, so a new label's code equals its index in
        // labels_, and a known label keeps its code. The cells b, a, b give 0, 1, 0.
        const auto [where, inserted] = seen_.emplace(cell, seen_.size());
        if (inserted) labels_.push_back(cell);
        return static_cast<double>(where->second);
    }

    // Maps provisional codes to final ones. For the cells b, a, b, labels_ is {b, a} and the
    // ordered labels are {a, b}, so recode is {1, 0} and the values 0, 1, 0 become 1, 0, 1. Known
    // symbols are not sorted: their given order fixes the codes. Labels match by exact text, and
    // missing values stay NaN.
    void codeSymbols() {
        std::vector<std::string> labels =
            reading_.knownSymbols.empty() ? orderedLabels(labels_) : reading_.knownSymbols;
        std::map<std::string, double> code;
        for (std::size_t i = 0; i < labels.size(); ++i) code[labels[i]] = static_cast<double>(i);
        std::vector<double> recode(labels_.size());
        for (std::size_t i = 0; i < labels_.size(); ++i) {
            const auto found = code.find(labels_[i]);
            if (found == code.end()) {
                throw InputError(fmt::format("{}: symbol \"{}\" is not one of the model's ({})",
                                             path_, labels_[i], fmt::join(labels, ", ")));
            }
            recode[i] = found->second;
        }
        for (double &value : table_.values) {
            if (!std::isnan(value)) value = recode[static_cast<std::size_t>(value)];
        }
        table_.symbols = std::move(labels);
    }

    std::string path_;
    const TableReading &reading_;
    ObservationTable table_;
    bool header_ = false;
    std::vector<std::size_t> valueIndices_;
    std::optional<std::size_t> timeIndex_, idIndex_;
    std::optional<SequenceSpanBuilder> spans_;
    std::map<std::string, std::size_t> seen_;
    std::vector<std::string> labels_;
};

}  // namespace

// The match is exact, so "NA" can never be a symbol, while a cell with a space around it is not
// missing.
bool isMissingCell(const std::string &text) {
    return text.empty() || text == "NA" || text == "NaN" || text == "nan";
}

std::vector<int32_t> ObservationTable::lengths() const {
    const auto tooLong = [&](std::size_t rows) {
        if (rows > static_cast<std::size_t>(INT32_MAX)) {
            throw InputError(fmt::format("{}: a sequence of {} rows; at most {} fit a 32-bit size",
                                         path, rows, INT32_MAX));
        }
    };
    if (!sequences) {
        tooLong(rows());
        return {static_cast<int32_t>(rows())};
    }
    // All lengths are checked before the first one is narrowed to 32 bits.
    for (const SequenceSpan &span : sequences->spans) tooLong(span.rows);
    std::vector<int32_t> result;
    for (const SequenceSpan &span : sequences->spans) result.push_back(static_cast<int32_t>(span.rows));
    return result;
}

ObservationTable readObservationTable(const std::string &path, const TableReading &reading) {
    return TableReader(path, reading).read();
}

}  // namespace sarvetku::tool
