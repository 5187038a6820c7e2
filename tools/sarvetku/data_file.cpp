#include "data_file.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "csv_records.h"
#include "data_cells.h"
#include "input_error.h"
#include "message_text.h"
#include "parallel_for.h"

namespace sarvetku::tool {
namespace {

// Reads the data records of a file: checks that each has as many cells as
// the first record and hands it on to be read into a part of the data. A
// large file is read in runs of records on several threads, each into a
// part of its own; the parts are joined in file order, and the first fault
// in file order is the one reported, as if the file were read from top to
// bottom.
class DataRows {
public:
    DataRows(std::string path, const DataReading &reading)
        : path_(std::move(path)), reading_(reading) {}

    const std::string &path() const { return path_; }

    // With an id column, each data row joins the sequence its id names, and
    // a fault in the row names that sequence.
    void setIdColumn(std::size_t index, std::string name) {
        idIndex_ = index;
        spans_.emplace(path_, std::move(name));
    }

    // The sequences found so far (all of them once the rows are joined), or
    // null without an id column.
    const std::vector<SequenceSpan> *spans() const { return spans_ ? &spans_->spans() : nullptr; }

    std::optional<SequenceIds> sequences() {
        if (!spans_) {
            return std::nullopt;
        }
        return spans_->finish();
    }

    // first(record, header) runs once on the first record; row(record, part)
    // on every data record, on any thread. Then size(rows) runs once with
    // the number of data rows, and place(part, firstRow) puts each part where
    // its rows go, side by side. Returns the file line of every data row.
    template <typename Part, typename First, typename Row, typename Size, typename Place>
    std::vector<long> read(First first, Row row, Size size, Place place) {
        CsvFile file(path_, reading_.delimiter);
        const Head head = readHead(file);
        first(head.record, head.isHeader);
        std::vector<Run<Part>> runs = readRuns<Part>(file, head, row);
        const std::vector<std::size_t> firstRows = joinRuns(runs);
        const std::size_t rows = firstRows.back();
        size(rows);
        return placeRuns(runs, firstRows, place);
    }

    double number(const CsvRecord &record, std::size_t index) const {
        return cellNumber(path_, record, index);
    }

    std::size_t columnNamed(const CsvRecord &header, bool hasHeader, const std::string &name,
                            const char *option) const {
        return namedColumn(path_, header, hasHeader, name, option);
    }

private:
    struct Head {
        CsvRecord record;  // the first record
        bool isHeader;
    };

    // The first record, and whether it is a header line.
    Head readHead(const CsvFile &file) const {
        const std::optional<CsvRecord> first = file.firstRecord();
        if (!first) {
            throw InputError(fmt::format("{}: no data rows", path_));
        }
        return {*first, isHeader(*first)};
    }

    // Rows of one id that follow one another within a run of records.
    struct IdRows {
        std::string id;
        std::size_t rows = 0;
        long firstLine = 0;
        long lastLine = 0;
    };

    template <typename Part>
    struct Run {
        Part part;
        std::vector<long> lines;      // of the rows read without fault
        std::vector<IdRows> ids;
        std::exception_ptr error;     // the first fault of the run
        long errorLine = LONG_MAX;    // where it is
    };

    // Splits the file into runs of records and reads each into a run of its
    // own, side by side.
    template <typename Part, typename Row>
    std::vector<Run<Part>> readRuns(CsvFile &file, const Head &head, Row &row) const {
        const std::size_t count = file.split(reading_.threads, reading_.minimumRunBytes);
        std::vector<Run<Part>> runs(count);
        parallelFor(count, reading_.threads, [&](std::size_t i) {
            readRun(file, i, head.isHeader && i == 0, head.record, row, runs[i]);
        });
        return runs;
    }

    // Joins the runs in file order (the first fault in file order is thrown
    // here); returns the first data row of each run, and the number of data
    // rows last.
    template <typename Part>
    std::vector<std::size_t> joinRuns(const std::vector<Run<Part>> &runs) {
        std::vector<std::size_t> firstRows;
        std::size_t rows = 0;
        for (const Run<Part> &run : runs) {
            join(run, rows);
            firstRows.push_back(rows);
            rows += run.lines.size();
        }
        if (rows == 0) {
            throw InputError(fmt::format("{}: no data rows", path_));
        }
        firstRows.push_back(rows);
        return firstRows;
    }

