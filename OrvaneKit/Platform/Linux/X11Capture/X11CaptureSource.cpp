#include "OrvaneKit/Platform/Linux/X11Capture/X11CaptureSource.hpp"

#include <X11/extensions/Xrandr.h>

#include "OrvaneKit/Platform/Linux/X11Capture/X11CaptureStream.hpp"
#include "OrvaneKit/Platform/Linux/XClient/XClientConnection.hpp"

namespace orvane::x11capture {

namespace {
struct ResourcesFree {
    void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct OutputFree {
    void operator()(XRROutputInfo* info) const { XRRFreeOutputInfo(info); }
};
struct CrtcFree {
    void operator()(XRRCrtcInfo* info) const { XRRFreeCrtcInfo(info); }
};
}  // namespace

std::optional<std::vector<CaptureDisplay>> activeOutputs(XClientConnection& connection) {
    Display* display = connection.display();
    int eventBase = 0;
    int errorBase = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase)) {
        return std::nullopt;
    }
    XClientConnection::ErrorTrap trap(connection);
    std::unique_ptr<XRRScreenResources, ResourcesFree> resources(
        XRRGetScreenResourcesCurrent(display, connection.root()));
    if (!resources || connection.isLost()) {
        return std::nullopt;
    }
    std::vector<CaptureDisplay> displays;
    for (int i = 0; i < resources->noutput; ++i) {
        std::unique_ptr<XRROutputInfo, OutputFree> output(
            XRRGetOutputInfo(display, resources.get(), resources->outputs[i]));
        if (!output || output->crtc == None) {
            continue;
        }
        std::unique_ptr<XRRCrtcInfo, CrtcFree> crtc(XRRGetCrtcInfo(display, resources.get(), output->crtc));
        if (!crtc || crtc->mode == None || crtc->width == 0 || crtc->height == 0) {
            continue;
        }
        displays.push_back({static_cast<std::uint32_t>(resources->outputs[i]),
                            {{static_cast<double>(crtc->x), static_cast<double>(crtc->y)},
                             {static_cast<double>(crtc->width), static_cast<double>(crtc->height)}}});
    }
    // An output that went away between the listing and its query raises an error: list again later.
    if (trap.sync() != 0) {
        return std::nullopt;
    }
    return displays;
}

X11CaptureSource::X11CaptureSource(std::string displayName) : displayName_(std::move(displayName)) {}

X11CaptureSource::~X11CaptureSource() = default;

Result<std::vector<CaptureDisplay>, CaptureSourceError> X11CaptureSource::displays() {
    std::lock_guard lock(mutex_);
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
        if (auto displays = activeOutputs(*connection_)) {
            return std::move(*displays);
        }
        if (connection_->isLost()) {
            connection_.reset();
            return failure(CaptureSourceError{CaptureSourceError::Code::connectionLost,
                                              "the X server connection was lost"});
        }
    }
    return failure(CaptureSourceError{CaptureSourceError::Code::queryFailed,
                                      "the X server's RandR outputs could not be read"});
}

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
