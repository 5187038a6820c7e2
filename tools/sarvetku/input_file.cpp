/*
 * Loads a whole file into a string with open, fstat and a read loop, and turns a byte offset in
 * such a string into a line and column. The size limit is tested against the size fstat reports
 * and again for each chunk, because a pipe or device reports no useful size and a file can grow
 * while it is read. Failures leave as InputError, and the descriptor's owner closes it on the way
 * out.
 */
#include "input_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "input_error.h"

namespace sarvetku::tool {
namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void failReading(const std::string &path, int error) {
    throw InputError(fmt::format("{}: cannot read: {}", path, std::strerror(error)));
}

std::string sizeText(std::size_t bytes) {
    return bytes % (std::size_t{1} << 20) == 0 ? fmt::format("{} MiB", bytes >> 20)
                                               : fmt::format("{} bytes", bytes);
}

}  // namespace

std::string readInputFile(const std::string &path, std::size_t maxBytes) {
    const Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        throw InputError(fmt::format("{}: cannot open: {}", path, std::strerror(errno)));
    }
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) {
        failReading(path, errno);
    }
    // Opening a directory for reading succeeds, so it is refused here with the error that read
    // would give.
    if (S_ISDIR(info.st_mode)) {
        failReading(path, EISDIR);
    }
    const auto tooLong = [&] {
        throw InputError(fmt::format("{}: longer than {}, more than any such file needs", path,
                                     sizeText(maxBytes)));
    };
    std::string text;
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        if (static_cast<unsigned long long>(info.st_size) > maxBytes) {
            tooLong();
        }
        text.reserve(static_cast<std::size_t>(info.st_size));
    }
    // Read a chunk at a time and appended, so that a file of known size
    // fills its reserved text exactly and the end is found without growing it.
    std::vector<char> chunk(std::size_t{1} << 16);
    for (;;) {
        const ssize_t got = read(fd.get(), chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            failReading(path, errno);
        }
        if (got == 0) break;
        const auto size = static_cast<std::size_t>(got);
        if (const void *nul = std::memchr(chunk.data(), '\0', size)) {
            // The offset is taken before the chunk is appended; the append then gives
            // lineAndColumn the text up to the NUL.
            const std::size_t at = text.size() + static_cast<std::size_t>(static_cast<const char *>(nul) - chunk.data());
            text.append(chunk.data(), size);
            const auto [line, column] = lineAndColumn(text, at);
            throw InputError(fmt::format("{}:{}:{}: a NUL byte: this is not a text file", path,
                                         line, column));
        }
        // text never exceeds maxBytes, so the subtraction cannot wrap. With a limit of 10 and 8
        // bytes held, a chunk of 3 is refused since 3 > 2.
        if (size > maxBytes - text.size()) {
            tooLong();
        }
        text.append(chunk.data(), size);
    }
    return text;
}

std::pair<long, long> lineAndColumn(const std::string &text, std::size_t offset) {
    long line = 1;
    long column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        const bool lineEnds = text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'));
        if (lineEnds) {
            ++line;
            column = 1;
        } else if (text[i] != '\r') {
            ++column;
        }
    }
    return {line, column};
}

}  // namespace sarvetku::tool
