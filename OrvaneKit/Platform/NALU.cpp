#include "OrvaneKit/Platform/NALU.hpp"

#include <cstddef>

namespace orvane {

std::vector<NALU::Bytes> NALU::splitAnnexB(std::span<const std::uint8_t> data) {
    const std::size_t n = data.size();
    std::vector<Bytes> units;
    if (n < 3) {
        return units;
    }
    struct Marker {
        std::size_t start;
        std::size_t payload;
    };
    std::vector<Marker> markers;
    std::size_t i = 0;
    while (i + 2 < n) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            const std::size_t start = (i >= 1 && data[i - 1] == 0) ? i - 1 : i;
            markers.push_back({start, i + 3});
            i += 3;
        } else {
            i += 1;
        }
    }
    for (std::size_t k = 0; k < markers.size(); ++k) {
        const std::size_t begin = markers[k].payload;
        const std::size_t end = k + 1 < markers.size() ? markers[k + 1].start : n;
        if (end > begin) {  // two start codes in a row make no unit
            units.emplace_back(data.begin() + begin, data.begin() + end);
        }
    }
    return units;
}

std::optional<NALU::Bytes> NALU::annexBToAVCC(std::span<const std::uint8_t> data, int lengthSize) {
    if (lengthSize <= 0) {
        return std::nullopt;
    }
    Bytes out;
    for (const auto& unit : splitAnnexB(data)) {
        appendAVCC(out, unit, lengthSize);
    }
    return out;
}

void NALU::appendAVCC(Bytes& out, std::span<const std::uint8_t> unit, int lengthSize) {
    const auto length = static_cast<std::uint32_t>(unit.size());
    for (int j = 0; j < lengthSize; ++j) {
        const std::int64_t shift = 8 * (std::int64_t{lengthSize} - 1 - j);
        out.push_back(shift >= 32 ? 0 : static_cast<std::uint8_t>(length >> shift));
    }
    out.insert(out.end(), unit.begin(), unit.end());
}

std::optional<std::span<const std::uint8_t>> NALU::nextAVCCUnit(std::span<const std::uint8_t> data,
                                                                std::size_t& position, int lengthSize) {
    if (lengthSize <= 0 || position > data.size()) {
        return std::nullopt;  // a length field of no bytes would never advance
    }
    const auto fieldSize = static_cast<std::size_t>(lengthSize);
    if (fieldSize > data.size() - position) {
        return std::nullopt;
    }
    // Unsigned shifts drop the bytes of an overlong field's high end, as a 64-bit register would.
    std::uint64_t raw = 0;
    for (std::size_t j = 0; j < fieldSize; ++j) {
        raw = (raw << 8) | data[position + j];
    }
    const std::size_t start = position + fieldSize;
    if (static_cast<std::int64_t>(raw) < 0 || raw > data.size() - start) {
        return std::nullopt;
    }
    const auto length = static_cast<std::size_t>(raw);
    position = start + length;
    return data.subspan(start, length);
}

std::optional<std::vector<NALU::Bytes>> NALU::splitAVCC(std::span<const std::uint8_t> data, int lengthSize) {
    if (lengthSize <= 0) {
        return std::nullopt;
    }
    std::vector<Bytes> units;
    std::size_t position = 0;
    while (position < data.size()) {
        const auto unit = nextAVCCUnit(data, position, lengthSize);
        if (!unit) {
            return std::nullopt;
        }
        units.emplace_back(unit->begin(), unit->end());
    }
    return units;
}

std::optional<NALU::Bytes> NALU::avccToAnnexB(std::span<const std::uint8_t> data, int lengthSize) {
    const auto units = splitAVCC(data, lengthSize);
    if (!units) {
        return std::nullopt;
    }
    Bytes out;
    for (const auto& unit : *units) {
        out.insert(out.end(), startCode.begin(), startCode.end());
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

std::optional<std::uint8_t> NALU::type(std::span<const std::uint8_t> unit) {
    if (unit.empty()) {
        return std::nullopt;
    }
    return typeOfHeader(unit[0]);
}

bool NALU::isKeyframe(std::span<const std::uint8_t> avcc, int lengthSize) {
    const auto units = splitAVCC(avcc, lengthSize);
    if (!units) {
        return false;
    }
    for (const auto& unit : *units) {
        if (type(unit) == Type::idr) {
            return true;
        }
    }
    return false;
}

}  // namespace orvane
