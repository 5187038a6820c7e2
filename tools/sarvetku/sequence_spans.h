// The sequences of a data file with a sequence-id column: the rows that
// share an id form one sequence, and those rows must follow one another.
#ifndef SARVETKU_TOOL_SEQUENCE_SPANS_H
#define SARVETKU_TOOL_SEQUENCE_SPANS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sarvetku::tool {

struct SequenceSpan {
    std::string id;
    std::size_t firstRow = 0;  // index of its first data row in the file
    std::size_t rows = 0;
    long firstLine = 0;        // file lines of its first and last rows
    long lastLine = 0;
};

struct SequenceIds {
    std::string name;                 // header name of the id column
    std::vector<SequenceSpan> spans;  // in file order
};

// Builds the spans from runs of rows with one id, in file order. An id that
// comes back after another id's rows throws InputError naming the file, the
// line and the id: merging the pieces silently would reorder the output.
class SequenceSpanBuilder {
public:
    SequenceSpanBuilder(std::string path, std::string name);

    // The next `rows` data rows, on lines firstLine to lastLine, have id.
    void add(const std::string &id, std::size_t rows, long firstLine, long lastLine);

    const std::vector<SequenceSpan> &spans() const { return ids_.spans; }
    SequenceIds finish() { return std::move(ids_); }

private:
    std::string path_;
    SequenceIds ids_;
    std::size_t rows_ = 0;
    std::unordered_map<std::string, std::size_t> seen_;  // id -> index in spans
};

// How an error in a sequence names it: ` (sequence "id")`.
std::string sequenceSuffix(std::string_view id);

}  // namespace sarvetku::tool

#endif
