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
#include "removal_on_signal.h"

namespace sarvetku::tool {
namespace {

[[noreturn]] void failWriting(const std::string &path, int error) {
    throw OutputError(fmt::format("{}: cannot write: {}", path, std::strerror(error)));
}

// The permissions a newly created file gets (mkstemp's are owner-only).
mode_t newFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// A free name beside path, created as an empty file by mkstemp.
std::string uniqueSibling(const std::string &path, int &fd) {
    std::string name = path + ".XXXXXX";
    fd = mkstemp(name.data());
    return fd < 0 ? std::string() : name;
}

}  // namespace

std::string resolvedOutputPath(const std::string &path) {
    namespace fs = std::filesystem;
    fs::path current(path);
    // As many links as the system follows in one path.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error))) {
            return current.string();
        }
        const fs::path target = fs::read_symlink(current, error);
        if (error) {
            return current.string();
        }
        const fs::path next = target.is_absolute() ? target : current.parent_path() / target;
        // A link that leads somewhere its target's text does not name, such
        // as /dev/stdout -> /proc/self/fd/1 -> "pipe:[...]", is written
        // through as it stands.
        if (!fs::exists(fs::symlink_status(next, error)) && fs::exists(fs::status(current, error))) {
            return current.string();
        }
        current = next;
    }
    failWriting(path, ELOOP);
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)), target_(resolvedOutputPath(path_)) {
    struct stat existing {};
    const bool exists = stat(target_.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        if ((stream_ = std::fopen(target_.c_str(), "wb")) == nullptr) {
            failWriting(path_, errno);
        }
        return;
    }
    int fd = -1;
    temporary_ = uniqueSibling(target_, fd);
    if (fd < 0) {
        failWriting(path_, errno);
    }
    registerTemporary(temporary_.c_str());
    // A replaced file keeps its permissions; a new one gets the usual ones.
    const mode_t mode = exists ? (existing.st_mode & 07777) : newFileMode();
    if (fchmod(fd, mode) != 0 || (stream_ = fdopen(fd, "wb")) == nullptr) {
        const int saved = errno;
        ::close(fd);
        failWriting(path_, saved);  // the destructor removes the temporary
    }
}

AtomicFile::~AtomicFile() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
    }
    if (!temporary_.empty() && !replaced_) {
        std::remove(temporary_.c_str());
    }
    if (!temporary_.empty()) {
        unregisterTemporary(temporary_.c_str());
    }
    dropBackup();
}

void AtomicFile::close() {
    if (stream_ == nullptr) {
        return;
    }
    std::FILE *stream = stream_;
    stream_ = nullptr;
    errno = 0;
    const bool failed = std::ferror(stream) != 0;
    if (std::fclose(stream) != 0 || failed) {
        failWriting(path_, errno != 0 ? errno : EIO);
    }
}

void AtomicFile::replaceTarget() {
    close();
    if (direct()) {
        return;
    }
    // The old file keeps a second name until every output is in place, so
    // that a later failure can put it back.
    struct stat old {};
    if (lstat(target_.c_str(), &old) == 0) {
        int fd = -1;
        backup_ = uniqueSibling(target_, fd);
        if (fd < 0) {
            failWriting(path_, errno);
        }
        ::close(fd);
        // rename, not link: a file system without hard links has it too.
        if (std::rename(target_.c_str(), backup_.c_str()) != 0) {
            const int error = errno;
            std::remove(backup_.c_str());
            backup_.clear();
            failWriting(path_, error);
        }
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        restoreTarget();
        failWriting(path_, error);
    }
    replaced_ = true;
}

void AtomicFile::restoreTarget() noexcept {
    if (!backup_.empty()) {
        // Should even this fail, the old file stays under the backup name
        // rather than be removed.
        std::rename(backup_.c_str(), target_.c_str());
        backup_.clear();
    } else if (replaced_) {
        std::remove(target_.c_str());
    }
    replaced_ = false;
}

void AtomicFile::dropBackup() noexcept {
    if (!backup_.empty()) {
        std::remove(backup_.c_str());
        backup_.clear();
    }
}

void commitAll(const std::vector<AtomicFile *> &files) {
    for (AtomicFile *file : files) {
        file->close();
    }
    const SignalsHeld held;
    std::size_t done = 0;
    try {
        for (; done < files.size(); ++done) {
            files[done]->replaceTarget();
        }
    } catch (...) {
        while (done > 0) {
            files[--done]->restoreTarget();
        }
        throw;
    }
    for (AtomicFile *file : files) {
        file->dropBackup();
    }
}

}  // namespace sarvetku::tool
