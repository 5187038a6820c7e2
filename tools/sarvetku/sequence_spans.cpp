/*
 * Folds successive runs of rows into one span per id, with a map of the ids seen so far to reject
 * one that returns after another. add must be called in file order, because row indexes come from
 * a running total.
 */
#include "sequence_spans.h"

#include <fmt/format.h>

#include "input_error.h"
#include "message_text.h"

namespace sarvetku::tool {

SequenceSpanBuilder::SequenceSpanBuilder(std::string path, std::string name)
    : path_(std::move(path)) {
    ids_.name = std::move(name);
}

void SequenceSpanBuilder::add(const std::string &id, std::size_t rows, long firstLine,
                              long lastLine) {
    if (ids_.spans.empty() || ids_.spans.back().id != id) {
        const auto [where, inserted] = seen_.emplace(id, ids_.spans.size());
        if (!inserted) {
            const SequenceSpan &earlier = ids_.spans[where->second];
            throw InputError(fmt::format(
                "{}:{}: sequence {} comes back after other sequences (its rows are on lines "
                "{}-{}); the rows of one sequence must follow one another",
                path_, firstLine, quotedText(id), earlier.firstLine, earlier.lastLine));
        }
        // rows starts at 0 because the code below adds the run for new and continued spans alike.
        // Runs of 3 and 2 rows for one id, then 4 for another, give firstRow 0 with 5 rows and
        // firstRow 5 with 4.
        ids_.spans.push_back({id, rows_, 0, firstLine, lastLine});
    }
    SequenceSpan &span = ids_.spans.back();
    span.rows += rows;
    span.lastLine = lastLine;
    rows_ += rows;
}

std::string sequenceSuffix(std::string_view id) {
    return fmt::format(" (sequence {})", quotedText(id));
}

}  // namespace sarvetku::tool
