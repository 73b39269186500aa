// Which of a compositor's outputs this program made, kept in a file beside the compositor's socket
// state ($XDG_RUNTIME_DIR) so that every copy of the program sees it: the output's name, the process
// that uses it now (0 when it is free for reuse) and the identity that the display reports, which
// headless outputs cannot carry themselves. Every change happens under an exclusive lock of the file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::wlroots {

struct OwnedOutput {
    std::string name;
    int ownerPid = 0;  // 0: free, ours to reuse
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
    std::uint32_t serial = 0;
    std::string displayName;

    friend bool operator==(const OwnedOutput&, const OwnedOutput&) = default;
};

class OutputRecord {
  public:
    // The record of the compositor reached through `compositorKey` (its IPC socket path), in `folder`.
    OutputRecord(std::string folder, const std::string& compositorKey);

    const std::string& path() const { return path_; }

    // Runs `change` on the entries under the file's lock and writes them back when it answers true.
    // False when the file cannot be opened or written.
    bool update(const std::function<bool(std::vector<OwnedOutput>&)>& change) const;
    std::vector<OwnedOutput> entries() const;
    std::optional<OwnedOutput> find(const std::string& name) const;

    // The folder for records: $XDG_RUNTIME_DIR/orvane-extender, else /tmp/orvane-extender-<uid>.
    static std::string defaultFolder();

  private:
    std::string path_;
};

// Whether the process still runs (a pid of 0 never does).
bool processAlive(int pid);

}  // namespace orvane::wlroots
