/*
 * Keeps the list of outputs as JSON in one file per compositor, shared by processes through an
 * flock on that file. Reads and changes both go through update, which locks, parses, lets the
 * caller edit the entries and rewrites the file in place when asked to. Because the file is not
 * replaced by a new one, the lock held on it stays valid for those waiting at the same path.
 */
#include "OrvaneKit/Platform/Linux/Wlroots/OutputRecord.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace orvane::wlroots {

namespace {

// Locks the file for as long as it lives.
class LockedFile {
  public:
    // Creates a missing file for its owner alone and blocks until the lock is free. A failure of
    // either step leaves fd_ at -1, which ok reports.
    explicit LockedFile(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~LockedFile() {
        if (fd_ >= 0) {
            ::close(fd_);  // also releases the lock
        }
    }
    // A copy would close the same descriptor twice and give up the lock early.
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    bool ok() const { return fd_ >= 0; }

    // Rewinds, then reads in pieces until read returns 0 at the end. A file just created gives an
    // empty string, which parse turns into no entries.
    std::string read() const {
        std::string content;
        char buffer[4096];
        ::lseek(fd_, 0, SEEK_SET);
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof(buffer))) > 0;) {
            content.append(buffer, static_cast<std::size_t>(n));
        }
        return content;
    }

    bool write(const std::string& content) const {
        // Emptied first, so that a shorter text leaves no tail of the old one behind.
        if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
            return false;
        }
        std::size_t done = 0;
        // write may take fewer bytes than offered; the next turn goes on after those already
        // taken.
        while (done < content.size()) {
            const ssize_t n = ::write(fd_, content.data() + done, content.size() - done);
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return ::fsync(fd_) == 0;
    }

  private:
    int fd_;
};

std::vector<OwnedOutput> parse(const std::string& content) {
    std::vector<OwnedOutput> entries;
    // The last argument turns exceptions off: malformed text gives a discarded value, which is no
    // object and so ends in an empty list.
    const auto json = nlohmann::json::parse(content, nullptr, false);
    if (!json.is_object() || !json.contains("outputs") || !json["outputs"].is_array()) {
        return entries;
    }
    for (const auto& item : json["outputs"]) {
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) {
            continue;
        }
        // A missing, negative or non-numeric value counts as 0.
        auto number = [&item](const char* key) -> std::uint32_t {
            const auto found = item.find(key);
            return found != item.end() && found->is_number_unsigned() ? found->get<std::uint32_t>() : 0;
        };
        OwnedOutput entry;
        entry.name = item["name"].get<std::string>();
        entry.ownerPid = item.value("ownerPid", 0);
        entry.vendor = number("vendor");
        entry.product = number("product");
        entry.serial = number("serial");
        entry.displayName = item.value("displayName", std::string());
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Uses the same keys as parse, so a new field has to be added in both.
std::string serialise(const std::vector<OwnedOutput>& entries) {
    nlohmann::json outputs = nlohmann::json::array();
    for (const auto& entry : entries) {
        outputs.push_back({{"name", entry.name},
                           {"ownerPid", entry.ownerPid},
                           {"vendor", entry.vendor},
                           {"product", entry.product},
                           {"serial", entry.serial},
                           {"displayName", entry.displayName}});
    }
    return nlohmann::json{{"outputs", outputs}}.dump();
}

}  // namespace

OutputRecord::OutputRecord(std::string folder, const std::string& compositorKey) {
    ::mkdir(folder.c_str(), 0700);
    // One file per compositor: a socket path names one compositor process for its life.
    std::string key;
    // Slashes become underscores too, which makes the path a flat file name:
    // "/run/user/1000/sway.sock" gives "outputs_run_user_1000_sway.sock.json".
    for (const char c : compositorKey) {
        key += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
    }
    path_ = folder + "/outputs" + key + ".json";
}

// The lock lasts until `file` goes out of scope, so no other copy can write between the read and
// the write. `change` must not use the record itself: a second open of the file would wait for the
// lock held here, without end.
bool OutputRecord::update(const std::function<bool(std::vector<OwnedOutput>&)>& change) const {
    LockedFile file(path_);
    if (!file.ok()) {
        return false;
    }
    auto entries = parse(file.read());
    if (!change(entries)) {
        // Leaving the file as it was counts as success.
        return true;
    }
    return file.write(serialise(entries));
}

// Copies the list under the lock and answers false, so nothing is written. An unopenable file
// gives an empty list.
std::vector<OwnedOutput> OutputRecord::entries() const {
    std::vector<OwnedOutput> result;
    update([&result](std::vector<OwnedOutput>& entries) {
        result = entries;
        return false;
    });
    return result;
}

std::optional<OwnedOutput> OutputRecord::find(const std::string& name) const {
    for (auto& entry : entries()) {
        if (entry.name == name) {
            return entry;
        }
    }
    return std::nullopt;
}

std::string OutputRecord::defaultFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return std::string(runtime) + "/orvane-extender";
    }
    return "/tmp/orvane-extender-" + std::to_string(::getuid());
}

bool processAlive(int pid) {
    // Signal 0 is not delivered but checks that the process exists; EPERM means that it does,
    // under another user. The test for a positive pid matters because kill takes 0 and negative
    // numbers as process groups.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace orvane::wlroots
