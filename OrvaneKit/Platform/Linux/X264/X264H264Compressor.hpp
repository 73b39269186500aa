// The H.264 compressor on libx264 itself, with the settings the libavcodec compressor gives libx264
// (High profile, tune zerolatency, no B-frames, IDR on request, ABR with a one-second VBV at twice the
// average, slice threads), and one thing libavcodec cannot pass: what changed in each picture, as
// macroblock hints. Macroblocks wholly outside the changed region are marked constant, and x264 skips
// their analysis. Pictures are encoded on a thread of the compressor's own, which also runs the outputs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/H264Compressor.hpp"
#include "OrvaneKit/Platform/H264EncodeThread.hpp"

namespace orvane {

class X264H264Compressor final : public H264Compressor {
  public:
    struct Tuning {
        std::string preset = "ultrafast";
        // x264 options as name=value pairs between colons; the 8x8 transform makes it write High.
        std::string x264Params = "8x8dct=1";
        bool useChanges = true;  // false: every picture analysed whole, whatever changed
    };

    // nullptr when libx264 does not open for these settings.
    static std::unique_ptr<X264H264Compressor> create(const H264CompressorSettings& settings,
                                                      const Tuning& tuning);
    static std::unique_ptr<X264H264Compressor> create(const H264CompressorSettings& settings) {
        return create(settings, Tuning{});
    }
    ~X264H264Compressor() override;

    void encode(std::shared_ptr<const PixelBuffer> picture, std::int64_t pts, H264PictureOptions options,
                H264Output output) override;
    void finish() override;

    int threadCount() const;

    // One flag per 16 x 16 macroblock of a width x height picture, in raster order: 1 (constant) for
    // the macroblocks that no rectangle of `changed` touches, 0 for the rest. Empty when none is
    // constant, and for an empty list or a rectangle that is not a finite one (the whole picture).
    static std::vector<std::uint8_t> constantMacroblocks(const std::vector<Rect>& changed, int width,
                                                         int height);

    struct Core;  // the encoder and what it remembers between pictures, shared with the output thread

  private:
    explicit X264H264Compressor(std::shared_ptr<Core> core);
    std::shared_ptr<Core> core_;
    H264EncodeThread thread_;
};

// Makes x264 compressors with the default tuning.
H264CompressorFactory x264H264CompressorFactory();

}  // namespace orvane
