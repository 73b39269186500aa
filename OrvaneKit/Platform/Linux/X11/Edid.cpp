/*
 * Packs a display identity, size and preferred timing into a 128-byte EDID block, and reads the
 * identity back from such data. Both directions share the header bytes, the four descriptor
 * offsets and the name tag, so a change to one affects both. encodeEdid() fills the fixed fields,
 * then the descriptors, and computes the checksum last because it covers all bytes before it.
 * decodeEdid() accepts truncated data and leaves the name empty when no complete name descriptor
 * is present.
 */
#include "OrvaneKit/Platform/Linux/X11/Edid.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::x11 {

namespace {

constexpr std::array<std::uint8_t, 8> header{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t descriptorOffsets[] = {54, 72, 90, 108};
constexpr std::uint8_t nameTag = 0xFC;
constexpr std::uint8_t dummyTag = 0x10;

// Printable ASCII only: a dash for the en and em dashes of our names, a question mark for the rest.
std::string asciiName(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size() && out.size() < 13;) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x80) {
            out.push_back(byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?');
            ++i;
            continue;
        }
        // The lead byte gives the length of the UTF-8 sequence, so a whole character becomes one
        // output character: a two-byte letter gives a single question mark. A stray continuation
        // byte counts as length 1, which keeps the loop moving.
        std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        const bool dash = name.compare(i, 3, "\xE2\x80\x93") == 0 || name.compare(i, 3, "\xE2\x80\x94") == 0;
        out.push_back(dash ? '-' : '?');
        i += length;
    }
    return out;
}

void writeDescriptorHeader(std::uint8_t* d, std::uint8_t tag) {
    // The zeros in the first two bytes, where a timing has its clock, mark this as a display
    // descriptor; decodeEdid() tests them.
    std::fill(d, d + 18, 0);
    d[3] = tag;
}

// Returns false before writing anything when a value does not fit, and the caller then puts a
// dummy descriptor in its place.
bool writeDetailedTiming(std::uint8_t* d, const ModeTiming& t, std::uint32_t widthMM,
                         std::uint32_t heightMM) {
    // Rounded to the nearest 10 kHz: 138,652,800 Hz gives 13865, stored low byte first as 0x29,
    // 0x36.
    const std::uint64_t clock10kHz = (t.dotClock + 5'000) / 10'000;
    const std::uint32_t hBlank = t.hTotal - t.width;
    const std::uint32_t vBlank = t.vTotal - t.height;
    const std::uint32_t hOffset = t.hSyncStart - t.width, hWidth = t.hSyncEnd - t.hSyncStart;
    const std::uint32_t vOffset = t.vSyncStart - t.height, vWidth = t.vSyncEnd - t.vSyncStart;
    // The clock has 16 bits, sizes and blanking 12, horizontal sync 10 and vertical sync 6. A
    // total smaller than its active size wraps to a huge unsigned number and is refused here too.
    if (clock10kHz == 0 || clock10kHz > 0xFFFF || t.width > 0xFFF || hBlank > 0xFFF || t.height > 0xFFF ||
        vBlank > 0xFFF || hOffset > 0x3FF || hWidth > 0x3FF || vOffset > 0x3F || vWidth > 0x3F) {
        return false;
    }
    widthMM = std::min<std::uint32_t>(widthMM, 0xFFF);
    heightMM = std::min<std::uint32_t>(heightMM, 0xFFF);
    d[0] = clock10kHz & 0xFF;
    d[1] = (clock10kHz >> 8) & 0xFF;
    d[2] = t.width & 0xFF;
    d[3] = hBlank & 0xFF;
    // Holds the upper four bits of both values: width 1920 (0x780) with blanking 160 (0x0A0) gives
    // 0x70.
    d[4] = static_cast<std::uint8_t>(((t.width >> 8) << 4) | (hBlank >> 8));
    d[5] = t.height & 0xFF;
    d[6] = vBlank & 0xFF;
    d[7] = static_cast<std::uint8_t>(((t.height >> 8) << 4) | (vBlank >> 8));
    d[8] = hOffset & 0xFF;
    d[9] = hWidth & 0xFF;
    d[10] = static_cast<std::uint8_t>(((vOffset & 0xF) << 4) | (vWidth & 0xF));
    // Collects the bits above those in bytes 8 to 10, two for each of the four sync values.
    d[11] = static_cast<std::uint8_t>(((hOffset >> 8) << 6) | ((hWidth >> 8) << 4) | ((vOffset >> 4) << 2) |
                                      (vWidth >> 4));
    d[12] = widthMM & 0xFF;
    d[13] = heightMM & 0xFF;
    d[14] = static_cast<std::uint8_t>(((widthMM >> 8) << 4) | (heightMM >> 8));
    d[15] = 0;
    d[16] = 0;
    // Digital separate sync with the polarities of the timing.
    d[17] = static_cast<std::uint8_t>(0x18 | (t.vSyncPositive ? 0x04 : 0) | (t.hSyncPositive ? 0x02 : 0));
    return true;
}

}  // namespace

