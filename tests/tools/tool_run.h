// Runs the built sarvetku executable in a directory of its own and tells
// what it left there.
#ifndef SARVETKU_TESTS_TOOL_RUN_H
#define SARVETKU_TESTS_TOOL_RUN_H

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/bits.h"

namespace sarvetku::test {

struct ToolRun {
    int status = -1;     // exit status, -1 when it did not exit normally
    int signal = 0;      // the signal that ended it, if one did
    std::string out;     // standard output
    std::string err;     // standard error
};

// How the tool is run, when not simply with its streams captured.
struct RunOptions {
    std::string outPath = {};  // standard output goes here (e.g. /dev/full) instead of being captured
    std::string errPath = {};  // the same for standard error
    std::string input = {};    // written to standard input through a pipe, which is then closed
    long dataLimitBytes = 0;   // RLIMIT_DATA of the run (its heap), when not 0
    int interruptWith = 0;     // a signal sent once interruptWhen() is true (polled)
    std::function<bool()> interruptWhen = nullptr;
    bool outPipe = false;      // standard output is a pipe (read into ToolRun::out)
};

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const std::string &content) const;
    std::string read(const std::string &name) const;
    std::set<std::string> entries() const;

private:
    std::string path_;
};

// Runs the tool with arguments in directory; standard output and error go
// to files outside it, so that the directory holds only what the tool wrote.
ToolRun runTool(const std::string &directory, const std::vector<std::string> &arguments,
                const RunOptions &options = {});

// The bits of a double, to compare results to the last bit (and -0.0).
using sarvetku_test::bitsOf;

// The lines of a CSV text split at commas (the tests' outputs quote nothing).
std::vector<std::vector<std::string>> csvRows(const std::string &text);

// A cell read back as a double.
double parsed(const std::string &cell);

// The shipped Nile files.
std::string nileData();
std::string nileModel();

}  // namespace sarvetku::test

#endif
