// Copying of large byte ranges that stays fast when source and destination are aligned differently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace orvane {

// glibc's memcpy moves copies from a few KiB up to about the L2 size with `rep movsb`, which on AMD
// Zen runs at a third of its speed or less when source and destination differ in alignment modulo
// 32; the 5-byte frame header makes that the usual case for payloads. A loop of fixed 64-byte copies
// compiles to unaligned vector moves, which run at full speed at any alignment.
inline void copyBytes(std::uint8_t* destination, const std::uint8_t* source, std::size_t count) {
    if (count == 0) {
        return;
    }
    const auto skew =
        reinterpret_cast<std::uintptr_t>(destination) - reinterpret_cast<std::uintptr_t>(source);
    if ((skew & 31) == 0) {
        std::memcpy(destination, source, count);
        return;
    }
    constexpr std::size_t block = 64;
    for (; count >= block; count -= block, destination += block, source += block) {
        std::memcpy(destination, source, block);
    }
    std::memcpy(destination, source, count);
}

// An independent copy of `bytes`, made with copyBytes.
inline std::vector<std::uint8_t> copied(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> copy(bytes.size());
    copyBytes(copy.data(), bytes.data(), bytes.size());
    return copy;
}

// `header` followed by `body`, in one allocation.
inline std::vector<std::uint8_t> concatenated(std::span<const std::uint8_t> header,
                                              std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> bytes(header.size() + body.size());
    copyBytes(bytes.data(), header.data(), header.size());
    copyBytes(bytes.data() + header.size(), body.data(), body.size());
    return bytes;
}

}  // namespace orvane
