// The H.264 compressor the video encoder drives: NV12 pictures in, one compressed access unit out per
// picture, tuned for latency (High profile, no reordering, no frame delay). The encoder splits the
// parameter sets out of the output itself; the compressor only has to put them in band.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/Geometry.hpp"
#include "OrvaneKit/Runtime/Result.hpp"

namespace orvane {

class PixelBuffer;

// What the encoder asks for; a backend applies what it can and clamps what it must.
struct H264CompressorSettings {
    int width = 0;  // picture size in pixels; both at least 1
    int height = 0;
    int framesPerSecond = 60;                     // expected rate, for rate control
    std::int64_t averageBitRate = 20'000'000;     // bits per second
    std::int64_t peakBytesPerSecond = 5'000'000;  // no one-second window holds more bytes than this
    double maxKeyFrameIntervalSeconds = 2.0;      // longest time between key pictures; 0: no limit
    // The library encoder to use ("h264_vaapi", "h264_nvenc", ...); empty means the default. A backend
    // that cannot open the named one falls back to its default and logs that it did.
    std::string encoderName;
    int threadCount = 0;  // 0: the backend picks one for the picture size

    friend bool operator==(const H264CompressorSettings&, const H264CompressorSettings&) = default;
};

enum class H264CompressorError {
    wrongPictureSize,  // the picture is not the size the compressor was made for
    encodeFailed,      // the library refused the picture or produced nothing for it
    finished,          // the picture came after finish()
};

// One compressed picture.
struct H264Sample {
    std::int64_t pts = 0;   // presentation time in nanoseconds: the value given to encode
    bool keyframe = false;  // a sync sample: decodable without any earlier picture
    // The access unit's NAL units in start-code layout (00 00 00 01 before each). Every key picture
    // carries its sequence and picture parameter sets in band, ahead of its slices.
    std::vector<std::uint8_t> data;
};

using H264Output = std::function<void(Result<H264Sample, H264CompressorError>)>;

// How one picture is to be compressed.
struct H264PictureOptions {
    bool forceKeyframe = false;  // an instantaneous decoder refresh
    // The same picture as the one before, given again so that the viewer's copy sharpens: worth a
    // finer quantiser than the rate control gives a picture in which nothing changed.
    bool refinement = false;
    // What changed since the previous picture given here, in the picture's pixels; empty: the whole
    // picture may have changed. A compressor may spend less on what lies outside it, and must take it as
    // the whole picture after a picture it did not encode.
    std::vector<Rect> changed;
};

class H264Compressor {
  public:
    // Discards pictures still queued without running their outputs.
    virtual ~H264Compressor() = default;

    // Queues one picture and returns at once; the compressor keeps the reference until it has read
    // the picture. `output` runs exactly once for this picture, on the compressor's own output
    // thread, never inside this call; outputs run in the order the pictures were given.
    virtual void encode(std::shared_ptr<const PixelBuffer> picture, std::int64_t pts,
                        H264PictureOptions options, H264Output output) = 0;

    // Completes every queued picture (their outputs run, possibly during this call) and then refuses
    // further pictures with `finished`. Safe to call more than once.
    virtual void finish() = 0;
};

// Makes a compressor for the settings; nullptr when the platform cannot make one.
using H264CompressorFactory = std::function<std::unique_ptr<H264Compressor>(const H264CompressorSettings&)>;

}  // namespace orvane
