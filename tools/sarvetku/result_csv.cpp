#include "result_csv.h"

#include <csv.h>
#include <fmt/format.h>

namespace sarvetku::tool {
namespace {

// Quotes a header name only when it holds a comma, a quote or a line break.
std::string csvField(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted(text.size() * 2 + 2, '\0');
    quoted.resize(csv_write(quoted.data(), quoted.size(), text.data(), text.size()));
    return quoted;
}

void appendStateColumns(std::vector<std::string> &header, const char *prefix, int32_t K) {
    for (int32_t k = 0; k < K; ++k) {
        header.push_back(fmt::format("{}_{}", prefix, k));
    }
}

}  // namespace

std::vector<std::string> resultCsvHeader(const Smoothing &result, const Series &series) {
    std::vector<std::string> header{"step"};
    if (series.time) {
        header.push_back(series.time->name);
    }
    if (series.observations) {
        header.push_back(series.observations->name);
    }
    appendStateColumns(header, "filtered", result.K);
    appendStateColumns(header, "predicted", result.K);
    appendStateColumns(header, "smoothed", result.K);
    return header;
}

bool writeResultCsv(std::FILE *stream, const Smoothing &result, const Series &series) {
    std::vector<std::string> header;
    for (const auto &name : resultCsvHeader(result, series)) {
        header.push_back(csvField(name));
    }
    fmt::memory_buffer line;
    fmt::format_to(std::back_inserter(line), "{}\n", fmt::join(header, ","));
    for (int32_t t = 0; t < result.n; ++t) {
        const auto step = static_cast<std::size_t>(t);
        fmt::format_to(std::back_inserter(line), "{}", t);
        if (series.time) {
            fmt::format_to(std::back_inserter(line), ",{}", series.time->values[step]);
        }
        if (series.observations) {
            fmt::format_to(std::back_inserter(line), ",{}", series.observations->values[step]);
        }
        for (int32_t k = 0; k < result.K; ++k) {
            fmt::format_to(std::back_inserter(line), ",{}", result.at(result.filtered, t, k));
        }
        for (int32_t k = 0; k < result.K; ++k) {
            if (t == 0) {
                line.push_back(',');
            } else {
                fmt::format_to(std::back_inserter(line), ",{}", result.at(result.predicted, t, k));
            }
        }
        for (int32_t k = 0; k < result.K; ++k) {
            fmt::format_to(std::back_inserter(line), ",{}", result.at(result.smoothed, t, k));
        }
        line.push_back('\n');
        if (line.size() >= (1 << 16) || t + 1 == result.n) {
            if (std::fwrite(line.data(), 1, line.size(), stream) != line.size()) {
                return false;
            }
            line.clear();
        }
    }
    return true;
}

}  // namespace sarvetku::tool
