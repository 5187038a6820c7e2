// Replays fuzz inputs as an ordinary program: every file named, and every
// file in every directory named, goes once through the target's
// LLVMFuzzerTestOneInput. A broken guarantee aborts, so the test fails.
// Usage: sarvetku_replay_TARGET FILE_OR_DIRECTORY...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Expands each argument into files, reads each one whole in binary and passes its bytes to the
// fuzz target linked into the same program. The target's return value is ignored, so a failed
// check shows only as an abort.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size);

namespace {

std::vector<std::filesystem::path> inputsOf(const std::filesystem::path &path) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(path)) {
        for (const auto &entry : std::filesystem::directory_iterator(path)) {
            // Subdirectories are skipped, not descended into.
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
        // Directory iteration order is unspecified; sorting makes the replay order repeatable.
        std::sort(files.begin(), files.end());
    } else {
        // A path that doesn't exist also lands here, and main reports it when the open fails.
        files.push_back(path);
    }
    return files;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || std::string(argv[1]) == "--help") {
        std::fprintf(stderr,
                     "usage: %s FILE_OR_DIRECTORY...\n"
                     "Runs every input once through the fuzz target's checks.\n",
                     argv[0]);
        return argc < 2 ? 2 : 0;
    }
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto &file : inputsOf(argv[i])) {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
                return 2;
            }
            // The extra parentheses around the first iterator keep this from parsing as a function
            // declaration.
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++replayed;
        }
    }
    // Without this check, an empty directory would exit 0 and pass as a successful test.
    if (replayed == 0) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 2;
    }
    std::printf("replayed %zu inputs\n", replayed);
    return 0;
}
