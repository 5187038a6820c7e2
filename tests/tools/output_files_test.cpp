// The outputs under hostile conditions: a run either writes every output it
// names or leaves each of them as it was (no partial file, no temporary),
// refuses an output that is the same file as an input or another output,
// and says why in one line. Exit status 0 done, 1 an output failed, 2 a bad
// command line or input, 3 out of memory; a signal ends the run without
// leaving temporaries.
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "atomic_file.h"
#include "input_error.h"
#include "tool_run.h"

namespace sarvetku::test {
namespace {

const std::string kWeightModel = R"({"init": [0.5, 0.5], "transitions": [[0.9, 0.1], [0.2, 0.8]]})";
const std::string kWeights = "0.2,0.4\n0.5,0.1\n";
const std::string kBatch = "id,w0,w1\na,0.2,0.4\na,0.5,0.1\nb,0.3,0.3\n";

// What a directory holds, entry by entry: a file's content, a link's target.
std::map<std::string, std::string> snapshot(const ScratchDirectory &dir) {
    std::map<std::string, std::string> entries;
    for (const std::string &name : dir.entries()) {
        struct stat info {};
        lstat(dir.file(name).c_str(), &info);
        if (S_ISLNK(info.st_mode)) {
            char target[4096];
            const ssize_t length = readlink(dir.file(name).c_str(), target, sizeof target);
            entries[name] = "link to " + std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0);
        } else if (S_ISREG(info.st_mode)) {
            entries[name] = "file: " + dir.read(name);
        } else {
            entries[name] = "special";
        }
    }
    return entries;
}

struct OutputCase {
    const char *name;
    std::vector<std::string> arguments;  // after "smooth -m model.json -d data.csv"
    int status;
    std::string message;                 // in the one line on standard error; "" when done
    std::set<std::string> written;       // entries that may change or appear; all others stay
    std::function<void(const ScratchDirectory &)> setup = nullptr;
    RunOptions run = {};
    std::string data = kWeights;
    std::string model = kWeightModel;
    int signal = 0;                      // the signal that ends the run
    std::function<void(const ScratchDirectory &)> check = nullptr;
    std::string dataPath = "data.csv";
    std::string command = "smooth";
    std::size_t temporaries = 2;         // beside the outputs when a signal is sent
};

const std::string kGaussianModel =
    R"({"init": [0.5, 0.5], "transitions": [[0.9, 0.1], [0.2, 0.8]],
 "emission": {"family": "gaussian", "mean": [0, 10], "sd": [1, 2]}})";
const std::string kSeries = "x\n1\n2\n10\n11\n1.5\n";

// The arguments before a row's own: the command and its input files.
std::vector<std::string> commandStart(const std::string &command, const std::string &dataPath) {
    if (command == "fit") return {"fit", "-d", dataPath, "-k", "2", "-f", "gaussian"};
    if (command == "simulate") return {"simulate", "-m", "model.json", "-n", "5"};
    return {command, "-m", "model.json", "-d", dataPath};
}

void write(const ScratchDirectory &dir, const std::string &name, const std::string &text) {
    dir.write(name, text);
}

