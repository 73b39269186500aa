// What the suites on the headless compositors share: waiting for the compositor to catch up, the
// descriptor of a test display, and a capture delegate that counts what it is given.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "OrvaneKit/Platform/CaptureSource.hpp"
#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "OrvaneKit/Platform/VirtualDisplayBackend.hpp"
#include "OrvaneKit/Runtime/Clock.hpp"

namespace orvane::test {

// Whether the predicate comes true within the limit, asked every 20 ms.
inline bool eventually(const std::function<bool()>& predicate,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Our identity with this serial, for a display of at most this many pixels.
inline VirtualDisplayDescriptor testDescriptor(std::uint32_t serial, std::uint32_t maxPixelsWide,
                                               std::uint32_t maxPixelsHigh) {
    VirtualDisplayDescriptor d;
    d.name = "OrvaneExtender \xE2\x80\x93 Test";
    d.vendorID = 0x4B52;
    d.productID = 0x4F56;
    d.serialNum = serial;
    d.maxPixelsWide = maxPixelsWide;
    d.maxPixelsHigh = maxPixelsHigh;
    return d;
}

// The snapshot shows `id` with the identity testDescriptor(serial, ...) gave it.
inline void expectTestIdentity(const DisplaySnapshot& shown, DisplayID id, std::uint32_t serial) {
    EXPECT_EQ(shown.vendorNumber(id), 0x4B52u);
    EXPECT_EQ(shown.modelNumber(id), 0x4F56u);
    EXPECT_EQ(shown.serialNumber(id), serial);
    EXPECT_EQ(shown.displayName(id), "OrvaneExtender \xE2\x80\x93 Test");
}

// Counts what a capture stream delivers.
struct CountingDelegate : CaptureStreamDelegate {
    std::atomic<int> pictures{0};
    std::atomic<int> width{0}, height{0};       // of the last picture
    std::atomic<std::uint64_t> first{0};        // when the first picture came (monotonicNanos)
    std::atomic<bool> regionsInPictures{true};  // every picture said what changed, inside itself
    void captureStreamDidCapture(const CapturedPicture& captured) override {
        if (captured.picture) {
            width = captured.picture->width();
            height = captured.picture->height();
            if (pictures++ == 0) {
                first = monotonicNanos();
            }
            const auto inside = [&](const Rect& part) {
                return part.width() > 0 && part.height() > 0 && part.minX() >= 0 && part.minY() >= 0 &&
                       part.maxX() <= width && part.maxY() <= height;
            };
            if (captured.changed.empty() ||
                !std::all_of(captured.changed.begin(), captured.changed.end(), inside)) {
                regionsInPictures = false;
            }
        }
    }
    void captureStreamDidStop(const CaptureStream*, const CaptureSourceError&) override {}
};

}  // namespace orvane::test
