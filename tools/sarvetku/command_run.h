// What every command (smooth, fit, decode, simulate) shares around its own
// work: the refusal of an output that is the same file as an input or as
// another output, the outputs written under temporary names and committed
// together only at the end, the temporaries removed on a signal, and the
// exit status with one line on standard error for each failure.
#ifndef SARVETKU_TOOL_COMMAND_RUN_H
#define SARVETKU_TOOL_COMMAND_RUN_H

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "atomic_file.h"

namespace sarvetku::tool {

// A file named on the command line, by the option that names it.
struct NamedPath {
    const char *option;
    std::string path;  // "-": standard output
};

// Throws InputError when an output is the same file as an input (it would
// be replaced by the results) or as another output (one would be lost), by
// device and inode, so that links count. Two different paths to one device,
// such as /dev/null, are allowed. An output that lands in standard output
// (/dev/stdout, or the file or pipe it goes to) while another output is "-"
// is refused too, unless standard output is such a device.
void rejectSharedFiles(const std::vector<NamedPath> &inputs, const std::vector<NamedPath> &outputs);

// One output of a run: its path ("-" is standard output) and what writes
// it, or a file opened (and written) already.
struct RunOutput {
    std::string path;
    std::function<bool(std::FILE *)> write;  // false on a write error; none when written already
    std::unique_ptr<AtomicFile> opened;
};

// Writes the files under temporary names, then standard output, then the
// devices and pipes, and renames the files into place only when all that
// succeeded: a failure anywhere leaves every named file as it was. Throws
// OutputError.
void writeOutputs(std::vector<RunOutput> &outputs);

// A text written whole.
std::function<bool(std::FILE *)> textWriter(const std::string &text);

// Runs a command's body and maps its failures to the exit statuses: 2 a bad
// input, 1 an output that could not be written, 3 out of memory (or no
// threads), each told in one line.
int runCommand(const std::function<int()> &body);

}  // namespace sarvetku::tool

#endif
