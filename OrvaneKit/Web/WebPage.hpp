// The viewer page's files (HTML, CSS, JavaScript), built into the program so that the endpoint
// serves the page that matches it.
#pragma once

#include <optional>
#include <string_view>

namespace orvane {

struct WebPageFile {
    std::string_view contentType;
    std::string_view body;
};

// The file served at the path ("/" is the page itself); none for any other path.
std::optional<WebPageFile> webPageFile(std::string_view path);

}  // namespace orvane
