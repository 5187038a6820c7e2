/*
 * Runs the tool as a child process for the tests and collects its exit status or signal and what
 * it printed. A run forks, points the child's streams at files or pipes, then executes the tool
 * inside the caller's directory. The parent feeds standard input, may send a signal, reaps the
 * child and only then reads the captured text. Captures go to a second scratch directory that
 * lives as long as the call. The remaining functions split CSV text and locate example data.
 */
#include "tool_run.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sarvetku::test {
namespace fs = std::filesystem;

ScratchDirectory::ScratchDirectory() {
    std::string pattern = (fs::temp_directory_path() / "sarvetku-tool-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a scratch directory");
    }
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void ScratchDirectory::write(const std::string &name, const std::string &content) const {
    // The temporary stream closes at the end of the statement, so a run started next sees the
    // content.
    std::ofstream(file(name), std::ios::binary) << content;
}

std::string ScratchDirectory::read(const std::string &name) const {
    std::ifstream stream(file(name), std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

std::set<std::string> ScratchDirectory::entries() const {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(path_)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

ToolRun runTool(const std::string &directory, const std::vector<std::string> &arguments,
                const RunOptions &options) {
    ScratchDirectory streams;
    const std::string outPath = options.outPath.empty() ? streams.file("stdout") : options.outPath;
    const std::string errPath = options.errPath.empty() ? streams.file("stderr") : options.errPath;
    std::vector<char *> argv;
    std::string program = SARVETKU_TOOL_PATH;
    argv.push_back(program.data());
    // execv wants mutable char pointers; copies must not grow once argv points into its strings.
    std::vector<std::string> copies(arguments);
    for (auto &argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // -1 marks a pipe that was not asked for; the tests on these descriptors below rely on it.
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    if ((!options.input.empty() && pipe(input) != 0) || (options.outPipe && pipe(output) != 0)) {
        throw std::runtime_error("cannot make a pipe");
    }

    const pid_t child = fork();
    if (child == 0) {
        // Opened before chdir, so a relative outPath or errPath is resolved from the caller's
        // directory.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(directory.c_str()) != 0) {
            _exit(127);
        }
        // The child's copy of the write end has to go, or the tool would never see end of input.
        if (input[0] >= 0 && (dup2(input[0], 0) < 0 || close(input[1]) != 0)) {
            _exit(127);
        }
        if (output[1] >= 0 && (dup2(output[1], 1) < 0 || close(output[0]) != 0)) {
            _exit(127);
        }
        if (options.dataLimitBytes > 0) {
            const rlimit limit{static_cast<rlim_t>(options.dataLimitBytes),
                               static_cast<rlim_t>(options.dataLimitBytes)};
            if (setrlimit(RLIMIT_DATA, &limit) != 0) _exit(127);
        }
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    std::string piped;
    std::thread reader;
    if (output[0] >= 0) {
        // While the parent holds a write end, the reader's loop cannot end. Reading in a thread
        // keeps output larger than the pipe's buffer from blocking the tool.
        close(output[1]);
        reader = std::thread([&] {
            char buffer[4096];
            for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) > 0;) {
                piped.append(buffer, static_cast<std::size_t>(got));
            }
            close(output[0]);
        });
    }
    if (input[0] >= 0) {
        close(input[0]);
        // Small inputs only: they fit the pipe's buffer.
        const ssize_t written = write(input[1], options.input.data(), options.input.size());
        close(input[1]);
        if (written != static_cast<ssize_t>(options.input.size())) {
            throw std::runtime_error("cannot write the tool's standard input");
        }
    }
    if (options.interruptWith != 0 && child > 0) {
        // Polled for at most a minute: a run that never gets there fails
        // the test by its results, not by hanging it.
        for (int i = 0; i < 6000 && !options.interruptWhen(); ++i) {
            usleep(10000);
        }
        // Sent even when the polling ran out. The child is not reaped yet, so its pid cannot
        // belong to another process.
        kill(child, options.interruptWith);
    }
    ToolRun run;
    int status = 0;
    // One of the two fields changes: exit code 2 gives status 2 and signal 0, death by SIGTERM
    // gives status -1 and signal 15.
    if (child > 0 && waitpid(child, &status, 0) == child) {
        if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    }
    if (reader.joinable()) {
        // The join must come before piped is used, since the thread appends to it.
        reader.join();
        run.out = piped;
    } else if (options.outPath.empty()) {
        run.out = streams.read("stdout");
    }
    if (options.errPath.empty()) run.err = streams.read("stderr");
    return run;
}

std::vector<std::vector<std::string>> csvRows(const std::string &text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::size_t start = 0;
        for (std::size_t comma; (comma = line.find(',', start)) != std::string::npos;
             start = comma + 1) {
            cells.push_back(line.substr(start, comma - start));
        }
        // The rest after the last comma is a cell even when empty: "a,,b" gives "a", "", "b", and
        // "a," gives "a", "".
        cells.push_back(line.substr(start));
        rows.push_back(cells);
    }
    return rows;
}

// Text that starts with no number gives 0; "-0.0" keeps its sign.
double parsed(const std::string &cell) { return std::strtod(cell.c_str(), nullptr); }

std::string nileData() { return std::string(SARVETKU_EXAMPLES_DIR) + "/nile/nile.csv"; }
std::string nileModel() { return std::string(SARVETKU_EXAMPLES_DIR) + "/nile/nile_model.json"; }

}  // namespace sarvetku::test
