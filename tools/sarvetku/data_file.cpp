#include "data_file.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "csv_records.h"
#include "input_error.h"

namespace sarvetku::tool {
namespace {

bool parsesAsNumber(const std::string &text, double &value) {
    const char *begin = text.data();
    const char *end = begin + text.size();
    if (begin != end && *begin == '+') {
        ++begin;
    }
    const auto [stop, error] = std::from_chars(begin, end, value);
    return error == std::errc() && stop == end && begin != end;
}

// Header line: the first record when none of its cells reads as a number.
bool isHeader(const CsvRecord &record) {
    double ignored = 0.0;
    for (const auto &cell : record.cells) {
        if (parsesAsNumber(cell, ignored)) {
            return false;
        }
    }
    return true;
}

// Reads the data records of a file: checks that each has as many cells as
// the first record, and hands it on with its index among the data rows.
class DataRows {
public:
    DataRows(std::string path, long maxSteps) : path_(std::move(path)), maxSteps_(maxSteps) {}

    const std::string &path() const { return path_; }

    // With an id column, each data row joins the sequence its id names, and
    // a fault in the row names that sequence.
    void setIdColumn(std::size_t index, std::string name) {
        idIndex_ = index;
        spans_.emplace(path_, std::move(name));
    }

    std::optional<SequenceIds> sequences() {
        if (!spans_) {
            return std::nullopt;
        }
        return spans_->finish();
    }

    // first(header or null) runs once on the first record, row on every data record.
    template <typename First, typename Row>
    void read(First first, Row row) {
        long steps = 0;
        std::size_t width = 0;
        long firstLine = 0;
        bool seenFirst = false;
        forEachCsvRecord(path_, [&](const CsvRecord &record) {
            if (!seenFirst) {
                seenFirst = true;
                width = record.cells.size();
                firstLine = record.line;
                const bool header = isHeader(record);
                first(record, header);
                if (header) {
                    return;
                }
            } else if (record.cells.size() != width) {
                throw InputError(fmt::format("{}:{}: {} cell{}, expected {} as on line {}{}", path_,
                                             record.line, record.cells.size(),
                                             record.cells.size() == 1 ? "" : "s", width,
                                             firstLine, suffixOf(record)));
            }
            if (steps == maxSteps_) {
                throw InputError(fmt::format(
                    "{}:{}: more than {} data rows; n must fit a 32-bit signed size", path_,
                    record.line, maxSteps_));
            }
            ++steps;
            if (!spans_) {
                row(record);
                return;
            }
            spans_->add(record.cells[*idIndex_], record.line);
            try {
                row(record);
            } catch (const InputError &error) {
                throw InputError(error.what() + suffixOf(record));
            }
        });
        if (steps == 0) {
            throw InputError(fmt::format("{}: no data rows", path_));
        }
    }

    double number(const CsvRecord &record, std::size_t index) const {
        const std::string &text = record.cells[index];
        if (text.empty()) {
            throw InputError(fmt::format("{}:{}:{}: empty cell", path_, record.line, index + 1));
        }
        double value = 0.0;
        if (!parsesAsNumber(text, value)) {
            throw InputError(fmt::format("{}:{}:{}: \"{}\" is not a number", path_, record.line,
                                         index + 1, text));
        }
        if (!std::isfinite(value)) {
            throw InputError(fmt::format("{}:{}:{}: \"{}\" is not a finite number", path_,
                                         record.line, index + 1, text));
        }
        return value;
    }

    std::size_t columnNamed(const CsvRecord &header, bool hasHeader, const std::string &name,
                            const char *option) const {
        if (!hasHeader) {
            throw InputError(fmt::format("{}:{}: {} {} needs a header line naming the columns",
                                         path_, header.line, option, name));
        }
        for (std::size_t i = 0; i < header.cells.size(); ++i) {
            if (header.cells[i] == name) {
                return i;
            }
        }
        throw InputError(fmt::format("{}:{}: no column named \"{}\" (the header has: {})", path_,
                                     header.line, name, fmt::join(header.cells, ", ")));
    }

private:
    std::string suffixOf(const CsvRecord &record) const {
        return idIndex_ && *idIndex_ < record.cells.size()
                   ? sequenceSuffix(record.cells[*idIndex_])
                   : std::string();
    }

    std::string path_;
    long maxSteps_;
    std::optional<std::size_t> idIndex_;
    std::optional<SequenceSpanBuilder> spans_;
};

}  // namespace

WeightData readWeightFile(const std::string &path, int32_t K,
                          const std::optional<std::string> &idColumn, long maxSteps) {
    DataRows rows(path, maxSteps);
    WeightData data;
    std::vector<std::size_t> weightIndices;
    rows.read(
        [&](const CsvRecord &first, bool header) {
            std::optional<std::size_t> idIndex;
            if (idColumn) {
                idIndex = rows.columnNamed(first, header, *idColumn, "--id-column");
                rows.setIdColumn(*idIndex, *idColumn);
            }
            const std::size_t columns = first.cells.size() - (idIndex ? 1 : 0);
            if (columns != static_cast<std::size_t>(K)) {
                throw InputError(fmt::format(
                    "{}:{}: {} columns of emission weights{}, but the model has K = {} states",
                    path, first.line, columns, idIndex ? " besides the id column" : "", K));
            }
            for (std::size_t i = 0; i < first.cells.size(); ++i) {
                if (i != idIndex) {
                    weightIndices.push_back(i);
                }
            }
        },
        [&](const CsvRecord &record) {
            for (const std::size_t i : weightIndices) {
                const double weight = rows.number(record, i);
                if (weight < 0.0) {
                    throw InputError(fmt::format("{}:{}:{}: negative emission weight {}", path,
                                                 record.line, i + 1, record.cells[i]));
                }
                data.weights.push_back(weight);
            }
            data.lines.push_back(record.line);
        });
    data.n = static_cast<int32_t>(data.lines.size());
    data.sequences = rows.sequences();
    return data;
}

ObservationData readObservationFile(const std::string &path,
                                    const std::optional<std::string> &column,
                                    const std::optional<std::string> &timeColumn,
                                    const std::optional<std::string> &idColumn,
                                    long maxSteps) {
    DataRows rows(path, maxSteps);
    ObservationData data;
    data.timeName = timeColumn;
    std::size_t valueIndex = 0;
    std::size_t timeIndex = 0;
    rows.read(
        [&](const CsvRecord &first, bool header) {
            if (column) {
                valueIndex = rows.columnNamed(first, header, *column, "--column");
            } else if (first.cells.size() != 1) {
                throw InputError(fmt::format(
                    "{}:{}: {} columns; name the column of observations with --column", path,
                    first.line, first.cells.size()));
            }
            if (timeColumn) {
                timeIndex = rows.columnNamed(first, header, *timeColumn, "--time-column");
            }
            if (idColumn) {
                rows.setIdColumn(rows.columnNamed(first, header, *idColumn, "--id-column"),
                                 *idColumn);
            }
            data.name = header ? first.cells[valueIndex] : "observation";
            data.column = static_cast<int>(valueIndex) + 1;
        },
        [&](const CsvRecord &record) {
            data.values.push_back(rows.number(record, valueIndex));
            if (timeColumn) {
                data.time.push_back(rows.number(record, timeIndex));
            }
            data.lines.push_back(record.line);
        });
    data.n = static_cast<int32_t>(data.lines.size());
    data.sequences = rows.sequences();
    return data;
}

}  // namespace sarvetku::tool
