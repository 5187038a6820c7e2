#include "dask_command.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "exit_status.h"
#include "message_text.h"

extern char **environ;

namespace sarvetku::tool {
namespace {

constexpr const char *kPython = "/usr/bin/python3";

// Exit statuses of the probe below.
constexpr int kNoPackage = 3;
constexpr int kNoDistributed = 4;

// Finds the package and dask.distributed, so that a missing one is told in
// words instead of a traceback. A package that is there but fails to import
// prints its own error (exit status 1).
constexpr const char *kProbe =
    "import importlib.util as u, sys\n"
    "found = u.find_spec('sarvetku') is not None and u.find_spec('sarvetku.dask') is not None\n"
    "sys.exit(3 if not found else 0 if u.find_spec('distributed') else 4)\n";

std::vector<char *> argvOf(std::vector<std::string> &words) {
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

// The probe's exit status, or -1 (errno set) when Python could not be started.
int probeStatus() {
    std::vector<std::string> words = {kPython, "-c", kProbe};
    std::vector<char *> argv = argvOf(words);
    pid_t child = 0;
    const int failed = posix_spawn(&child, kPython, nullptr, nullptr, argv.data(), environ);
    if (failed != 0) {
        errno = failed;
        return -1;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

int cannotStart(const std::string &why) {
    printMessage(why);
    return kExitBadInput;
}

}  // namespace

CLI::App *addDaskCommand(CLI::App &app, DaskOptions &options) {
    CLI::App *command = app.add_subcommand(
        "dask", "Smooth or fit CSV files on a Dask cluster, each file read by a worker "
                "(runs /usr/bin/python3 -m sarvetku.dask with the arguments given).");
    // Everything, --help included, is the Python command's.
    command->set_help_flag();
    command->prefix_command();
    command->allow_extras();
    command->callback([&options, command] { options.arguments = command->remaining(); });
    return command;
}

int runDask(const DaskOptions &options) {
    const int probe = probeStatus();
    if (probe < 0) {
        return cannotStart(fmt::format("cannot run {}: {}", kPython, std::strerror(errno)));
    }
    if (probe == kNoPackage) {
        return cannotStart(fmt::format(
            "{} cannot find the Python package sarvetku (with sarvetku.dask): install "
            "bindings/python for it, or point PYTHONPATH at an installed copy (docs/dask.md)",
            kPython));
    }
    if (probe == kNoDistributed) {
        return cannotStart(fmt::format(
            "{} cannot find dask.distributed: install Debian's python3-distributed", kPython));
    }
    if (probe != 0) {
        return cannotStart(fmt::format("{} cannot import sarvetku.dask (its error is above)",
                                       kPython));
    }
    std::vector<std::string> words = {kPython, "-m", "sarvetku.dask"};
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char *> argv = argvOf(words);
    // The Python command's help and errors name this command.
    setenv("SARVETKU_DASK_PROG", "sarvetku dask", 1);
    execv(kPython, argv.data());
    return cannotStart(fmt::format("cannot run {}: {}", kPython, std::strerror(errno)));
}

}  // namespace sarvetku::tool
