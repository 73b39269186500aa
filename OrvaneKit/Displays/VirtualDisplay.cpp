#include "OrvaneKit/Displays/VirtualDisplay.hpp"

namespace orvane {

std::uint32_t VirtualDisplay::serial(std::string_view viewerID) {
    std::uint64_t hash = 5381;
    for (const char byte : viewerID) {
        hash = hash * 33 + static_cast<unsigned char>(byte);
    }
    return static_cast<std::uint32_t>(hash);
}

}  // namespace orvane
