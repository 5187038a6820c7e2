#include "csv_records.h"

#include <algorithm>
#include <limits>
#include <cerrno>
#include <cstring>
#include <memory>

#include <csv.h>
#include <fmt/format.h>

#include "input_error.h"
#include "input_file.h"
#include "parallel_for.h"

namespace sarvetku::tool {
namespace {

struct ParseState {
    const std::function<void(const CsvRecord &)> *onRecord;
    long currentLine = 0;
    // Reused from record to record, so that a file of records of one width
    // allocates nothing after its first record.
    CsvRecord record;
    std::vector<std::size_t> unquotedEnds;  // of each field in record.unquoted
    bool recordStarted = false;
};

void startRecord(ParseState &state) {
    if (!state.recordStarted) {
        state.record.line = state.currentLine;
        state.recordStarted = true;
    }
}

// A field of a line without quotes: a view of the file's text.
void onTextField(std::string_view field, ParseState &state) {
    startRecord(state);
    state.record.cells.push_back(field);
}

// A field from libcsv, whose buffer holds it only during the call: copied
// into the record; its view is made once the record is complete, since
// the copy may move as it grows.
void onField(void *text, std::size_t length, void *data) {
    auto *state = static_cast<ParseState *>(data);
    startRecord(*state);
    const auto *begin = static_cast<const char *>(text);
    state->record.unquoted.insert(state->record.unquoted.end(), begin, begin + length);
    state->unquotedEnds.push_back(state->record.unquoted.size());
}

void onRecordEnd(int, void *data) {
    auto *state = static_cast<ParseState *>(data);
    CsvRecord &record = state->record;
    std::size_t start = 0;
    for (const std::size_t end : state->unquotedEnds) {
        record.cells.emplace_back(record.unquoted.data() + start, end - start);
        start = end;
    }
    (*state->onRecord)(record);
    record.cells.clear();
    record.unquoted.clear();
    state->unquotedEnds.clear();
    state->recordStarted = false;
}

// Where the line that starts at `at` ends: after its LF, its CR LF or a CR
// alone (old Macintosh files).
std::size_t nextLine(std::string_view text, std::size_t at) {
    // A plain loop: find_first_of tests each byte against the set by a call.
    std::size_t end = at;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') {
        ++end;
    }
    if (end == text.size()) {
        return text.size();
    }
    if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
        return end + 2;
    }
    return end + 1;
}

bool hasLoneCarriageReturn(std::string_view text) {
    for (std::size_t at = text.find('\r'); at != std::string_view::npos;
         at = text.find('\r', at + 1)) {
        if (at + 1 == text.size() || text[at + 1] != '\n') {
            return true;
        }
    }
    return false;
}

// Spaces and tabs around an unquoted field are not part of it, as libcsv
// reads it (unless the delimiter is one of them).
bool isFieldSpace(char c, char delimiter) { return (c == ' ' || c == '\t') && c != delimiter; }

// The line without its line break.
std::string_view lineContent(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return line;
}

// A line with no quote, read while libcsv is between records, gives the
// record libcsv would give: the fields between delimiters with their
// surrounding spaces removed, none when the line holds only spaces. Read
// here without libcsv's byte-by-byte copy, the cost of most of a numeric
// file's reading.
void parseUnquotedLine(std::string_view line, char delimiter, ParseState &state) {
    std::size_t first = 0;
    while (first < line.size() && isFieldSpace(line[first], delimiter)) {
        ++first;
    }
    if (first == line.size()) {
        return;  // an empty line is no record
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find(delimiter, start);
        std::size_t stop = end == std::string_view::npos ? line.size() : end;
        while (start < stop && isFieldSpace(line[start], delimiter)) {
            ++start;
        }
        while (stop > start && isFieldSpace(line[stop - 1], delimiter)) {
            --stop;
        }
        onTextField(line.substr(start, stop - start), state);
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    onRecordEnd(0, &state);
}

// libcsv's state between records (ROW_NOT_BEGUN, its first state).
constexpr int kBetweenRecords = 0;

struct ParserDeleter {
    void operator()(csv_parser *parser) const {
        csv_free(parser);
        delete parser;
    }
};

// Parses text one line at a time, so that every record and every fault is
// known by the line it is on, until the text ends or stop() says so.
template <typename Stop>
void parseLines(const std::string &path, char delimiter, std::string_view text, long firstLine,
                const std::function<void(const CsvRecord &)> &onRecord, long &line, Stop stop) {
    std::unique_ptr<csv_parser, ParserDeleter> parser(new csv_parser);
    if (csv_init(parser.get(), CSV_STRICT | CSV_STRICT_FINI) != 0) {
        throw InputError(fmt::format("{}: cannot start the CSV reader", path));
    }
    csv_set_delim(parser.get(), static_cast<unsigned char>(delimiter));
    ParseState state;
    state.onRecord = &onRecord;
    state.currentLine = firstLine - 1;
    std::size_t at = 0;
    while (at < text.size() && !stop()) {
        const std::size_t next = nextLine(text, at);
        line = ++state.currentLine;
        const std::string_view content = lineContent(text.substr(at, next - at));
        if (parser->pstate == kBetweenRecords && content.find('"') == std::string_view::npos) {
            parseUnquotedLine(content, delimiter, state);
            at = next;
            continue;
        }
        if (csv_parse(parser.get(), text.data() + at, next - at, onField, onRecordEnd, &state) !=
            next - at) {
            throw InputError(fmt::format("{}:{}: malformed CSV: {}", path, state.currentLine,
                                         csv_strerror(csv_error(parser.get()))));
        }
        at = next;
    }
    if (!stop() && csv_fini(parser.get(), onField, onRecordEnd, &state) != 0) {
        throw InputError(fmt::format("{}:{}: malformed CSV: a quoted field is not closed", path,
                                     state.currentLine));
    }
}

}  // namespace

