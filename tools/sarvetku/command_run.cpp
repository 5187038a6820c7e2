/*
 * Commands run inside runCommand, which turns exceptions into a printed message and an exit
 * status, so the other functions here report failure by throwing. rejectSharedFiles only looks at
 * the files: it reduces each path to a device and inode, or to a resolved path, and compares
 * outputs with inputs and with one another. writeOutputs does the writing, in an order that leaves
 * what cannot be undone until the ordinary files are complete, and ends with one joint commit.
 */
#include "command_run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "exit_status.h"
#include "input_error.h"
#include "message_text.h"
#include "removal_on_signal.h"

namespace sarvetku::tool {
namespace {

// A file as the checks know it: by device and inode when it exists (so
// that hard and symbolic links count), by its resolved path when not.
struct FileIdentity {
    std::string resolved;
    bool exists = false;
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;

    // A file that exists never equals one that does not. Two missing files match by resolved path,
    // so "a.csv" and "./a.csv" are caught before either is created.
    bool sameFileAs(const FileIdentity &other) const {
        if (exists && other.exists) {
            return device == other.device && inode == other.inode;
        }
        return !exists && !other.exists && resolved == other.resolved;
    }
};

FileIdentity identify(const std::string &path) {
    namespace fs = std::filesystem;
    FileIdentity identity;
    std::error_code ignored;
    // The error code keeps absolute() from throwing; lexically_normal() folds "." and ".." without
    // touching the disk.
    identity.resolved = fs::absolute(resolvedOutputPath(path), ignored).lexically_normal().string();
    struct stat info {};
    // stat follows symbolic links, so a link gets its target's device and inode. Any failure
    // leaves exists false, and the resolved path decides.
    if (stat(path.c_str(), &info) == 0) {
        identity.exists = true;
        identity.regular = S_ISREG(info.st_mode);
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
    }
    return identity;
}

struct IdentifiedFile {
    NamedPath named;
    FileIdentity identity;
};

std::vector<IdentifiedFile> identified(const std::vector<NamedPath> &files) {
    std::vector<IdentifiedFile> result;
    for (const NamedPath &file : files) {
        // "-" is a stream, not a path to look up; for outputs, standardOutput covers it.
        if (file.path != "-") result.push_back({file, identify(file.path)});
    }
    return result;
}

// Standard output as the checks know it, when an output ("-") goes there
// and another one could land in it too: /dev/stdout, /proc/self/fd/1, or
// the file or pipe it was redirected to. A character device other than a
// terminal (/dev/null) mixes nothing up and takes no part.
std::optional<IdentifiedFile> standardOutput(const std::vector<NamedPath> &outputs) {
    const auto named = std::find_if(outputs.begin(), outputs.end(),
                                    [](const NamedPath &output) { return output.path == "-"; });
    struct stat info {};
    if (named == outputs.end() || fstat(STDOUT_FILENO, &info) != 0 ||
        (S_ISCHR(info.st_mode) && isatty(STDOUT_FILENO) == 0)) {
        return std::nullopt;
    }
    // resolved stays empty: with exists set, sameFileAs either compares device and inode or
    // answers false.
    FileIdentity identity;
    identity.exists = true;
    identity.regular = S_ISREG(info.st_mode);
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    return IdentifiedFile{*named, identity};
}

[[noreturn]] void refuse(const NamedPath &a, const NamedPath &b) {
    // Picks the wording: "out.csv" and "./out.csv" are one name given twice, while a link and its
    // target are two names, so the message shows both.
    if (a.path == b.path || std::filesystem::path(a.path).lexically_normal() ==
                                std::filesystem::path(b.path).lexically_normal()) {
        throw InputError(fmt::format("{}: named by both {} and {}", b.path, a.option, b.option));
    }
    throw InputError(
        fmt::format("{}: {} names the same file as {} {}", b.path, b.option, a.option, a.path));
}

// An empty writer means the contents are already in the file, which then only needs closing.
void writeTo(AtomicFile &file, const std::function<bool(std::FILE *)> &write) {
    if (write) {
        // Cleared so that an older error is not reported; a writer that fails without setting
        // errno is told as EIO.
        errno = 0;
        if (!write(file.stream())) {
            throw OutputError(fmt::format("{}: cannot write: {}", file.path(),
                                          std::strerror(errno != 0 ? errno : EIO)));
        }
    }
    file.close();
}

}  // namespace

void rejectSharedFiles(const std::vector<NamedPath> &inputNames,
                       const std::vector<NamedPath> &outputNames) {
    const std::vector<IdentifiedFile> inputs = identified(inputNames);
    const std::vector<IdentifiedFile> outputs = identified(outputNames);
    const std::optional<IdentifiedFile> standard = standardOutput(outputNames);
    for (std::size_t j = 0; j < outputs.size(); ++j) {
        // The "-" output itself is not in outputs, so it is never compared with itself.
        if (standard && standard->identity.sameFileAs(outputs[j].identity)) {
            throw InputError(fmt::format("{}: {} names standard output, where {} writes",
                                         outputs[j].named.path, outputs[j].named.option,
                                         standard->named.option));
        }
        for (const IdentifiedFile &input : inputs) {
            // Only a regular input counts: a terminal or other device may be both read and
            // written.
            if (input.identity.regular && input.identity.sameFileAs(outputs[j].identity)) {
                refuse(input.named, outputs[j].named);
            }
        }
        for (std::size_t i = 0; i < j; ++i) {
            // The exemption needs two different paths: /dev/null given to two options by the same
            // name is still refused.
            const bool sameDevice = outputs[i].identity.exists && !outputs[i].identity.regular &&
                                    outputs[i].named.path != outputs[j].named.path &&
                                    outputs[i].identity.resolved != outputs[j].identity.resolved;
            if (!sameDevice && outputs[i].identity.sameFileAs(outputs[j].identity)) {
                refuse(outputs[i].named, outputs[j].named);
            }
        }
    }
}

void writeOutputs(std::vector<RunOutput> &outputs) {
    for (RunOutput &output : outputs) {
        // All files are opened before the first write, so a path that cannot be opened stops the
        // run early.
        if (output.path != "-" && !output.opened) {
            output.opened = std::make_unique<AtomicFile>(output.path);
        }
    }
    for (RunOutput &output : outputs) {
        if (output.opened && !output.opened->direct()) writeTo(*output.opened, output.write);
    }
    for (RunOutput &output : outputs) {
        // A "-" output must have a writer, as it is called without a check.
        if (output.path != "-") continue;
        errno = 0;
        // The flush belongs to the test: buffered text can seem written, and a full disk show only
        // here.
        if (!output.write(stdout) || std::fflush(stdout) != 0) {
            throw OutputError(fmt::format("standard output: cannot write: {}",
                                          std::strerror(errno != 0 ? errno : EIO)));
        }
    }
    // Borrowed pointers; outputs keeps ownership and must outlive the commit.
    std::vector<AtomicFile *> files;
    for (RunOutput &output : outputs) {
        if (!output.opened) continue;
        if (output.opened->direct()) writeTo(*output.opened, output.write);
        files.push_back(output.opened.get());
    }
    commitAll(files);
}

// The returned function holds a reference, so the text must outlive it; a temporary would dangle.
// An empty text counts as success, since 0 bytes are asked for and 0 written.
std::function<bool(std::FILE *)> textWriter(const std::string &text) {
    return [&text](std::FILE *stream) {
        return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    };
}

int runCommand(const std::function<int()> &body) {
    // Comes before the body, so that the handling is in place before the body can create a
    // temporary.
    removeTemporariesOnSignals();
    try {
        return body();
    } catch (const InputError &error) {
        printMessage(error.what());
        return kExitBadInput;
    } catch (const OutputError &error) {
        printMessage(error.what());
        return kExitOutputFailed;
    } catch (const std::bad_alloc &) {
        writeQuietly(stderr, "sarvetku: out of memory\n");  // no allocation here
        return kExitOutOfMemory;
    } catch (const std::system_error &error) {
        // The threads could not be started.
        printMessage(fmt::format("cannot run: {}", shownText(error.what())));
        // Shares the status of exhausted memory.
        return kExitOutOfMemory;
    } catch (const std::exception &error) {
        // Must stay the last handler: bad_alloc and system_error also derive from std::exception
        // and would end here with the wrong status.
        printMessage(fmt::format("cannot complete the run: {}", shownText(error.what())));
        return kExitOutputFailed;
    }
}

}  // namespace sarvetku::tool
