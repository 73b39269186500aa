/*
 * Reads whole files and replaces them through a temporary file that is removed again when writing,
 * syncing or renaming fails. The two functions use their optional results in opposite ways: a
 * value from readPrivateFile is the content, while a value from writePrivateFile is an error text
 * and none means success.
 */
#include "OrvaneKit/Web/PrivateFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace orvane {

std::optional<std::string> readPrivateFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::optional<std::string> writePrivateFile(const std::filesystem::path& path, const std::string& content) {
    std::error_code error;
    const auto folder = path.parent_path();
    if (!folder.empty() && !std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (error) {
            return error.message();
        }
        ::chmod(folder.c_str(), 0700);
    }
    // Placed beside the target because rename replaces a file atomically only within one file
    // system. The process id keeps two processes from writing the same temporary file.
    const auto temporary = path.string() + ".tmp-" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::strerror(errno);
    }
    // A file left by an older run may have had a wider mode.
    ::fchmod(fd, 0600);
    std::size_t written = 0;
    // write may take only part of the content, so each round resumes at the count written so far.
    // Empty content skips the loop and stores an empty file.
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const std::string text = std::strerror(errno);
            ::close(fd);
            ::unlink(temporary.c_str());
            return text;
        }
        written += static_cast<std::size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string text = std::strerror(errno);
        ::unlink(temporary.c_str());
        return text;
    }
    return std::nullopt;
}

}  // namespace orvane
