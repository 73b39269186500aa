// What screen capture needs from the platform: the displays it can capture now, and streams that
// deliver one display's pictures at a fixed pixel size as pooled NV12 buffers, each with what changed
// and when it was captured, and that end with a typed cause. The engine's
// DisplayCapture runs on this interface; X11 provides it on Linux, a synthetic source in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/Geometry.hpp"
#include "OrvaneKit/Runtime/Queue.hpp"
#include "OrvaneKit/Runtime/Result.hpp"

namespace orvane {

class PixelBuffer;

// One display that can be captured: its 32-bit system number and where it lies, in the pixels of the
// global coordinate space.
struct CaptureDisplay {
    std::uint32_t displayID = 0;
    Rect bounds;

    friend bool operator==(const CaptureDisplay&, const CaptureDisplay&) = default;
};

// A failure the platform reported, with a text for people.
struct CaptureSourceError {
    enum class Code {
        queryFailed,               // the list of displays could not be read
        unsupportedConfiguration,  // the stream cannot be built for this size, format or display
        startFailed,               // the stream could not start
        displayGone,               // the captured display went away
        connectionLost,            // the connection to the display server ended
        cancelled,                 // the operation was called off before it finished
        notAllowed,                // the platform refused to let this process read the screen
    };
    Code code = Code::queryFailed;
    std::string message;

    friend bool operator==(const CaptureSourceError&, const CaptureSourceError&) = default;
};

// The four-character code '420v': bi-planar 4:2:0 Y'CbCr, 8 bits, video range (see PixelBuffer).
inline constexpr std::uint32_t pixelFormat420v = 0x34323076;  // 875704438

struct CaptureStreamConfiguration {
    int width = 0;  // pixels of every picture, whatever the display's own size
    int height = 0;
    // No two pictures closer together than this.
    std::chrono::nanoseconds minimumFrameInterval{0};
    std::uint32_t pixelFormat = pixelFormat420v;
    // Pictures the stream may have in flight (handed out and not yet released) at once.
    std::int64_t queueDepth = 1;
    bool showsCursor = true;
};

// One picture a stream captured. The picture is shared from the stream's pool: holding it keeps it out
// of the pool, and releasing it gives it back.
struct CapturedPicture {
    std::shared_ptr<PixelBuffer> picture;
    // What changed since the stream's previous picture, in the picture's pixels: never empty, the
    // whole picture where the stream does not know (and for its first picture).
    std::vector<Rect> changed;
    // monotonicNanos() when the stream captured it.
    std::uint64_t captureNanos = 0;
};

class CaptureStream;

// Told what a stream delivers. A stream holds its delegate weakly.
class CaptureStreamDelegate {
  public:
    virtual ~CaptureStreamDelegate() = default;
    // On the stream's sample queue, one picture at a time.
    virtual void captureStreamDidCapture(const CapturedPicture& captured) = 0;
    // On a thread of the platform's, once, when a started stream ends by itself, with why (its code
    // is the typed cause). `stream` identifies which stream stopped; it is only compared, never used.
    virtual void captureStreamDidStop(const CaptureStream* stream, const CaptureSourceError& error) = 0;
};

class CaptureStream {
  public:
    // Destroying a stream stops it.
    virtual ~CaptureStream() = default;
    // Returns once pictures can flow. A stream starts at most once.
    virtual Result<void, CaptureSourceError> start() = 0;
    // Returns once the stream delivers nothing more (deliveries already posted to the sample queue
    // may still run). Never fails; stopping a stream that is not running does nothing.
    virtual void stop() = 0;
};

class CaptureSource {
  public:
    virtual ~CaptureSource() = default;
    // The displays that can be captured now.
    virtual Result<std::vector<CaptureDisplay>, CaptureSourceError> displays() = 0;
    // A stream of `display`, not yet started, whose deliveries run on `sampleQueue`. Fails when the
    // configuration cannot be met.
    virtual Result<std::shared_ptr<CaptureStream>, CaptureSourceError> makeStream(
        const CaptureDisplay& display, const CaptureStreamConfiguration& configuration,
        std::weak_ptr<CaptureStreamDelegate> delegate, std::shared_ptr<Queue> sampleQueue) = 0;
};

}  // namespace orvane
