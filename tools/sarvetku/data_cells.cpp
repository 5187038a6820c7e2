/*
 * Turns the text of single CSV cells into doubles and finds the column that a header name picks.
 * One strict parser sits under the header test, the cell readers and the decimal comma hint, so
 * they agree on what counts as a number. Faults are thrown as InputError with path and line, and
 * columns are counted from 1 in messages though indices start at 0. Nothing is kept between calls,
 * so several threads can read different records at once.
 */
#include "data_cells.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "input_error.h"
#include "message_text.h"

namespace sarvetku::tool {

NumberText readNumber(std::string_view text, double &value) {
    const char *begin = text.data();
    const char *end = begin + text.size();
    // std::from_chars takes a minus sign but no plus, so "+2.5" is parsed from the 2.
    if (begin != end && *begin == '+') {
        ++begin;
    }
    const auto [stop, error] = std::from_chars(begin, end, value);
    // The whole cell must be used up: "1.5x" stops at the x. Testing this before the range makes
    // "1e400x" not a number rather than out of range; a lone "+" leaves nothing to parse.
    if (stop != end || begin == end) {
        return NumberText::kNotANumber;
    }
    if (error == std::errc::result_out_of_range) {
        return NumberText::kOutOfRange;
    }
    return error == std::errc() ? NumberText::kNumber : NumberText::kNotANumber;
}

namespace {

// A cell such as "3,6" from a spreadsheet that writes decimal commas (its
// fields then separated by semicolons): say what is wrong with it.
std::string decimalCommaHint(std::string_view text) {
    std::string pointed(text);
    std::replace(pointed.begin(), pointed.end(), ',', '.');
    double ignored = 0.0;
    // "3,6" becomes "3.6" and earns the hint; "1,234,567" becomes "1.234.567", which is no number,
    // so it gets none.
    if (pointed == text || readNumber(pointed, ignored) != NumberText::kNumber) {
        return std::string();
    }
    return " (numbers need a decimal point, not a comma)";
}

// The names of a header line as a message lists them: the first few.
std::string headerNames(const CsvRecord &header) {
    constexpr std::size_t kShown = 12;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < std::min(header.cells.size(), kShown); ++i) {
        names.push_back(shownText(header.cells[i]));
    }
    // With 15 columns the list shows 12 names, then "and 3 more".
    if (header.cells.size() > kShown) {
        names.push_back(fmt::format("and {} more", header.cells.size() - kShown));
    }
    return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

bool isHeader(const CsvRecord &record) {
    double ignored = 0.0;
    for (const auto &cell : record.cells) {
        // Empty cells and "NA" do not count against a header, but "nan" and "inf" parse as
        // numbers, so either makes the record data.
        if (readNumber(cell, ignored) != NumberText::kNotANumber) {
            return false;
        }
    }
    return true;
}

double cellNumber(const std::string &path, const CsvRecord &record, std::size_t index) {
    // The index is not checked here; DataRows compares each record's cell count with the first
    // record's beforehand.
    const std::string_view text = record.cells[index];
    if (text.empty()) {
        throw InputError(fmt::format("{}:{}:{}: empty cell", path, record.line, index + 1));
    }
    double value = 0.0;
    switch (readNumber(text, value)) {
    case NumberText::kNotANumber:
        throw InputError(fmt::format("{}:{}:{}: {} is not a number{}", path, record.line,
                                     index + 1, quotedText(text), decimalCommaHint(text)));
    case NumberText::kOutOfRange:
        throw InputError(fmt::format("{}:{}:{}: {} is out of the range of a double", path,
                                     record.line, index + 1, quotedText(text)));
    case NumberText::kNumber:
        break;
    }
    // std::from_chars accepts "inf" and "nan" as numbers, so they get this far.
    if (!std::isfinite(value)) {
        throw InputError(fmt::format("{}:{}:{}: {} is not a finite number", path,
                                     record.line, index + 1, quotedText(text)));
    }
    return value;
}

bool isMissingCell(std::string_view text) {
    return text.empty() || text == "NA" || text == "NaN" || text == "nan";
}

double cellNumberOrMissing(const std::string &path, const CsvRecord &record, std::size_t index) {
    // The missing test comes first because cellNumber would throw on these texts.
    return isMissingCell(record.cells[index]) ? std::nan("") : cellNumber(path, record, index);
}

std::size_t namedColumn(const std::string &path, const CsvRecord &header, bool hasHeader,
                    const std::string &name, const char *option) {
    if (!hasHeader) {
        throw InputError(fmt::format("{}:{}: {} {} needs a header line naming the columns",
                                     path, header.line, option, shownText(name)));
    }
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < header.cells.size(); ++i) {
        if (header.cells[i] != name) {
            continue;
        }
        // The scan goes on after a match to catch a second one; duplicates of other names do no
        // harm.
        if (found) {
            throw InputError(fmt::format(
                "{}:{}: two columns named {} ({} and {}); {} cannot tell which is meant",
                path, header.line, quotedText(name), *found + 1, i + 1, option));
        }
        found = i;
    }
    if (found) {
        return *found;
    }
    throw InputError(fmt::format("{}:{}: no column named {} (the header has: {})", path,
                                 header.line, quotedText(name), headerNames(header)));
}

}  // namespace sarvetku::tool
