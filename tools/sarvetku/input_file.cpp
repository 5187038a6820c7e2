#include "input_file.h"

#include <cerrno>
#include <cstring>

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
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    for (;;) {
        const std::size_t at = text.size();
        if (text.capacity() - at < kChunk) {
            text.reserve(std::max(2 * text.capacity(), at + kChunk));
        }
        text.resize(text.capacity());
        const ssize_t got = read(fd.get(), &text[at], text.size() - at);
        if (got < 0) {
            const int error = errno;
            text.resize(at);
            if (error == EINTR) continue;
            failReading(path, error);
        }
        text.resize(at + static_cast<std::size_t>(got));
        if (got == 0) break;
        if (const void *nul = std::memchr(text.data() + at, '\0', static_cast<std::size_t>(got))) {
            const auto [line, column] =
                lineAndColumn(text, static_cast<std::size_t>(static_cast<const char *>(nul) - text.data()));
            throw InputError(fmt::format("{}:{}:{}: a NUL byte: this is not a text file", path,
                                         line, column));
        }
        if (text.size() > maxBytes) {
            tooLong();
        }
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
