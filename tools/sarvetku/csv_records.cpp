#include "csv_records.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include <csv.h>
#include <fmt/format.h>

#include "input_error.h"

namespace sarvetku::tool {
namespace {

struct ParseState {
    const std::function<void(const CsvRecord &)> *onRecord;
    long currentLine = 0;
    CsvRecord record;
    std::size_t fields = 0;  // fields of the current record so far
    bool recordStarted = false;
};

void onField(void *text, std::size_t length, void *data) {
    auto *state = static_cast<ParseState *>(data);
    if (!state->recordStarted) {
        state->record.line = state->currentLine;
        state->recordStarted = true;
    }
    // The cells of the last record are reused, so that a file of records
    // of one width allocates no strings after its first record.
    auto &cells = state->record.cells;
    if (state->fields < cells.size()) {
        cells[state->fields].assign(static_cast<const char *>(text), length);
    } else {
        cells.emplace_back(static_cast<const char *>(text), length);
    }
    ++state->fields;
}

void onRecordEnd(int, void *data) {
    auto *state = static_cast<ParseState *>(data);
    state->record.cells.resize(state->fields);
    (*state->onRecord)(state->record);
    state->fields = 0;
    state->recordStarted = false;
}

struct ParserDeleter {
    void operator()(csv_parser *parser) const {
        csv_free(parser);
        delete parser;
    }
};

}  // namespace

void forEachCsvRecord(const std::string &path,
                      const std::function<void(const CsvRecord &)> &onRecord) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        throw InputError(fmt::format("{}: cannot open: {}", path, std::strerror(errno)));
    }
    std::unique_ptr<csv_parser, ParserDeleter> parser(new csv_parser);
    if (csv_init(parser.get(), CSV_STRICT | CSV_STRICT_FINI) != 0) {
        throw InputError(fmt::format("{}: cannot start the CSV reader", path));
    }
    ParseState state;
    state.onRecord = &onRecord;
    // One line at a time, so that every record and every fault is known by
    // the line it is on.
    std::string line;
    while (std::getline(stream, line)) {
        ++state.currentLine;
        if (!stream.eof()) {
            line.push_back('\n');
        }
        if (csv_parse(parser.get(), line.data(), line.size(), onField, onRecordEnd, &state) !=
            line.size()) {
            throw InputError(fmt::format("{}:{}: malformed CSV: {}", path, state.currentLine,
                                         csv_strerror(csv_error(parser.get()))));
        }
    }
    if (stream.bad()) {
        throw InputError(fmt::format("{}: cannot read: {}", path, std::strerror(errno)));
    }
    if (csv_fini(parser.get(), onField, onRecordEnd, &state) != 0) {
        throw InputError(fmt::format("{}:{}: malformed CSV: a quoted field is not closed", path,
                                     state.currentLine));
    }
}

}  // namespace sarvetku::tool