std::vector<OutputCase> outputCases() {
    const auto oldOutputs = [](const ScratchDirectory &dir) {
        write(dir, "out.csv", "old results");
        write(dir, "summary.json", "old summary");
        write(dir, "plot.svg", "old plot");
    };
    const std::vector<std::string> all{"-o", "out.csv", "-s", "summary.json", "-p", "plot.svg"};
    // A FIFO as the summary holds a run of fit or decode once its model or
    // path has its temporary.
    const auto summaryFifo = [&](const ScratchDirectory &dir) {
        oldOutputs(dir);
        unlink(dir.file("summary.json").c_str());
        mkfifo(dir.file("summary.json").c_str(), 0600);
    };
    return {
        {"an output in a missing directory", {"-s", "summary.json", "-o", "missing/out.csv"}, 1,
         "missing/out.csv: cannot write: No such file or directory", {}, oldOutputs},
        {"--output names the data file", {"-o", "data.csv"}, 2,
         "data.csv: named by both --data and --output", {}},
        {"--summary names the model file", {"-s", "./model.json"}, 2,
         "./model.json: named by both --model and --summary", {}},
        {"--output a hard link to the data file", {"-o", "copy.csv"}, 2,
         "copy.csv: --output names the same file as --data data.csv", {},
         [](const ScratchDirectory &dir) { link(dir.file("data.csv").c_str(), dir.file("copy.csv").c_str()); }},
        {"--summary a symbolic link to --output", {"-o", "out.csv", "-s", "link.json"}, 2,
         "link.json: --summary names the same file as --output out.csv", {},
         [&](const ScratchDirectory &dir) { oldOutputs(dir); symlink("out.csv", dir.file("link.json").c_str()); }},
        {"--plot a hard link to --output", {"-o", "out.csv", "-p", "hard.svg"}, 2,
         "hard.svg: --plot names the same file as --output out.csv", {},
         [&](const ScratchDirectory &dir) {
             oldOutputs(dir);
             link(dir.file("out.csv").c_str(), dir.file("hard.svg").c_str());
         }},
        {"standard output full, with a summary and a plot", {"-s", "summary.json", "-p", "plot.svg"},
         1, "standard output: cannot write: No space left on device", {}, oldOutputs,
         RunOptions{"/dev/full"}},
        {"standard error full, a bad input", all, 2, "", {}, oldOutputs,
         RunOptions{"", "/dev/full"}, "0.1,abc\n"},
        {"standard error full, a warning", all, 0, "", {"out.csv", "summary.json", "plot.svg"},
         oldOutputs, RunOptions{"", "/dev/full"}, kWeights,
         R"({"init": [0.5, 0.4], "transitions": [[0.9, 0.1], [0.2, 0.8]]})"},
        {"a dangling link as --output: the link stays, its target is made", {"-o", "link.csv"}, 0,
         "", {"new.csv"}, [](const ScratchDirectory &dir) { symlink("new.csv", dir.file("link.csv").c_str()); },
         {}, kWeights, kWeightModel, 0,
         [](const ScratchDirectory &dir) { EXPECT_EQ(dir.read("new.csv").rfind("step,", 0), 0u); }},
        // /dev/stdout leads to /proc/self/fd/1, whose target names no file.
        {"--summary /dev/stdout, a pipe", {"-s", "/dev/stdout", "-o", "out.csv"}, 0, "", {"out.csv"},
         nullptr, RunOptions{"", "", "", 0, 0, nullptr, true}},
        // Beside results on standard output, /dev/stdout (the file or pipe
        // it goes to) would put the summary into the results.
        {"--summary /dev/stdout beside the results there, a file", {"-s", "/dev/stdout"}, 2,
         "/dev/stdout: --summary names standard output, where --output writes", {}},
        {"--plot /dev/stdout beside the results there, a pipe", {"-p", "/dev/stdout"}, 2,
         "/dev/stdout: --plot names standard output, where --output writes", {}, nullptr,
         RunOptions{"", "", "", 0, 0, nullptr, true}},
        {"--summary /dev/null with the results there too", {"-s", "/dev/null"}, 0, "", {},
         nullptr, RunOptions{"/dev/null"}},
        {"a loop of links as --output", {"-o", "loop1", "-s", "summary.json"}, 1,
         "loop1: cannot write: Too many levels of symbolic links", {},
         [&](const ScratchDirectory &dir) {
             oldOutputs(dir);
             symlink("loop2", dir.file("loop1").c_str());
             symlink("loop1", dir.file("loop2").c_str());
         }},
        {"batch mode into a pipe: one stream the reader gets whole",
         {"-i", "id", "-o", "results.fifo"}, 0, "", {"results.fifo"},
         [](const ScratchDirectory &dir) { mkfifo(dir.file("results.fifo").c_str(), 0600); }, {},
         kBatch},
        // Latin-1 in a batch id, a column name and the data file's name.
        {"invalid UTF-8 in ids and names, with a summary", {"-i", "id", "-c", "fl\xF6w", "-s",
         "summary.json", "-o", "out.csv", "-p", "plot.svg", "--plot-id", "\xE9t\xE9"}, 0, "",
         {"summary.json", "out.csv", "plot.svg"},
         [](const ScratchDirectory &dir) {
             dir.write("d\xE9.csv", "id,fl\xF6w\n\xE9t\xE9,1\n\xE9t\xE9,9\nb,2\n");
         }, {}, kWeights,
         R"({"init": [0.5, 0.5], "transitions": [[0.9, 0.1], [0.2, 0.8]],
             "emission": {"family": "gaussian", "mean": [0, 10], "sd": [1, 2]}})", 0,
         [](const ScratchDirectory &dir) {
             const auto summary = nlohmann::json::parse(dir.read("summary.json"));  // valid JSON
             EXPECT_EQ(summary["sequences"][0]["id"], "\xEF\xBF\xBDt\xEF\xBF\xBD");
             EXPECT_EQ(summary["observations"], "fl\xEF\xBF\xBDw");
             EXPECT_EQ(summary["data"], "d\xEF\xBF\xBD.csv");
             EXPECT_EQ(dir.read("plot.svg").find("\xE9"), std::string::npos);  // valid UTF-8 too
         }, "d\xE9.csv"},
        // A FIFO as the plot holds the run once the other temporaries exist.
        {"SIGINT mid-run", all, -1, "", {}, [&](const ScratchDirectory &dir) {
             oldOutputs(dir);
             unlink(dir.file("plot.svg").c_str());
             mkfifo(dir.file("plot.svg").c_str(), 0600);
         }, RunOptions{"", "", "", 0, SIGINT}, kWeights, kWeightModel, SIGINT},
        {"SIGTERM mid-run", all, -1, "", {}, [&](const ScratchDirectory &dir) {
             oldOutputs(dir);
             unlink(dir.file("plot.svg").c_str());
             mkfifo(dir.file("plot.svg").c_str(), 0600);
         }, RunOptions{"", "", "", 0, SIGTERM}, kWeights, kWeightModel, SIGTERM},
        {"SIGHUP mid-run, batch mode", {"-i", "id", "-o", "out.csv", "-s", "summary.json", "-p",
         "plot.svg", "--plot-id", "a"}, -1, "", {}, [&](const ScratchDirectory &dir) {
             oldOutputs(dir);
             unlink(dir.file("plot.svg").c_str());
             mkfifo(dir.file("plot.svg").c_str(), 0600);
         }, RunOptions{"", "", "", 0, SIGHUP}, kBatch, kWeightModel, SIGHUP},
        // fit, decode and simulate: the same guarantees.
        {"fit: the model into a missing directory", {"-o", "missing/m.json", "-s", "summary.json"},
         1, "missing/m.json: cannot write: No such file or directory", {}, oldOutputs, {}, kSeries,
         kWeightModel, 0, nullptr, "data.csv", "fit"},
        {"fit: standard output full, with a summary", {"-o", "-", "-s", "summary.json"}, 1,
         "standard output: cannot write: No space left on device", {}, oldOutputs,
         RunOptions{"/dev/full"}, kSeries, kWeightModel, 0, nullptr, "data.csv", "fit"},
        {"fit: SIGTERM mid-run", {"-o", "out.csv", "-s", "summary.json"}, -1, "", {},
         summaryFifo, RunOptions{"", "", "", 0, SIGTERM}, kSeries, kWeightModel, SIGTERM, nullptr, "data.csv",
         "fit", 1},
        {"decode: standard output full, with a summary", {"-s", "summary.json"}, 1,
         "standard output: cannot write: No space left on device", {}, oldOutputs,
         RunOptions{"/dev/full"}, kSeries, kGaussianModel, 0, nullptr, "data.csv", "decode"},
        {"decode: SIGINT mid-run", {"-o", "out.csv", "-s", "summary.json"}, -1, "", {},
         summaryFifo, RunOptions{"", "", "", 0, SIGINT}, kSeries, kGaussianModel, SIGINT, nullptr, "data.csv",
         "decode", 1},
        {"decode: the path into a missing directory", {"-s", "summary.json", "-o", "missing/p.csv"},
         1, "missing/p.csv: cannot write: No such file or directory", {}, oldOutputs, {}, kSeries,
         kGaussianModel, 0, nullptr, "data.csv", "decode"},
        {"simulate: standard output full", {}, 1,
         "standard output: cannot write: No space left on device", {}, oldOutputs,
         RunOptions{"/dev/full"}, kSeries, kGaussianModel, 0, nullptr, "data.csv", "simulate"},
        {"simulate: a dangling link as --output", {"-o", "link.csv"}, 0, "", {"new.csv"},
         [](const ScratchDirectory &dir) { symlink("new.csv", dir.file("link.csv").c_str()); }, {},
         kSeries, kGaussianModel, 0,
         [](const ScratchDirectory &dir) { EXPECT_EQ(dir.read("new.csv").rfind("step,state,", 0), 0u); },
         "data.csv", "simulate"},
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // A sanitizer's shadow memory does not fit any data limit.
        {"memory runs out", all, 3, "out of memory", {}, oldOutputs, RunOptions{"", "", "", 64 << 20},
         [] {
             std::string rows;
             for (int i = 0; i < 1000000; ++i) rows += "0.5,0.25\n";
             return rows;
         }()},
