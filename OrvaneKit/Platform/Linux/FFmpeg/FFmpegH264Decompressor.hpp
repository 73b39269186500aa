// The H.264 decompressor on libavcodec: set up from an avcC record built from the two parameter sets
// (4-byte lengths), low delay, slice threads only, so the picture of a packet comes out of that
// packet's decode. Unless told otherwise it runs as many threads as the first picture has slices (at
// most the usable cores), so a sender's slices decode side by side. Pictures are converted to NV12
// into a small pool of the decompressor's own.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "OrvaneKit/Platform/H264Decompressor.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegHandles.hpp"

namespace orvane {

class PixelBufferPool;

class FFmpegH264Decompressor final : public H264Decompressor {
  public:
    // nullptr when the parameter sets are not a sequence and a picture parameter set the library
    // can parse. A thread count of 0 matches the threads to the stream's slices.
    static std::unique_ptr<FFmpegH264Decompressor> create(std::span<const std::uint8_t> sps,
                                                          std::span<const std::uint8_t> pps,
                                                          int threadCount = 0);
    ~FFmpegH264Decompressor() override;

    Result<void, H264DecompressorError> decode(std::span<const std::uint8_t> accessUnit,
                                               const H264PictureHandler& picture) override;

    // Output pictures in the pool: the surface keeps one, one is being written, the rest give the
    // surface time to let go.
    static constexpr std::size_t poolCapacity = 4;

    // The slices in an access unit of 4-byte length-prefixed units; 0 when it holds none or does not
    // split.
    static int sliceCount(std::span<const std::uint8_t> accessUnit);

    int threadCount() const { return context_->thread_count; }

  private:
    FFmpegH264Decompressor() = default;
    ffmpeg::CodecContextPtr openContext(int threads) const;
    void matchThreadsToSlices(std::span<const std::uint8_t> accessUnit);
    std::shared_ptr<const PixelBuffer> toNV12(const AVFrame& frame);

    std::mutex mutex_;
    std::vector<std::uint8_t> configuration_;  // the avcC record every context opens with
    bool threadsSettled_ = false;
    ffmpeg::CodecContextPtr context_;
    ffmpeg::FramePtr frame_;
    ffmpeg::PacketPtr packet_;
    ffmpeg::ScaleContextPtr scale_;
    std::shared_ptr<PixelBufferPool> pool_;
};

// The factory the engine is given on Linux.
H264DecompressorFactory ffmpegH264DecompressorFactory();

}  // namespace orvane
