// User defaults kept in one JSON document per user, $XDG_CONFIG_HOME/orvane-extender/defaults.json.
// Each entry is stored with its kind: a JSON string, an array of strings, or data: {"json": {...}} for data
// that is the compact text of a JSON object (kept with its members in their order, so that a person can
// read and edit it), else {"data": "<Base64>"}. Both forms of data are read.
//
// The file is loaded at creation. Every change re-reads the file under an advisory lock (flock on
// "defaults.json.lock" beside it), replaces or removes only the changed key, keeps every other key as
// the file has it, and writes the result atomically (temporary file in the same folder, fsync, rename,
// fsync of the folder). So two processes of the same user never erase each other's keys, and a crash
// leaves either the old or the new document, never a torn one.
//
// Nothing the user had is destroyed silently: a file that does not parse is moved aside to
// "defaults.json.corrupt-<UTC time>" with an error log line, and the store starts empty; entries of a
// shape this version does not know are read as none and written back untouched. When a write fails
// (disk full, read-only folder) the error is logged, the changed value stays in memory, and the next
// successful write stores it too.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "OrvaneKit/Settings/UserDefaults.hpp"

namespace orvane {

class FileUserDefaults final : public UserDefaults {
  public:
    // The document keeps members in the order they were read or added.
    using Document = nlohmann::ordered_json;

    // Seams for tests that stop a write half way, as a crash would.
    struct Hooks {
        // Runs after the temporary file is written and synced, before it replaces the document.
        std::function<void(const std::filesystem::path& temporary)> beforeRename;
    };

    // $XDG_CONFIG_HOME/orvane-extender/defaults.json, with ~/.config in place of XDG_CONFIG_HOME when
    // that is unset or not an absolute path.
    static std::filesystem::path standardPath();

    // The store of the current user at standardPath().
    FileUserDefaults();
    explicit FileUserDefaults(std::filesystem::path path, Hooks hooks = {});

    const std::filesystem::path& path() const { return path_; }

    std::optional<DefaultsValue> value(std::string_view key) const override;
    // Text that is not valid UTF-8 (in the key or the value) cannot be stored in the document: such a
    // change is refused with an error log line and the store keeps what it had.
    void setValue(std::string_view key, std::optional<DefaultsValue> value) override;

  private:
    void load();
    // Writes the file with every unsaved change; the mutex is held.
    void persistLocked();

    const std::filesystem::path path_;
    const Hooks hooks_;
    mutable std::mutex mutex_;
    // The document as this process knows it: the file's content with this process's changes.
    Document document_ = Document::object();
    // Changes not yet in the file (none = removal), applied again by the next write until one succeeds.
    std::map<std::string, std::optional<Document>, std::less<>> unsaved_;
};

}  // namespace orvane
