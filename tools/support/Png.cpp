/*
 * Builds the PNG in memory: the signature, then the IHDR, IDAT and IEND chunks in that order, each
 * appended to the same vector by one lambda. The caller must pass at least width x height x 3
 * bytes, because the rows are copied without a check.
 */
#include "tools/support/Png.hpp"

#include <zlib.h>

namespace orvane::tools {

std::vector<std::uint8_t> encodePNG(const std::vector<std::uint8_t>& rgb, int width, int height) {
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto put32 = [](std::vector<std::uint8_t>& out, std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    };
    // The length counts the body alone, while the CRC covers type and body, hence the position
    // remembered before the type. IEND therefore still carries a CRC although its body is empty.
    auto chunk = [&](const char* type, const std::vector<std::uint8_t>& body) {
        put32(png, static_cast<std::uint32_t>(body.size()));
        const std::size_t typeAt = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), body.begin(), body.end());
        const uLong crc = crc32(0, png.data() + typeAt, static_cast<uInt>(png.size() - typeAt));
        put32(png, static_cast<std::uint32_t>(crc));
    };
    std::vector<std::uint8_t> header;
    put32(header, static_cast<std::uint32_t>(width));
    put32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, standard filters, no interlace
    chunk("IHDR", header);

    const std::size_t row = static_cast<std::size_t>(width) * 3;
    std::vector<std::uint8_t> raw;
    raw.reserve((row + 1) * height);
    for (int y = 0; y < height; ++y) {
        // Each row starts with its own filter byte, so a 2 x 2 picture makes 2 x (1 + 6) = 14 raw
        // bytes.
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), rgb.begin() + y * row, rgb.begin() + (y + 1) * row);
    }
    // compressBound gives the worst-case size; compress2 overwrites packedSize with the size
    // really used, and the resize cuts off the rest.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packedSize);
    compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_SPEED);
    packed.resize(packedSize);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return png;
}

}  // namespace orvane::tools
