// Files that a script may read at any moment: written beside their place and renamed over it, so a
// reader sees the old file or the whole new one, never half of one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {

// False when the file cannot be written; the old one, if any, is left as it was.
bool replaceFile(const std::string& path, std::string_view content);
bool replaceFile(const std::string& path, const std::vector<std::uint8_t>& content);

}  // namespace orvane::tools
