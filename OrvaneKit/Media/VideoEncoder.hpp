// Compresses one session's captured pictures to H.264 for one viewer: a StreamConfig with the parameter
// sets whenever a key picture's differ from the last ones sent (always before that picture's packet),
// and a VideoPacket for every compressed picture, its NAL units behind 4-byte lengths and without
// parameter sets. Both callbacks run on the compressor's output thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Platform/H264Compressor.hpp"
#include "OrvaneKit/Protocol/StreamConfig.hpp"
#include "OrvaneKit/Protocol/VideoPacket.hpp"
#include "OrvaneKit/Runtime/Result.hpp"
#include "OrvaneKit/Settings/StreamSettings.hpp"
#include "OrvaneKit/Settings/UserDefaults.hpp"

namespace orvane {

class PixelBuffer;

// Why no encoder was made. Its text is the case name, which a session's "start failed: ..." end
// reason carries.
enum class VideoEncoderError {
    creationFailed,  // a size out of range, no compressor factory, or the factory made nothing
};

std::string_view describe(VideoEncoderError error);

class VideoEncoder : public std::enable_shared_from_this<VideoEncoder> {
  public:
    // The user-defaults entry (a text) naming the library encoder to use, such as "h264_vaapi"; absent
    // or empty means the default software encoder.
    static constexpr std::string_view encoderDefaultsKey = "Orvane.videoEncoder";
    static std::string preferredEncoder(const UserDefaults& defaults);

    // Makes the compressor for pictures of width x height. Of the settings it reads framesPerSecond,
    // bitrateMbps (average; the peak is twice that per second) and keyframeIntervalSeconds. Fails with
    // creationFailed when a size is below 1 or beyond 32 bits, or when the factory makes nothing.
    static Result<std::shared_ptr<VideoEncoder>, VideoEncoderError> create(
        std::int64_t width, std::int64_t height, const StreamSettings& settings,
        const H264CompressorFactory& factory, std::string encoderName = {});
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Set both before the first encode and leave them while pictures are in flight.
    std::function<void(const StreamConfig&)> onConfig;
    std::function<void(const VideoPacket&)> onPacket;

    // Hands the picture (by reference) with its capture time in nanoseconds to the compressor and
    // returns at once. The first picture, the first after forceKeyframe, and the first that comes
    // keyframeIntervalSeconds of capture time or more after the last key picture are key pictures. Times
    // beyond the signed 64-bit range are taken as its largest value. `changed` is what changed since the
    // previous picture given here, in the picture's pixels; empty for the whole picture. A `refinement` is
    // the picture given before, once more, for the compressor to sharpen. Does nothing after invalidate.
    void encode(std::shared_ptr<const PixelBuffer> picture, std::uint64_t pts, std::vector<Rect> changed = {},
                bool refinement = false);
    // The next picture given to encode is to be a key picture; several calls force only that one.
    void forceKeyframe();
    // Completes the pictures in flight (their callbacks may run during this call), then discards the
    // compressor for good. Also done on destruction, when the callbacks no longer run.
    void invalidate();

    // Pictures handed to encode whose output has not come yet.
    int picturesInFlight() const { return inFlight_.load(); }

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }

    // The compressor settings that a StreamSettings record asks for, with values no compressor can take
    // (not-a-number, negative, out of range) brought into range: at least 1 picture per second, no
    // negative rates, a key-picture interval of 0 (no limit) for one that is not a positive time.
    static H264CompressorSettings compressorSettings(int width, int height, const StreamSettings& settings);

  private:
    VideoEncoder(int width, int height, std::int64_t keyIntervalNanos,
                 std::unique_ptr<H264Compressor> session);
    void handle(H264Sample sample);  // on the output thread

    std::unique_ptr<H264Compressor> session_;  // absent after invalidate
    const std::int64_t width_;
    const std::int64_t height_;
    std::vector<std::uint8_t> lastSPS_;  // touched only on the output thread
    std::vector<std::uint8_t> lastPPS_;
    const std::int64_t keyIntervalNanos_;  // longest capture time between key pictures; 0: no limit
    bool forceKey_ = true;
    std::optional<std::int64_t> lastKeyPts_;  // capture time of the last key picture asked for or made
    std::atomic<int> inFlight_{0};
    std::mutex lock_;  // guards forceKey_, lastKeyPts_ and session_
};

}  // namespace orvane
