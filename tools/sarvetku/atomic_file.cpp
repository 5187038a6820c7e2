#include "atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

// The path a symbolic link points to, or the path itself.
std::string followLink(const std::string &path) {
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error)) {
        return path;
    }
    const auto target = std::filesystem::weakly_canonical(path, error);
    return error ? path : target.string();
}

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)), target_(followLink(path_)) {
    struct stat existing {};
    const bool exists = stat(target_.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        if ((stream_ = std::fopen(target_.c_str(), "wb")) == nullptr) {
            failWriting(path_);
        }
        return;
    }
    std::string pattern = target_ + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        failWriting(path_);
    }
    temporary_ = name.data();
    // A replaced file keeps its permissions; a new one gets the usual ones.
    const mode_t mode = exists ? (existing.st_mode & 07777) : newFileMode();
    if (fchmod(fd, mode) != 0 || (stream_ = fdopen(fd, "wb")) == nullptr) {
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
    if (!committed_ && !temporary_.empty()) {
        std::remove(temporary_.c_str());
    }
}

void AtomicFile::close() {
    std::FILE *stream = stream_;
    stream_ = nullptr;
    errno = 0;
    const bool failed = std::ferror(stream) != 0;
    if (std::fclose(stream) != 0 || failed) {
        if (errno == 0) {
            errno = EIO;
        }
        failWriting(path_);
    }
}

void AtomicFile::commit() {
    if (stream_ != nullptr) {
        close();
    }
    if (!temporary_.empty() && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        failWriting(path_);
    }
    committed_ = true;
}

}  // namespace sarvetku::tool
