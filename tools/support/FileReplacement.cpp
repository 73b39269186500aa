/*
 * Writes the whole content to a temporary file named after the process id, flushes it and renames
 * it over the target; a failure at any step before that removes the temporary file.
 */
#include "tools/support/FileReplacement.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orvane::tools {

bool replaceFile(const std::string& path, std::string_view content) {
    // Beside the file, so the rename stays on one file system; the mode is that of any new file.
    const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    bool written = true;
    for (std::size_t done = 0; written && done < content.size();) {
        const ssize_t count = ::write(fd, content.data() + done, content.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A count of 0 ends the loop as a failure, since retrying without progress could spin
        // forever.
        written = count > 0;
        done += written ? static_cast<std::size_t>(count) : 0;
    }
    // fsync and close stand left of the && so that both run even after a failed write, and the
    // descriptor is released on every path.
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool replaceFile(const std::string& path, const std::vector<std::uint8_t>& content) {
    return replaceFile(path, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

}  // namespace orvane::tools
