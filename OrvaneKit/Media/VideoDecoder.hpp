// Turns the stream of a computer in the extend role back into pictures: a StreamConfig sets up an
// H.264 decompressor from its parameter sets, each VideoPacket is decoded at once, and every picture
// goes straight to the display surface, which shows it immediately, aspect-fit on black.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OrvaneKit/Platform/Geometry.hpp"
#include "OrvaneKit/Platform/H264Decompressor.hpp"
#include "OrvaneKit/Platform/VideoSurface.hpp"
#include "OrvaneKit/Protocol/StreamConfig.hpp"
#include "OrvaneKit/Protocol/VideoPacket.hpp"

namespace orvane {

class VideoDecoder {
  public:
    // The surface belongs to the decoder from now on; no decompressor exists until a config succeeds.
    static std::shared_ptr<VideoDecoder> create(std::shared_ptr<VideoSurface> displayLayer,
                                                H264DecompressorFactory factory);
    ~VideoDecoder() = default;
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    const std::shared_ptr<VideoSurface>& displayLayer() const { return displayLayer_; }

    // Told after each picture was put on the surface, with the packet's time stamp and the picture's
    // pixel size. Runs on the thread that called decode.
    std::function<void(std::uint64_t pts, Size size)> onDecoded;

    // No picture larger than this on a side is decoded, whatever a config announces.
    static constexpr std::int64_t maxPictureSide = H264Decompressor::maxPictureSide;

    // Replaces the decompressor with one for the config's parameter sets (whatever its codec text
    // says: every config is H.264). Parameter sets the decompressor rejects, or whose pictures would
    // be larger than the config's size or maxPictureSide (logged), leave the decoder without one,
    // dropping packets until the next good config. The surface keeps its picture.
    void configure(const StreamConfig& config);
    // Decodes the packet and shows its picture. Dropped without a word when no decompressor is set
    // up, or when the data yields no picture (a difference before the first key picture, damage). A
    // sequence parameter set inside the packet that the config's check would refuse leaves the
    // decoder unconfigured, as such a config does.
    void decode(const VideoPacket& packet);

    // Why the config's sequence set cannot be used (unreadable, or pictures too large); none when it
    // can.
    static std::optional<std::string> parameterSetProblem(const StreamConfig& config);
    // Discards the decompressor and clears the surface; counts and content size stay.
    void reset();

    // Pictures put on the surface since creation.
    std::int64_t decodedFrameCount() const;
    // The size the last successful config announced; 0 x 0 before one.
    Size contentSize() const;

  private:
    VideoDecoder(std::shared_ptr<VideoSurface> displayLayer, H264DecompressorFactory factory);
    void present(std::shared_ptr<const PixelBuffer> picture, std::uint64_t pts, std::uint64_t generation);

    const std::shared_ptr<VideoSurface> displayLayer_;
    const H264DecompressorFactory factory_;

    mutable std::mutex lock_;  // guards the members below
    std::shared_ptr<H264Decompressor> session_;
    std::int64_t decodedFrameCount_ = 0;
    Size contentSize_;
    Size configuredSize_;  // of the config the decompressor was made for
    // Bumped by reset, so that a decode that was already running when the surface was cleared does
    // not put its picture back on it.
    std::uint64_t generation_ = 0;

    std::mutex presentLock_;  // orders presenting against reset's clearing; taken before lock_
};

}  // namespace orvane
