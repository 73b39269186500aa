// The H.264 compressor on libavcodec: libx264 by default (High profile, tune zerolatency, no B-frames,
// forced IDR on request, ABR with a one-second VBV at twice the average), or a hardware encoder chosen
// by name (h264_vaapi, h264_nvenc, h264_qsv), falling back to libx264 with a log line when that one
// cannot open. Pictures are encoded on a thread of the compressor's own, which also runs the outputs.
// A refinement picture is asked for a quantiser well below the rate control's (libx264 and encoders
// that take regions of interest; others encode it as any picture).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/H264Compressor.hpp"
#include "OrvaneKit/Platform/H264EncodeThread.hpp"

namespace orvane {

class FFmpegH264Compressor final : public H264Compressor {
  public:
    // libx264's speed settings. The default keeps the cheapest preset but turns the 8x8 transform back
    // on, which is what makes it write High rather than Constrained Baseline.
    struct Tuning {
        std::string preset = "ultrafast";
        std::string x264Params = "8x8dct=1";
    };

    // nullptr when not even libx264 opens for these settings.
    static std::unique_ptr<FFmpegH264Compressor> create(const H264CompressorSettings& settings,
                                                        const Tuning& tuning);
    static std::unique_ptr<FFmpegH264Compressor> create(const H264CompressorSettings& settings) {
        return create(settings, Tuning{});
    }
    ~FFmpegH264Compressor() override;

    void encode(std::shared_ptr<const PixelBuffer> picture, std::int64_t pts, H264PictureOptions options,
                H264Output output) override;
    void finish() override;

    // The library encoder that is open ("libx264" after a fallback) and its thread count.
    const std::string& encoderName() const;
    int threadCount() const;

    // The thread count picked when the settings leave it to the backend (see SliceThreads.hpp).
    static int defaultThreadCount(int width = 1920, int height = 1080, int framesPerSecond = 60);

    struct Core;  // the codec and the queue, shared with the output thread

  private:
    explicit FFmpegH264Compressor(std::shared_ptr<Core> core);
    std::shared_ptr<Core> core_;
    H264EncodeThread thread_;
};

// The factory the engine is given on Linux.
H264CompressorFactory ffmpegH264CompressorFactory();

}  // namespace orvane