    // Puts each run's rows and lines where they go, side by side, freeing
    // the runs; returns the file line of every data row.
    template <typename Part, typename Place>
    std::vector<long> placeRuns(std::vector<Run<Part>> &runs,
                                const std::vector<std::size_t> &firstRows, Place &place) const {
        std::vector<long> lines(firstRows.back());
        parallelFor(runs.size(), reading_.threads, [&](std::size_t i) {
            std::copy(runs[i].lines.begin(), runs[i].lines.end(),
                      lines.begin() + static_cast<std::ptrdiff_t>(firstRows[i]));
            place(runs[i].part, firstRows[i]);
            runs[i] = Run<Part>();
        });
        return lines;
    }

    template <typename Part, typename Row>
    void readRun(const CsvFile &file, std::size_t index, bool skipFirst, const CsvRecord &head,
                 Row &row, Run<Part> &run) const {
        long line = 0;
        long recordLine = 0;  // while a record is read; 0 between records
        try {
            file.forEachRecord(
                index,
                [&](const CsvRecord &record) {
                    if (skipFirst) {
                        skipFirst = false;
                        return;
                    }
                    recordLine = record.line;
                    readRow(record, head, row, run);
                    recordLine = 0;
                },
                line);
        } catch (...) {
            run.error = std::current_exception();
            run.errorLine = recordLine != 0 ? recordLine : line;
        }
    }

    template <typename Part, typename Row>
    void readRow(const CsvRecord &record, const CsvRecord &head, Row &row, Run<Part> &run) const {
        if (record.cells.size() != head.cells.size()) {
            throw InputError(fmt::format("{}:{}: {} cell{}, expected {} as on line {}{}", path_,
                                         record.line, record.cells.size(),
                                         record.cells.size() == 1 ? "" : "s", head.cells.size(),
                                         head.line, suffixOf(record)));
        }
        if (!idIndex_) {
            row(record, run.part);
            run.lines.push_back(record.line);
            return;
        }
        const std::string_view id = record.cells[*idIndex_];
        if (id.empty()) {
            throw InputError(fmt::format("{}:{}: empty sequence id in column {}", path_,
                                         record.line, quotedText(head.cells[*idIndex_])));
        }
        if (run.ids.empty() || run.ids.back().id != id) {
            run.ids.push_back({std::string(id), 0, record.line, record.line});
        }
        ++run.ids.back().rows;
        run.ids.back().lastLine = record.line;
        try {
            row(record, run.part);
        } catch (const InputError &error) {
            throw InputError(error.what() + suffixOf(record));
        }
        run.lines.push_back(record.line);
    }

    // Joins a run after `before` data rows, in the order a reading from top
    // to bottom meets its faults: the row limit, an id that comes back, then
    // the run's own first fault.
    template <typename Part>
    void join(const Run<Part> &run, std::size_t before) {
        long limitLine = LONG_MAX;
        const auto limit = static_cast<std::size_t>(reading_.maxSteps);
        if (before + run.lines.size() > limit) {
            limitLine = run.lines[limit - before];
        }
        if (spans_) {
            for (const IdRows &ids : run.ids) {
                if (ids.firstLine > run.errorLine || ids.firstLine >= limitLine) {
                    break;
                }
                spans_->add(ids.id, ids.rows, ids.firstLine, ids.lastLine);
            }
        }
        if (limitLine <= run.errorLine && limitLine != LONG_MAX) {
            throw InputError(fmt::format(
                "{}:{}: more than {} data rows; n must fit a 32-bit signed size", path_,
                limitLine, reading_.maxSteps));
        }
        if (run.error) {
            std::rethrow_exception(run.error);
        }
    }

    std::string suffixOf(const CsvRecord &record) const {
        return idIndex_ && *idIndex_ < record.cells.size()
                   ? sequenceSuffix(record.cells[*idIndex_])
                   : std::string();
    }

