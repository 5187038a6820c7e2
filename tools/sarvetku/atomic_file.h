// An output file written under a temporary name beside its final path and
// renamed into place only when the run commits, so that a run that fails
// leaves neither a partial file nor its temporary behind, and every output
// it names as it was. A symbolic link stays (followed to its target, which
// is replaced or, when the link dangles, created). A path that is not a
// regular file (a device such as /dev/null, a pipe) is written directly:
// renaming over it would replace the device.
#ifndef SARVETKU_TOOL_ATOMIC_FILE_H
#define SARVETKU_TOOL_ATOMIC_FILE_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace sarvetku::tool {

// The file an output path names: its symbolic links followed, through
// dangling ones too. A loop of links throws OutputError.
std::string resolvedOutputPath(const std::string &path);

class AtomicFile {
public:
    // Creates the temporary file (or opens the device); throws OutputError
    // when it cannot.
    explicit AtomicFile(std::string path);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    const std::string &path() const { return path_; }
    std::FILE *stream() { return stream_; }
    // Written in place (a device or a pipe), so that what is written shows
    // before the commit.
    bool direct() const { return temporary_.empty(); }

    // Flushes and closes the file; throws OutputError on a write error (a
    // full disk shows here at the latest).
    void close();

private:
    friend void commitAll(const std::vector<AtomicFile *> &files);

    void replaceTarget();
    void restoreTarget() noexcept;
    void dropBackup() noexcept;

    std::string path_;       // as given, for messages
    std::string target_;     // the file that is replaced
    std::string temporary_;  // empty when writing directly
    std::string backup_;     // a second name of the replaced file, until the commit is done
    std::FILE *stream_ = nullptr;
    bool replaced_ = false;
};

// Closes the files and renames each temporary over its target. When one
// rename fails, the targets already replaced get their old files back (or
// are removed when there were none) and OutputError names the one that
// failed.
void commitAll(const std::vector<AtomicFile *> &files);

}  // namespace sarvetku::tool

#endif
