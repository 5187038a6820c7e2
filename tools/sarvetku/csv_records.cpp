#include "csv_records.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csv.h>
#include <fmt/format.h>

#include "input_error.h"
#include "parallel_for.h"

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

// Parses text one line at a time, so that every record and every fault is
// known by the line it is on, until the text ends or stop() says so.
template <typename Stop>
void parseLines(const std::string &path, std::string_view text, long firstLine,
                const std::function<void(const CsvRecord &)> &onRecord, long &line, Stop stop) {
    std::unique_ptr<csv_parser, ParserDeleter> parser(new csv_parser);
    if (csv_init(parser.get(), CSV_STRICT | CSV_STRICT_FINI) != 0) {
        throw InputError(fmt::format("{}: cannot start the CSV reader", path));
    }
    ParseState state;
    state.onRecord = &onRecord;
    state.currentLine = firstLine - 1;
    std::size_t at = 0;
    while (at < text.size() && !stop()) {
        const std::size_t end = text.find('\n', at);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        line = ++state.currentLine;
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

[[noreturn]] void failReading(const std::string &path) {
    throw InputError(fmt::format("{}: cannot read: {}", path, std::strerror(errno)));
}

}  // namespace

CsvFile::CsvFile(std::string path) : path_(std::move(path)) {
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw InputError(fmt::format("{}: cannot open: {}", path_, std::strerror(errno)));
    }
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        void *map = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE,
                         fd, 0);
        if (map != MAP_FAILED) {
            mapped_ = static_cast<const char *>(map);
            mappedSize_ = static_cast<std::size_t>(info.st_size);
            text_ = std::string_view(mapped_, mappedSize_);
        }
    }
    if (mapped_ == nullptr) {
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR) continue;
                const int error = errno;
                close(fd);
                errno = error;
                failReading(path_);
            }
            if (got == 0) break;
            read_.append(buffer, static_cast<std::size_t>(got));
        }
        text_ = read_;
    }
    close(fd);
    parts_.push_back({text_, 1});
}

CsvFile::~CsvFile() {
    if (mapped_ != nullptr) {
        munmap(const_cast<char *>(mapped_), mappedSize_);
    }
}

std::optional<CsvRecord> CsvFile::firstRecord() const {
    std::optional<CsvRecord> first;
    const std::function<void(const CsvRecord &)> keep = [&](const CsvRecord &record) {
        if (!first) first = record;
    };
    long line = 0;
    parseLines(path_, text_, 1, keep, line, [&] { return first.has_value(); });
    return first;
}

std::size_t CsvFile::split(std::size_t count, std::size_t minimumBytes) {
    const std::size_t size = text_.size();
    count = std::max<std::size_t>(1, std::min(count, size / std::max<std::size_t>(minimumBytes, 1)));
    // Quotes and line breaks of `count` equal slices, counted side by side:
    // a line break ends a record when an even number of quotes comes before
    // it (a quote inside a quoted field is doubled).
    std::vector<std::size_t> starts(count), quotes(count), breaks(count);
    for (std::size_t i = 0; i < count; ++i) {
        starts[i] = size / count * i;
    }
    parallelFor(count, static_cast<unsigned>(count), [&](std::size_t i) {
        const auto first = text_.begin() + static_cast<std::ptrdiff_t>(starts[i]);
        const auto last = i + 1 < count ? text_.begin() + static_cast<std::ptrdiff_t>(starts[i + 1])
                                        : text_.end();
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
        while (end < size && (quoted || text_[end] != '\n')) {
            quoted ^= text_[end] == '"';
            breaksToEnd += text_[end] == '\n';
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
            parts_.push_back({text_.substr(start, end - start), line});
            start = end;
            line = nextLine;
        }
    }
    if (parts_.empty()) {
        parts_.push_back({text_, 1});
    }
    return parts_.size();
}

void CsvFile::forEachRecord(std::size_t part,
                            const std::function<void(const CsvRecord &)> &onRecord,
                            long &line) const {
    parseLines(path_, parts_[part].text, parts_[part].firstLine, onRecord, line,
               [] { return false; });
}

}  // namespace sarvetku::tool