#endif
    };
}

TEST(Outputs, EachOutputIsWrittenWholeOrLeftAsItWas) {
    for (OutputCase &row : outputCases()) {
        SCOPED_TRACE(row.name);
        ScratchDirectory dir;
        dir.write("model.json", row.model);
        dir.write("data.csv", row.data);
        if (row.setup) row.setup(dir);
        const auto before = snapshot(dir);
        if (row.run.interruptWith != 0) {
            // Interrupted once the run has temporaries beside its outputs.
            row.run.interruptWhen = [&] {
                return dir.entries().size() >= before.size() + row.temporaries;
            };
        }
        std::string piped;
        std::thread reader;
        if (row.written.count("results.fifo") != 0) {
            reader = std::thread([&] {
                const int fd = open(dir.file("results.fifo").c_str(), O_RDONLY);
                char buffer[4096];
                for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
                    piped.append(buffer, static_cast<std::size_t>(got));
                }
                close(fd);
            });
        }
        std::vector<std::string> arguments = commandStart(row.command, row.dataPath);
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const ToolRun run = runTool(dir.path(), arguments, row.run);
        if (reader.joinable()) {
            reader.join();
            EXPECT_EQ(piped.rfind("id,step,filtered_0", 0), 0u) << piped;
            EXPECT_NE(piped.find("\nb,0,"), std::string::npos) << piped;
        }
        EXPECT_EQ(run.status, row.status) << run.err;
        EXPECT_EQ(run.signal, row.signal);
        if (!row.message.empty()) {
            EXPECT_EQ(run.err, "sarvetku: " + row.message + "\n");
        } else if (row.status != 0 && row.run.errPath.empty()) {
            EXPECT_EQ(run.err, "");
        }
        const auto after = snapshot(dir);
        for (const auto &[name, content] : before) {
            if (row.written.count(name) == 0) {
                EXPECT_EQ(after.count(name) ? after.at(name) : "(gone)", content) << name;
            }
        }
        for (const auto &[name, content] : after) {
            EXPECT_TRUE(before.count(name) != 0 || row.written.count(name) != 0)
                << "left behind: " << name;
        }
        if (row.check) row.check(dir);
    }
}

