// The services of a viewer session in memory: a display configuration with one main display, a capture
// source that can capture whatever that configuration shows (virtual displays included, as they come),
// a fake compressor and a recording event poster. Only the transport is the caller's.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "OrvaneKit/Extend/ViewerSession.hpp"
#include "tests/support/FakeCaptureSource.hpp"
#include "tests/support/FakeH264Compressor.hpp"
#include "tests/support/InMemoryDisplayConfiguration.hpp"
#include "tests/support/RecordingEventPoster.hpp"

namespace orvane::test {

// Lists the active displays of an in-memory configuration as capturable; the streams are a fake
// source's.
class ConfigurationCaptureSource final : public CaptureSource {
  public:
    ConfigurationCaptureSource(std::shared_ptr<InMemoryDisplayConfiguration> displays,
                               std::shared_ptr<FakeCaptureSource> streams);

    Result<std::vector<CaptureDisplay>, CaptureSourceError> displays() override;
    Result<std::shared_ptr<CaptureStream>, CaptureSourceError> makeStream(
        const CaptureDisplay& display, const CaptureStreamConfiguration& configuration,
        std::weak_ptr<CaptureStreamDelegate> delegate, std::shared_ptr<Queue> sampleQueue) override;

    // While set, no display can be captured yet.
    std::atomic<bool> hidden{false};

  private:
    std::shared_ptr<InMemoryDisplayConfiguration> displays_;
    std::shared_ptr<FakeCaptureSource> streams_;
};

struct FakeSessionPlatform {
    FakeSessionPlatform();

    SessionPlatform platform(std::shared_ptr<Transport> transport) const;

    std::shared_ptr<InMemoryDisplayConfiguration> displays = InMemoryDisplayConfiguration::make();
    DisplayID mainDisplay = nullDisplayID;
    std::shared_ptr<FakeCaptureSource> streams = std::make_shared<FakeCaptureSource>();
    std::shared_ptr<ConfigurationCaptureSource> captureSource =
        std::make_shared<ConfigurationCaptureSource>(displays, streams);
    std::shared_ptr<FakeH264Compressor::Control> compressor = std::make_shared<FakeH264Compressor::Control>();
    std::shared_ptr<RecordingEventPoster> poster = std::make_shared<RecordingEventPoster>();
};

}  // namespace orvane::test