    std::string path_;
    DataReading reading_;
    std::optional<std::size_t> idIndex_;
    std::optional<SequenceSpanBuilder> spans_;
};

// The rows of each sequence, as first row and count, in file order: the
// spans, or one block of every row without them.
std::vector<std::pair<std::size_t, std::size_t>> rowBlocks(const std::vector<SequenceSpan> *spans,
                                                           std::size_t rows) {
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    if (!spans) {
        blocks.emplace_back(0, rows);
        return blocks;
    }
    for (const SequenceSpan &span : *spans) blocks.emplace_back(span.firstRow, span.rows);
    return blocks;
}

// Puts rows first to first + count - 1 (K weights each, row after row in
// `part`) into their sequences' column-major blocks of `weights`.
void placeColumnMajor(const std::vector<double> &part, std::size_t first, std::size_t K,
                      const std::vector<std::pair<std::size_t, std::size_t>> &blocks,
                      std::vector<double> &weights) {
    const std::size_t count = part.size() / K;
    // The block of row `first`: the last that starts at or before it.
    auto block = std::upper_bound(blocks.begin(), blocks.end(), first,
                                  [](std::size_t row, const auto &b) { return row < b.first; });
    --block;
    const double *in = part.data();
    for (std::size_t row = first; row < first + count; ++block) {
        const auto [start, rows] = *block;
        const std::size_t end = std::min(start + rows, first + count);
        double *out = weights.data() + start * K;
        for (; row < end; ++row, in += K) {
            for (std::size_t k = 0; k < K; ++k) out[row - start + k * rows] = in[k];
        }
    }
}

}  // namespace

WeightData readWeightFile(const std::string &path, int32_t K, const DataReading &reading) {
    const std::optional<std::string> &idColumn = reading.idColumn;
    DataRows rows(path, reading);
    WeightData data;
    std::vector<std::size_t> weightIndices;
    std::vector<std::pair<std::size_t, std::size_t>> blocks;  // of each sequence's rows
    data.lines = rows.read<std::vector<double>>(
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
        [&](const CsvRecord &record, std::vector<double> &weights) {
            for (const std::size_t i : weightIndices) {
                const double weight = rows.number(record, i);
                if (weight < 0.0) {
                    throw InputError(fmt::format("{}:{}:{}: negative emission weight {}", path,
                                                 record.line, i + 1, shownText(record.cells[i])));
                }
                weights.push_back(weight);
            }
        },
        [&](std::size_t count) {
            data.weights.resize(count * static_cast<std::size_t>(K));
            blocks = rowBlocks(rows.spans(), count);
        },
        [&](const std::vector<double> &weights, std::size_t firstRow) {
            placeColumnMajor(weights, firstRow, static_cast<std::size_t>(K), blocks, data.weights);
        });
    data.n = static_cast<int32_t>(data.lines.size());
    data.sequences = rows.sequences();
    return data;
}

namespace {

// Labels in their natural order: by value when every label is a number,
// else as text.
std::vector<std::string> orderedLabels(std::vector<std::string> labels) {
    double a = 0.0, b = 0.0;
    const bool numeric = std::all_of(labels.begin(), labels.end(), [&](const std::string &label) {
        return readNumber(label, a) == NumberText::kNumber;
    });
    std::sort(labels.begin(), labels.end(), [&](const std::string &x, const std::string &y) {
        if (numeric) {
            readNumber(x, a);
            readNumber(y, b);
            if (a != b) return a < b;
        }
        return x < y;
    });
    return labels;
}

// Categorical cells, coded by first appearance while the file is read and
// recoded once every label is known.
class SymbolCodes {
public:
    double code(std::string_view cell) {
        auto where = seen_.find(cell);
        if (where == seen_.end()) {
            where = seen_.emplace(std::string(cell), labels_.size()).first;
            labels_.emplace_back(cell);
        }
        return static_cast<double>(where->second);
    }