// The outputs are renamed into place one after another: when a later one
// cannot be, the earlier ones get their old files back (or go, when they
// were new). Here the second file's directory goes away before the commit.
TEST(Outputs, AFailedRenamePutsBackTheOutputsRenamedBeforeIt) {
    ScratchDirectory dir;
    dir.write("kept.csv", "old");
    ASSERT_EQ(mkdir(dir.file("gone").c_str(), 0700), 0);
    {
        tool::AtomicFile kept(dir.file("kept.csv"));
        tool::AtomicFile fresh(dir.file("fresh.csv"));
        tool::AtomicFile lost(dir.file("gone/lost.csv"));
        for (tool::AtomicFile *file : {&kept, &fresh, &lost}) {
            std::fputs("new", file->stream());
        }
        ASSERT_EQ(std::system(("rm -rf '" + dir.file("gone") + "'").c_str()), 0);
        EXPECT_THROW(tool::commitAll({&kept, &fresh, &lost}), tool::OutputError);
    }
    EXPECT_EQ(dir.read("kept.csv"), "old");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"kept.csv"}));
}

// Outputs that are not plain new files: a symbolic link stays a link and its
// target is replaced (keeping its permissions); a device is written, not
// renamed over. The device is a null device made inside the scratch
// directory, so that a fault cannot replace the machine's /dev/null.
TEST(Outputs, LinksAndDevicesAreWrittenThrough) {
    ScratchDirectory dir;
    dir.write("model.json", kWeightModel);
    dir.write("data.csv", kWeights);
    dir.write("target.csv", "old");
    ASSERT_EQ(chmod(dir.file("target.csv").c_str(), 0640), 0);
    ASSERT_EQ(symlink("target.csv", dir.file("link.csv").c_str()), 0);
    const bool haveDevice = mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                            access(dir.file("null").c_str(), W_OK) == 0;
    std::vector<std::string> arguments{"smooth", "-m", "model.json", "-d", "data.csv",
                                       "-o", "link.csv"};
    if (haveDevice) {
        arguments.insert(arguments.end(), {"-p", "null"});
    }
    const ToolRun run = runTool(dir.path(), arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat info {};
    ASSERT_EQ(lstat(dir.file("link.csv").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(stat(dir.file("target.csv").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.read("target.csv").rfind("step,filtered_0", 0), 0u);
    if (haveDevice) {
        ASSERT_EQ(stat(dir.file("null").c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }
    std::set<std::string> expected{"model.json", "data.csv", "target.csv", "link.csv"};
    if (haveDevice) {
        expected.insert("null");
    }
    EXPECT_EQ(dir.entries(), expected);  // no temporary left
}

}  // namespace
}  // namespace sarvetku::test
