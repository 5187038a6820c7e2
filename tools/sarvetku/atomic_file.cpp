#include "atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "input_error.h"

namespace sarvetku::tool {
namespace {

[[noreturn]] void failWriting(const std::string &path) {
    throw OutputError(fmt::format("{}: cannot write: {}", path, std::strerror(errno)));
}

// The permissions a newly created file gets (mkstemp's are owner-only).
mode_t newFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
    std::string pattern = path_ + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        failWriting(path_);
    }
    temporary_ = name.data();
    if (fchmod(fd, newFileMode()) != 0 || (stream_ = fdopen(fd, "wb")) == nullptr) {
        const int saved = errno;
        ::close(fd);
        std::remove(temporary_.c_str());
        errno = saved;
        failWriting(path_);
    }
}

AtomicFile::~AtomicFile() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
    }
    if (!committed_) {
        std::remove(temporary_.c_str());
    }
}

void AtomicFile::close() {
    std::FILE *stream = stream_;
    stream_ = nullptr;
    const bool failed = std::ferror(stream) != 0;
    if (std::fclose(stream) != 0 || failed) {
        if (failed && errno == 0) {
            errno = EIO;
        }
        failWriting(path_);
    }
}

void AtomicFile::commit() {
    if (stream_ != nullptr) {
        close();
    }
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        failWriting(path_);
    }
    committed_ = true;
}

}  // namespace sarvetku::tool