EdidBlock encodeEdid(const EdidContents& contents) {
    EdidBlock e{};
    std::copy(header.begin(), header.end(), e.begin());
    const auto& id = contents.identity;
    // The vendor is stored high byte first, the product and serial low byte first; decodeEdid()
    // mirrors this.
    e[8] = static_cast<std::uint8_t>(id.vendor >> 8);
    e[9] = static_cast<std::uint8_t>(id.vendor & 0xFF);
    e[10] = static_cast<std::uint8_t>(id.product & 0xFF);
    e[11] = static_cast<std::uint8_t>(id.product >> 8);
    for (int i = 0; i < 4; ++i) {
        e[12 + i] = static_cast<std::uint8_t>((id.serial >> (8 * i)) & 0xFF);
    }
    e[16] = 0;   // no week
    e[17] = 35;  // model year 2025
    e[18] = 1;   // EDID 1.4
    e[19] = 4;
    e[20] = 0x80;  // digital input
    const auto toCentimetres = [](std::uint32_t mm) {
        // Rounds to the nearest centimetre, so 344 mm gives 34. A non-zero size gives at least 1,
        // because 0 stands for an unknown size.
        return static_cast<std::uint8_t>(std::clamp<std::uint32_t>((mm + 5) / 10, mm ? 1 : 0, 255));
    };
    e[21] = toCentimetres(contents.widthMillimeters);
    e[22] = toCentimetres(contents.heightMillimeters);
    e[23] = 120;   // gamma 2.2
    e[24] = 0x06;  // RGB 4:4:4, sRGB, the preferred timing is the native one
    constexpr std::uint8_t srgb[] = {0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54};
    std::copy(std::begin(srgb), std::end(srgb), e.begin() + 25);
    // No established timings; eight unused standard timings.
    std::fill(e.begin() + 38, e.begin() + 54, 0x01);

    std::uint8_t* first = e.data() + descriptorOffsets[0];
    if (!contents.preferred || !writeDetailedTiming(first, *contents.preferred, contents.widthMillimeters,
                                                    contents.heightMillimeters)) {
        writeDescriptorHeader(first, dummyTag);
    }
    std::uint8_t* name = e.data() + descriptorOffsets[1];
    writeDescriptorHeader(name, nameTag);
    const std::string text = asciiName(id.name);
    // A short name ends with a line feed and is padded with spaces: a four-letter name fills bytes
    // 5 to 8, 0x0A goes in byte 9 and spaces in 10 to 17. A name of 13 characters has no
    // terminator.
    std::fill(name + 5, name + 18, 0x20);
    std::copy(text.begin(), text.end(), name + 5);
    if (text.size() < 13) {
        name[5 + text.size()] = 0x0A;
    }
    writeDescriptorHeader(e.data() + descriptorOffsets[2], dummyTag);
    writeDescriptorHeader(e.data() + descriptorOffsets[3], dummyTag);
    e[126] = 0;  // no extension blocks

    unsigned sum = 0;
    for (std::size_t i = 0; i < 127; ++i) {
        sum += e[i];
    }
    // Makes all 128 bytes add up to a multiple of 256: a remainder of 200 gives 56. The outer
    // modulo turns 256 into 0 when the remainder is already 0.
    e[127] = static_cast<std::uint8_t>((256 - sum % 256) % 256);
    return e;
}

std::optional<EdidIdentity> decodeEdid(std::span<const std::uint8_t> data) {
    if (data.size() < 16 || !std::equal(header.begin(), header.end(), data.begin())) {
        return std::nullopt;
    }
    EdidIdentity id;
    id.vendor = static_cast<std::uint16_t>((data[8] << 8) | data[9]);
    id.product = static_cast<std::uint16_t>(data[10] | (data[11] << 8));
    id.serial = static_cast<std::uint32_t>(data[12]) | (static_cast<std::uint32_t>(data[13]) << 8) |
                (static_cast<std::uint32_t>(data[14]) << 16) | (static_cast<std::uint32_t>(data[15]) << 24);
    for (std::size_t offset : descriptorOffsets) {
        // The offsets ascend, so once one descriptor is cut off, the later ones are too. With 100
        // bytes the first two are read and the third, which ends at 108, is not.
        if (data.size() < offset + 18) {
            break;
        }
        const std::uint8_t* d = data.data() + offset;
        if (d[0] == 0 && d[1] == 0 && d[3] == nameTag) {
            std::string name(reinterpret_cast<const char*>(d + 5), 13);
            // Without a line feed, find() returns npos and all 13 characters stay.
            name = name.substr(0, name.find('\n'));
            // For a name of spaces only, npos + 1 wraps to 0 and everything is erased.
            name.erase(name.find_last_not_of(' ') + 1);
            id.name = name;
            break;
        }
    }
    return id;
}

}  // namespace orvane::x11