    // The labels of codes 0..M-1: known ones, or those seen in sorted order.
    std::vector<std::string> recode(const std::string &path, const std::vector<std::string> &known,
                                    std::vector<double> &values) const {
        std::vector<std::string> labels = known.empty() ? orderedLabels(labels_) : known;
        std::map<std::string, double> codes;
        for (std::size_t i = 0; i < labels.size(); ++i) codes[labels[i]] = static_cast<double>(i);
        std::vector<double> recoded(labels_.size());
        for (std::size_t i = 0; i < labels_.size(); ++i) {
            const auto found = codes.find(labels_[i]);
            if (found == codes.end()) {
                throw InputError(fmt::format("{}: symbol {} is not one of the model's ({})", path,
                                             quotedText(labels_[i]), shownText(fmt::format(
                                                 "{}", fmt::join(labels, ", ")))));
            }
            recoded[i] = found->second;
        }
        for (double &value : values) {
            if (!std::isnan(value)) value = recoded[static_cast<std::size_t>(value)];
        }
        return labels;
    }

private:
    std::map<std::string, std::size_t, std::less<>> seen_;
    std::vector<std::string> labels_;
};

// The columns of observations in the first record: those named, or the
// only one, or every one but the id and time columns.
std::vector<std::size_t> observationColumns(const std::string &path, const DataRows &rows,
                                            const CsvRecord &first, bool header,
                                            const ObservationReading &observations,
                                            const std::vector<std::size_t> &taken) {
    std::vector<std::size_t> indices;
    for (const std::string &name : observations.columns) {
        indices.push_back(rows.columnNamed(first, header, name, "--column"));
    }
    if (!indices.empty()) return indices;
    for (std::size_t i = 0; i < first.cells.size(); ++i) {
        if (std::find(taken.begin(), taken.end(), i) == taken.end()) indices.push_back(i);
    }
    if (indices.size() != 1 && !observations.everyColumn) {
        throw InputError(fmt::format(
            "{}:{}: {} columns; name the column of observations with --column", path, first.line,
            first.cells.size()));
    }
    return indices;
}

}  // namespace

ObservationData readObservationFile(const std::string &path,
                                    const ObservationReading &observations,
                                    const DataReading &given) {
    DataReading reading = given;
    if (observations.symbols) reading.threads = 1;  // codes by first appearance
    const std::optional<std::string> &idColumn = reading.idColumn;
    const std::optional<std::string> &timeColumn = observations.timeColumn;
    DataRows rows(path, reading);
    ObservationData data;
    data.timeName = timeColumn;
    std::vector<std::size_t> valueIndices;
    std::size_t timeIndex = 0;
    SymbolCodes symbols;
    struct Part {
        std::vector<double> values;  // row after row
        std::vector<double> time;
    };
    data.lines = rows.read<Part>(
        [&](const CsvRecord &first, bool header) {
            std::vector<std::size_t> taken;
            if (timeColumn) {
                timeIndex = rows.columnNamed(first, header, *timeColumn, "--time-column");
                taken.push_back(timeIndex);
            }
            if (idColumn) {
                const std::size_t idIndex = rows.columnNamed(first, header, *idColumn, "--id-column");
                rows.setIdColumn(idIndex, *idColumn);
                taken.push_back(idIndex);
            }
            valueIndices = observationColumns(path, rows, first, header, observations, taken);
            for (const std::size_t i : valueIndices) {
                data.names.push_back(header ? std::string(first.cells[i])
                                            : valueIndices.size() == 1
                                                  ? std::string("observation")
                                                  : fmt::format("x{}", i + 1));
                data.columnNumbers.push_back(static_cast<int>(i) + 1);
            }
        },
        [&](const CsvRecord &record, Part &part) {
            for (const std::size_t i : valueIndices) {
                double value = 0.0;
                if (observations.missing && isMissingCell(record.cells[i])) {
                    value = std::nan("");
                } else if (observations.symbols) {
                    value = symbols.code(record.cells[i]);
                } else {
                    value = rows.number(record, i);
                }
                part.values.push_back(value);
            }
            if (timeColumn) {
                part.time.push_back(rows.number(record, timeIndex));
            }
        },
        [&](std::size_t rows) {
            data.rows.resize(rows * valueIndices.size());
            data.time.resize(timeColumn ? rows : 0);
        },
        [&](const Part &part, std::size_t firstRow) {
            std::copy(part.values.begin(), part.values.end(),
                      data.rows.begin() + static_cast<std::ptrdiff_t>(firstRow * valueIndices.size()));
            std::copy(part.time.begin(), part.time.end(),
                      data.time.begin() + static_cast<std::ptrdiff_t>(firstRow));
        });
    data.n = static_cast<int32_t>(data.lines.size());
    data.sequences = rows.sequences();
    if (observations.symbols) {
        data.symbols = symbols.recode(path, observations.knownSymbols, data.rows);
    }
    return data;
}

}  // namespace sarvetku::tool
