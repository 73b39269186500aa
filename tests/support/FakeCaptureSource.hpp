// A synthetic capture source: displays the test lists, streams that record how they were built and
// deliver whatever pictures the test makes, failures (refusals among them) on request.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "OrvaneKit/Platform/CaptureSource.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"

namespace orvane::test {

class FakeCaptureStream final : public CaptureStream, public std::enable_shared_from_this<FakeCaptureStream> {
  public:
    FakeCaptureStream(CaptureDisplay display, CaptureStreamConfiguration configuration,
                      std::weak_ptr<CaptureStreamDelegate> delegate, std::shared_ptr<Queue> sampleQueue,
                      std::optional<CaptureSourceError> startError,
                      std::optional<CaptureSourceError> stopWhileStarting);

    Result<void, CaptureSourceError> start() override;
    void stop() override;

    const CaptureDisplay& display() const { return display_; }
    const CaptureStreamConfiguration& configuration() const { return configuration_; }
    bool isRunning() const;
    int startCount() const;
    int stopCount() const;

    // Posts the picture to the sample queue, as a platform delivers it.
    void deliver(CapturedPicture captured);
    // A picture from the stream's pool, filled with one luma value, with `changed` (the whole picture
    // when empty) as what changed and captured now (monotonicNanos()); false when the pool has
    // queueDepth pictures out.
    bool deliverPicture(std::uint8_t luma = 128, std::vector<Rect> changed = {});
    // Tells the delegate, from the caller's thread, that the stream ended by itself.
    void stopByItself(const CaptureSourceError& error);
    const std::shared_ptr<PixelBufferPool>& pool() const { return pool_; }

  private:
    CaptureDisplay display_;
    CaptureStreamConfiguration configuration_;
    std::weak_ptr<CaptureStreamDelegate> delegate_;
    std::shared_ptr<Queue> sampleQueue_;
    std::optional<CaptureSourceError> startError_;
    std::optional<CaptureSourceError> stopWhileStarting_;
    std::shared_ptr<PixelBufferPool> pool_;
    mutable std::mutex mutex_;
    bool running_ = false;
    int starts_ = 0;
    int stops_ = 0;
};

class FakeCaptureSource final : public CaptureSource {
  public:
    Result<std::vector<CaptureDisplay>, CaptureSourceError> displays() override;
    Result<std::shared_ptr<CaptureStream>, CaptureSourceError> makeStream(
        const CaptureDisplay& display, const CaptureStreamConfiguration& configuration,
        std::weak_ptr<CaptureStreamDelegate> delegate, std::shared_ptr<Queue> sampleQueue) override;

    void setDisplays(std::vector<CaptureDisplay> displays);
    // The next queries fail with the error until it is cleared.
    void failQueries(std::optional<CaptureSourceError> error);
    // The next stream cannot be built (once).
    void failNextMakeStream(CaptureSourceError error);
    // The next stream that is built fails to start (once).
    void failNextStart(CaptureSourceError error);
    // The next stream starts, but reports from inside its start that it stopped by itself (once).
    void stopNextWhileStarting(CaptureSourceError error);

    int queryCount() const;
    std::vector<std::shared_ptr<FakeCaptureStream>> streams() const;
    std::shared_ptr<FakeCaptureStream> lastStream() const;

  private:
    mutable std::mutex mutex_;
    std::vector<CaptureDisplay> displays_;
    std::optional<CaptureSourceError> queryError_;
    std::optional<CaptureSourceError> makeError_;
    std::optional<CaptureSourceError> startError_;
    std::optional<CaptureSourceError> stopWhileStarting_;
    int queries_ = 0;
    std::vector<std::shared_ptr<FakeCaptureStream>> streams_;
};

}  // namespace orvane::test
