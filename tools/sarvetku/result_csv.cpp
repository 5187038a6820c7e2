/*
 * Turns smoothing results into CSV text, either appended to a caller's buffer or written to a
 * stream. The header and the rows spell out the column order separately, so a column added to one
 * must be added to the other at the same place. Rows are formatted for a range of steps, which
 * lets a long sequence be cut into blocks; writeResultCsv does this with one reused buffer. Text
 * cells pass through csvField, numbers through fmt.
 */
#include "result_csv.h"

#include <cmath>

#include <csv.h>
#include <fmt/compile.h>
#include <fmt/format.h>

#include "state_runs.h"

namespace sarvetku::tool {

CsvText exactCopy(const CsvText &text) {
    CsvText copy;
    copy.reserve(text.size());  // grown from its one inline byte to exactly this size
    copy.append(text.data(), text.data() + text.size());
    return copy;
}

// Quoted only when it holds a comma, a quote or a line break.
std::string csvField(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    // Room for the worst case, where every character is a quote that gets doubled, plus the two
    // enclosing quotes. For a"b that is 8 bytes; csv_write uses 6 and returns that count, to which
    // the string is then cut.
    std::string quoted(text.size() * 2 + 2, '\0');
    quoted.resize(csv_write(quoted.data(), quoted.size(), text.data(), text.size()));
    return quoted;
}

namespace {

void appendStateColumns(std::vector<std::string> &header, const char *prefix, int32_t K) {
    for (int32_t k = 0; k < K; ++k) {
        header.push_back(fmt::format("{}_{}", prefix, k));
    }
}

}  // namespace

void appendObservationCell(CsvText &out, const NamedColumn &column, std::size_t step) {
    const double value = column.values[step];
    // Tested before the label lookup, because converting NaN to an integer index is undefined.
    if (std::isnan(value)) {
        return;  // a missing value: an empty cell
    }
    if (column.labels != nullptr) {
        // The value is a code used directly as an index, so it must lie in 0 to labels->size() -
        // 1.
        out.append(csvField((*column.labels)[static_cast<std::size_t>(value)]));
        return;
    }
    fmt::format_to(fmt::appender(out), FMT_COMPILE("{}"), value);
}

std::vector<std::string> resultCsvHeader(int32_t K, const Series &series,
                                         const std::optional<std::string> &idName) {
    std::vector<std::string> header;
    if (idName) {
        header.push_back(*idName);
    }
    header.push_back("step");
    if (series.time) {
        header.push_back(series.time->name);
    }
    for (const NamedColumn &column : series.observations) {
        header.push_back(column.name);
    }
    // Grouped by quantity, not by state: K = 2 gives filtered_0, filtered_1, predicted_0,
    // predicted_1, smoothed_0, smoothed_1.
    appendStateColumns(header, "filtered", K);
    appendStateColumns(header, "predicted", K);
    appendStateColumns(header, "smoothed", K);
    header.push_back("state");
    return header;
}

std::string resultCsvHeaderLine(int32_t K, const Series &series,
                                const std::optional<std::string> &idName) {
    std::vector<std::string> header;
    for (const auto &name : resultCsvHeader(K, series, idName)) {
        header.push_back(csvField(name));
    }
    return fmt::format("{}\n", fmt::join(header, ","));
}

std::string resultCsvIdPrefix(const std::string &id) { return csvField(id) + ","; }

void appendResultRows(CsvText &out, const Smoothing &result, const Series &series,
                      const std::string &prefix, int32_t first, int32_t last) {
    // Writes at the end of out, so formatted numbers and the direct appends below interleave in
    // call order.
    const auto append = fmt::appender(out);
    for (int32_t t = first; t < last; ++t) {
        const auto step = static_cast<std::size_t>(t);
        out.append(prefix);
        fmt::format_to(append, FMT_COMPILE("{}"), t);
        if (series.time) {
            fmt::format_to(append, FMT_COMPILE(",{}"), series.time->values[step]);
        }
        for (const NamedColumn &column : series.observations) {
            out.push_back(',');
            appendObservationCell(out, column, step);
        }
        for (int32_t k = 0; k < result.K; ++k) {
            fmt::format_to(append, FMT_COMPILE(",{}"), result.at(result.filtered, t, k));
        }
        for (int32_t k = 0; k < result.K; ++k) {
            // Step 0 has no prediction, but its commas stay so that the row has as many fields as
            // the header.
            if (t == 0) {
                out.push_back(',');
            } else {
                fmt::format_to(append, FMT_COMPILE(",{}"), result.at(result.predicted, t, k));
            }
        }
        for (int32_t k = 0; k < result.K; ++k) {
            fmt::format_to(append, FMT_COMPILE(",{}"), result.at(result.smoothed, t, k));
        }
        fmt::format_to(append, FMT_COMPILE(",{}\n"), mostProbableState(result, t));
    }
}

bool writeResultCsv(std::FILE *stream, const Smoothing &result, const Series &series) {
    const std::string header = resultCsvHeaderLine(result.K, series, std::nullopt);
    if (std::fwrite(header.data(), 1, header.size(), stream) != header.size()) {
        return false;
    }
    // A block of rows at a time, so that a long series needs no text of its size.
    constexpr int32_t kBlock = 1024;
    CsvText rows;
    for (int32_t first = 0; first < result.n; first += kBlock) {
        rows.clear();
        // The last block may be short: n = 2500 gives steps 0 to 1023, 1024 to 2047 and 2048 to
        // 2499.
        const int32_t last = result.n - first > kBlock ? first + kBlock : result.n;
        appendResultRows(rows, result, series, std::string(), first, last);
        if (std::fwrite(rows.data(), 1, rows.size(), stream) != rows.size()) {
            return false;
        }
    }
    // The stream has accepted all bytes but may still buffer some, so a later error shows only
    // when it is flushed or closed.
    return true;
}

}  // namespace sarvetku::tool
