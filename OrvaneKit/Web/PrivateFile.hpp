// Files only their owner may read (mode 0600): the TLS key and the device-token hashes. Written
// atomically, so a crash leaves the old or the new content.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvane {

// The whole file, or none when it cannot be read.
std::optional<std::string> readPrivateFile(const std::filesystem::path& path);
// Writes a temporary file of mode 0600 beside `path`, syncs it and renames it over `path`; makes the
// folder (0700) when missing. The system's text on failure.
std::optional<std::string> writePrivateFile(const std::filesystem::path& path, const std::string& content);

}  // namespace orvane
