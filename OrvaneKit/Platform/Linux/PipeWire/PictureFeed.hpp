// What a capture stream fed by a PipeWireStream does with each picture: converted to NV12 at the
// configured size into a pool of queueDepth buffers (none free: the picture is dropped, and its change
// is kept for the next one handed on) and posted as complete to the delegate on the sample queue, at
// most at the frame rate on average with room for a picture that comes a little early (FramePacer).
// Where the compositor attaches no damage to its buffers (Mutter 43), what changed is found by comparing
// each picture with the last one handed on, so that the encoder can pass over the rest.
#pragma once

#include <cstdint>
#include <memory>

#include "OrvaneKit/Platform/CaptureSource.hpp"
#include "OrvaneKit/Platform/FramePacer.hpp"
#include "OrvaneKit/Platform/Linux/Pixels/ChangedRegion.hpp"
#include "OrvaneKit/Platform/Linux/Pixels/PictureDifference.hpp"
#include "OrvaneKit/Platform/Linux/Pixels/PixelConverter.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"

namespace orvane::pipewire {

class PipeWireStream;

class PictureFeed {
  public:
    PictureFeed(const CaptureStreamConfiguration& configuration,
                std::weak_ptr<CaptureStreamDelegate> delegate, std::shared_ptr<Queue> sampleQueue);

    // Makes `stream`'s pictures this feed's until detach(); `stream` must outlive that.
    void attach(PipeWireStream& stream);
    void detach(PipeWireStream& stream);
    // Tells the delegate, on the sample queue, that `stream` stopped.
    void reportStop(const CaptureStream* stream, const CaptureSourceError& error) const;

  private:
    // On the PipeWire thread.
    void deliver(const std::uint8_t* bgrx, int stride, int width, int height,
                 const pixels::ChangedRegion& changed);

    CaptureStreamConfiguration configuration_;
    std::weak_ptr<CaptureStreamDelegate> delegate_;
    std::shared_ptr<Queue> sampleQueue_;
    std::shared_ptr<PixelBufferPool> pool_;
    pixels::PixelConverter converter_;
    pixels::ChangedRegion pending_;  // changed since the last picture handed on
    pixels::PictureDifference difference_;
    FramePacer pacer_;
};

}  // namespace orvane::pipewire
