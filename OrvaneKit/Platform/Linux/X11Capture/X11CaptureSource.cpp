/*
 * Lists the RandR outputs with a visible rectangle as capture displays and creates streams for
 * them. displays() keeps one connection between calls, opens it on demand and drops it once lost,
 * under mutex_. makeStream() uses none of that: it hands the display name on to the stream, so a
 * stream can be made without a query before it.
 */
#include "OrvaneKit/Platform/Linux/X11Capture/X11CaptureSource.hpp"

#include "OrvaneKit/Platform/Linux/X11Capture/X11CaptureStream.hpp"
#include "OrvaneKit/Platform/Linux/XClient/RandrReader.hpp"
#include "OrvaneKit/Platform/Linux/XClient/XClientConnection.hpp"

namespace orvane::x11capture {

std::optional<std::vector<CaptureDisplay>> capturableDisplays(XClientConnection& connection) {
    // An output that went away between the listing and its query raises an error: list again later.
    const auto layout = xclient::readRandrLayout(connection, {.wholeOrNothing = true});
    if (!layout) {
        return std::nullopt;
    }
    std::vector<CaptureDisplay> displays;
    for (const auto& output : layout->outputs) {
        const xclient::Box box = layout->outputBox(output.id);
        // Outputs with an empty box show nothing. When they are all skipped the answer is an empty
        // list, which differs from none, the failed read.
        if (!box.empty()) {
            displays.push_back({output.id,
                                {{static_cast<double>(box.x), static_cast<double>(box.y)},
                                 {static_cast<double>(box.width), static_cast<double>(box.height)}}});
        }
    }
    return displays;
}

X11CaptureSource::X11CaptureSource(std::string displayName) : displayName_(std::move(displayName)) {}

X11CaptureSource::~X11CaptureSource() = default;

Result<std::vector<CaptureDisplay>, CaptureSourceError> X11CaptureSource::displays() {
    std::lock_guard lock(mutex_);
    // A lost connection does not come back, so it is replaced before the query instead of failing
    // it.
    if (connection_ && connection_->isLost()) {
        connection_.reset();
    }
    if (!connection_) {
        std::string whyNot;
        connection_ = XClientConnection::open(displayName_, whyNot);
        if (!connection_) {
            return failure(CaptureSourceError{CaptureSourceError::Code::queryFailed, whyNot});
        }
    }
    // One retry covers a configuration that changed while it was read.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (auto displays = capturableDisplays(*connection_)) {
            return std::move(*displays);
        }
        // Checked before a second try, since a lost connection would only fail again; dropping it
        // lets the next call open a new one.
        if (connection_->isLost()) {
            connection_.reset();
            return failure(CaptureSourceError{CaptureSourceError::Code::connectionLost,
                                              "the X server connection was lost"});
        }
    }
    // The connection itself still stands and is kept for the next call.
    return failure(CaptureSourceError{CaptureSourceError::Code::queryFailed,
                                      "the X server's RandR outputs could not be read"});
}

// Takes no lock, as displayName_ does not change after construction. The configuration is checked
// first, so an unsupported one creates no stream.
Result<std::shared_ptr<CaptureStream>, CaptureSourceError> X11CaptureSource::makeStream(
    const CaptureDisplay& display, const CaptureStreamConfiguration& configuration,
    std::weak_ptr<CaptureStreamDelegate> delegate, std::shared_ptr<Queue> sampleQueue) {
    if (auto problem = X11CaptureStream::checkConfiguration(configuration)) {
        return failure(CaptureSourceError{CaptureSourceError::Code::unsupportedConfiguration, *problem});
    }
    return std::shared_ptr<CaptureStream>(std::make_shared<X11CaptureStream>(
        displayName_, display, configuration, std::move(delegate), std::move(sampleQueue)));
}

std::shared_ptr<CaptureSource> makeX11CaptureSource(std::string displayName) {
    return std::make_shared<X11CaptureSource>(std::move(displayName));
}

}  // namespace orvane::x11capture
