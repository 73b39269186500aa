// A private folder for one test's user-defaults files, removed with everything in it afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace orvane::test {

class SettingsTestFolder {
  public:
    SettingsTestFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-settings-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so pattern names the real folder only
        // once the call has succeeded. On failure path_ stays empty.
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~SettingsTestFolder() {
        std::error_code ignored;
        // The error_code overload reports a failed removal instead of throwing, which matters
        // because an exception leaving a destructor ends the process.
        std::filesystem::remove_all(path_, ignored);
    }
    // Copying is deleted because two owners of one path would mean the first to go removes the
    // folder under the other.
    SettingsTestFolder(const SettingsTestFolder&) = delete;
    SettingsTestFolder& operator=(const SettingsTestFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path defaultsFile() const { return path_ / "defaults.json"; }

  private:
    std::filesystem::path path_;
};

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace orvane::test
