// A display that exists only in software, sized for one viewer, and the numbers by which the program
// recognises its own virtual displays.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvane {

class VirtualDisplay {
  public:
    // Vendor and product numbers of every virtual display this program creates.
    static constexpr std::uint32_t vendorID = 0x4B52;
    static constexpr std::uint32_t productID = 0x4F56;

    // The serial number of a viewer's virtual display: djb2 over the id's UTF-8 bytes in wrapping
    // 64-bit arithmetic, low 32 bits. The same id gives the same number on every run and machine.
    static std::uint32_t serial(std::string_view viewerID);
};

}  // namespace orvane
