/*
 * Turns the owner of an output into one line of text and back, and tells whether that owner still
 * runs. parse() reads what text() writes, and alive() and isCurrentProcess() then compare the tag
 * with current(). The boot id is compared along with the pid because pids are handed out afresh
 * after a restart.
 */
#include "OrvaneKit/Platform/Linux/X11/OwnerTag.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>

namespace orvane::x11 {

namespace {

std::string readBootID() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id.empty() ? "unknown" : id;
}

}  // namespace

std::string OwnerTag::text() const {
    return "pid=" + std::to_string(pid) + " boot=" + bootID;
}

std::optional<OwnerTag> OwnerTag::parse(std::string_view text) {
    constexpr std::string_view pidKey = "pid=", bootKey = " boot=";
    if (!text.starts_with(pidKey)) {
        return std::nullopt;
    }
    text.remove_prefix(pidKey.size());
    OwnerTag tag;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), tag.pid);
    // A pid of 0 or below is refused because kill() takes such numbers as process groups, not as
    // one process.
    if (ec != std::errc{} || tag.pid <= 0) {
        return std::nullopt;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (!text.starts_with(bootKey) || text.size() == bootKey.size()) {
        return std::nullopt;
    }
    tag.bootID = std::string(text.substr(bootKey.size()));
    return tag;
}

OwnerTag OwnerTag::current() {
    static const std::string bootID = readBootID();
    return OwnerTag{getpid(), bootID};  // the pid is read each time: a forked child is another owner
}

bool OwnerTag::alive() const {
    if (bootID != current().bootID) {
        return false;  // the machine restarted since
    }
    // Signal 0 delivers nothing and just checks the pid; EPERM means that the process exists.
    return kill(pid, 0) == 0 || errno == EPERM;
}

bool OwnerTag::isCurrentProcess() const {
    const OwnerTag self = current();
    return pid == self.pid && bootID == self.bootID;
}

}  // namespace orvane::x11