CsvRecord &CsvRecord::operator=(const CsvRecord &other) {
    if (this == &other) return *this;
    line = other.line;
    unquoted = other.unquoted;
    cells = other.cells;
    // Views of the other record's unquoted fields move to this one's copy.
    const char *from = other.unquoted.data();
    for (std::string_view &cell : cells) {
        if (!other.unquoted.empty() && cell.data() >= from &&
            cell.data() <= from + other.unquoted.size()) {
            cell = std::string_view(unquoted.data() + (cell.data() - from), cell.size());
        }
    }
    return *this;
}

CsvFile::CsvFile(std::string path, char delimiter)
    : path_(std::move(path)), delimiter_(delimiter),
      text_(readInputFile(path_, std::numeric_limits<std::size_t>::max())) {
    // A UTF-8 byte-order mark, as spreadsheets write, is not part of the
    // first cell.
    std::string_view text = text_;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    view_ = text;
    parts_.push_back({view_, 1});
}

std::optional<CsvRecord> CsvFile::firstRecord() const {
    std::optional<CsvRecord> first;
    const std::function<void(const CsvRecord &)> keep = [&](const CsvRecord &record) {
        if (!first) first = record;
    };
    long line = 0;
    parseLines(path_, delimiter_, view_, 1, keep, line, [&] { return first.has_value(); });
    return first;
}

std::size_t CsvFile::split(std::size_t count, std::size_t minimumBytes) {
    // Runs end at LF only; a file with lines ended by a CR alone is read
    // in one run, so that its line numbers stay right.
    if (count > 1 && hasLoneCarriageReturn(view_)) {
        count = 1;
    }
    const std::string_view text = view_;
    const std::size_t size = text.size();
    count = std::max<std::size_t>(1, std::min(count, size / std::max<std::size_t>(minimumBytes, 1)));
    if (count == 1) {
        parts_.assign(1, {view_, 1});  // one run: nothing to count
        return 1;
    }
    // Quotes and line breaks of `count` equal slices, counted side by side:
    // a line break ends a record when an even number of quotes comes before
    // it (a quote inside a quoted field is doubled).
    std::vector<std::size_t> starts(count), quotes(count), breaks(count);
    for (std::size_t i = 0; i < count; ++i) {
        starts[i] = size / count * i;
    }
    parallelFor(count, static_cast<unsigned>(count), [&](std::size_t i) {
        const auto first = text.begin() + static_cast<std::ptrdiff_t>(starts[i]);
        const auto last = i + 1 < count ? text.begin() + static_cast<std::ptrdiff_t>(starts[i + 1])
                                        : text.end();
        quotes[i] = static_cast<std::size_t>(std::count(first, last, '"'));
        breaks[i] = static_cast<std::size_t>(std::count(first, last, '\n'));
    });
    // Where each run ends, and the line the next one starts on.
    std::vector<std::pair<std::size_t, long>> ends;
    std::size_t quotesBefore = 0;  // in the text before starts[i]
    long breaksBefore = 0;
    for (std::size_t i = 1; i < count; ++i) {
        quotesBefore += quotes[i - 1];
        breaksBefore += static_cast<long>(breaks[i - 1]);
        bool quoted = quotesBefore % 2 == 1;
        long breaksToEnd = breaksBefore;
        std::size_t end = starts[i];
        // The first line break outside quotes from the slice's start on.
        while (end < size && (quoted || text[end] != '\n')) {
            quoted ^= text[end] == '"';
            breaksToEnd += text[end] == '\n';
            ++end;
        }
        if (end < size) {
            ++end;
            ++breaksToEnd;
        }
        ends.emplace_back(end, breaksToEnd + 1);
    }
    ends.emplace_back(size, 0);
    parts_.clear();
    std::size_t start = 0;
    long line = 1;
    for (const auto &[end, nextLine] : ends) {
        if (end > start) {
            parts_.push_back({text.substr(start, end - start), line});
            start = end;
            line = nextLine;
        }
    }
    if (parts_.empty()) {
        parts_.push_back({view_, 1});
    }
    return parts_.size();
}

void CsvFile::forEachRecord(std::size_t part,
                            const std::function<void(const CsvRecord &)> &onRecord,
                            long &line) const {
    parseLines(path_, delimiter_, parts_[part].text, parts_[part].firstLine, onRecord, line,
               [] { return false; });
}

}  // namespace sarvetku::tool
