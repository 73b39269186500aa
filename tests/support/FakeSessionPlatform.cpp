/*
 * Wires the in-memory fakes into the services of one session. The capture source reads the display
 * configuration afresh on each listing, so displays added later turn up without further setup,
 * while streams come from the shared fake source. Every platform made from one fixture uses the
 * same fakes.
 */
#include "tests/support/FakeSessionPlatform.hpp"

namespace orvane::test {

ConfigurationCaptureSource::ConfigurationCaptureSource(std::shared_ptr<InMemoryDisplayConfiguration> displays,
                                                       std::shared_ptr<FakeCaptureSource> streams)
    : displays_(std::move(displays)), streams_(std::move(streams)) {}

Result<std::vector<CaptureDisplay>, CaptureSourceError> ConfigurationCaptureSource::displays() {
    std::vector<CaptureDisplay> listed;
    if (hidden) {
        // Hidden displays give a successful empty list, not an error.
        return listed;
    }
    const DisplaySnapshot snapshot = displays_->snapshot();
    for (DisplayID id : snapshot.activeDisplays()) {
        listed.push_back({id, snapshot.bounds(id)});
    }
    return listed;
}

Result<std::shared_ptr<CaptureStream>, CaptureSourceError> ConfigurationCaptureSource::makeStream(
    const CaptureDisplay& display, const CaptureStreamConfiguration& configuration,
    std::weak_ptr<CaptureStreamDelegate> delegate, std::shared_ptr<Queue> sampleQueue) {
    return streams_->makeStream(display, configuration, std::move(delegate), std::move(sampleQueue));
}

FakeSessionPlatform::FakeSessionPlatform() {
    // The first display added to an empty configuration becomes its main one.
    mainDisplay =
        displays->addDisplay(InMemoryDisplayConfiguration::plainDisplay(0x1E6D, 0x5B08, 77, "Main"));
}

SessionPlatform FakeSessionPlatform::platform(std::shared_ptr<Transport> transport) const {
    SessionPlatform made;
    made.transport = std::move(transport);
    made.displays = {displays, displays};
    made.captureSource = captureSource;
    // Compressors made later all report to this one control, where the test can inspect them.
    made.compressorFactory = FakeH264Compressor::factory(compressor);
    made.eventPoster = poster;
    return made;
}

}  // namespace orvane::test
