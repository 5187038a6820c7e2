// An output file written under a temporary name beside its final path and
// renamed into place only when commit() is called, so that a run that fails
// leaves neither a partial file nor its temporary behind. A symbolic link
// stays and its target is replaced. A path that is not a regular file (a
// device such as /dev/null, a pipe) is written directly: renaming over it
// would replace the device.
#ifndef SARVETKU_TOOL_ATOMIC_FILE_H
#define SARVETKU_TOOL_ATOMIC_FILE_H

#include <cstdio>
#include <string>

namespace sarvetku::tool {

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
    // before commit().
    bool direct() const { return temporary_.empty(); }

    // Flushes and closes the temporary file; throws OutputError on a write
    // error (a full disk shows here at the latest).
    void close();
    // Renames the closed temporary file to the final path.
    void commit();

private:
    std::string path_;       // as given, for messages
    std::string target_;     // the file that is replaced
    std::string temporary_;  // empty when writing directly
    std::FILE *stream_ = nullptr;
    bool committed_ = false;
};

}  // namespace sarvetku::tool

#endif
