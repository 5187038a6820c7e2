// The floor under the tool's batch mode: what reading and writing the text of
// one step costs at the least, with no CSV reader and no library around it.
// A step of the K = 4 weights file is one line "id,w0,w1,w2,w3"; a step of its
// results is 12 doubles (filtered, predicted, smoothed). This parses the
// 4 weights of every line with std::from_chars (GCC's uses the fast_float
// algorithm) and formats 12 doubles per step with fmt's format_to into one
// reused buffer, shortest round-trip as the tool writes them, written to a
// file in blocks. Prints ns per step for parsing, formatting and both.
//
//   sarvetku_text_floor WEIGHTS.csv OUTPUT
#include <chrono>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/compile.h>
#include <fmt/format.h>

namespace {

constexpr int kStates = 4;

std::string fileText(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every line's weights, skipping the header and each line's id cell.
std::vector<double> parseWeights(const std::string &text) {
    std::vector<double> weights;
    weights.reserve(text.size() / 20);
    const char *at = text.data();
    const char *end = at + text.size();
    at = static_cast<const char *>(std::memchr(at, '\n', end - at)) + 1;  // header
    while (at < end) {
        at = static_cast<const char *>(std::memchr(at, ',', end - at)) + 1;  // id
        for (int k = 0; k < kStates; ++k) {
            double value = 0.0;
            at = std::from_chars(at, end, value).ptr + 1;  // past ',' or '\n'
            weights.push_back(value);
        }
    }
    return weights;
}

// 12 doubles per step, as many distinct digits as the results have: the
// step's weights divided by their sum (filtered-like), and two derived rows.
std::size_t formatResults(const std::vector<double> &weights, std::FILE *out) {
    fmt::memory_buffer buffer;
    std::size_t written = 0;
    const std::size_t steps = weights.size() / kStates;
    for (std::size_t t = 0; t < steps; ++t) {
        const double *w = &weights[t * kStates];
        const double sum = w[0] + w[1] + w[2] + w[3];
        for (int k = 0; k < kStates; ++k) {
            const double p = w[k] / sum;
            fmt::format_to(fmt::appender(buffer), FMT_COMPILE("{},{},{},"), p, 1.0 - p, p * p);
        }
        buffer.push_back('\n');
        if (buffer.size() > (1u << 16)) {
            written += std::fwrite(buffer.data(), 1, buffer.size(), out);
            buffer.clear();
        }
    }
    written += std::fwrite(buffer.data(), 1, buffer.size(), out);
    return written;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s WEIGHTS.csv OUTPUT\n", argv[0]);
        return 2;
    }
    const std::string text = fileText(argv[1]);
    if (text.empty()) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    const std::vector<double> weights = parseWeights(text);
    const double parsing = secondsSince(start);
    std::FILE *out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    start = std::chrono::steady_clock::now();
    const std::size_t bytes = formatResults(weights, out);
    const bool closed = std::fclose(out) == 0;
    const double formatting = secondsSince(start);
    if (!closed) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    const double steps = static_cast<double>(weights.size() / kStates);
    std::printf("steps %.0f bytes %zu parse_ns %.1f format_ns %.1f floor_ns %.1f\n", steps, bytes,
                1e9 * parsing / steps, 1e9 * formatting / steps,
                1e9 * (parsing + formatting) / steps);
    return 0;
}
