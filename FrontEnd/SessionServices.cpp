/*
 * Assembles the platform a display server runs on from the desktop's backends and the services the
 * caller chose. Services that were not chosen keep their default, empty state.
 */
#include "FrontEnd/SessionServices.hpp"

#include <utility>

#include "OrvaneKit/Displays/ExtendedOnlyGuard.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioTransport.hpp"
#include "OrvaneKit/Platform/Linux/Avahi/AvahiServiceDiscovery.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Compressor.hpp"
#include "OrvaneKit/Platform/Linux/X264/X264H264Compressor.hpp"

namespace orvane::frontend {

H264CompressorFactory h264CompressorFactory() {
    // Both factories are made once and live in the returned function, which picks between them on
    // each call by the settings it is given.
    return [software = x264H264CompressorFactory(), named = ffmpegH264CompressorFactory()](
               const H264CompressorSettings& settings) -> std::unique_ptr<H264Compressor> {
        if (settings.encoderName.empty()) {
            if (auto compressor = software(settings)) {
                return compressor;
            }
        }
        // Reached with a named encoder, or with no name when the software compressor gave nothing.
        return named(settings);
    };
}

DisplayServerPlatform sessionServices(SystemRuntime& runtime, const DesktopBackends& desktop,
                                      std::shared_ptr<UserDefaults> defaults,
                                      const SessionServiceChoices& choices) {
    DisplayServerPlatform platform;
    platform.defaults = std::move(defaults);
    if (choices.browse) {
        platform.discovery = makeAvahiServiceDiscovery();
    }
    SessionPlatform& sessions = platform.sessions;
    // This has to follow the discovery step, because the transport is handed platform.discovery as
    // it stands at this point.
    if (choices.connectOut) {
        sessions.transport = makeAsioTransport(runtime, platform.discovery);
    }
    sessions.displays = desktop.displays;
    // The guard works on the display services, so a desktop without them gets none even when it
    // was asked for.
    if (choices.guardExtended && sessions.displays.services) {
        sessions.guard = ExtendedOnlyGuard::make(sessions.displays.services, runtime.mainQueue());
    }
    sessions.captureSource = desktop.captureSource;
    sessions.compressorFactory = h264CompressorFactory();
    sessions.eventPoster = desktop.eventPoster;
    return platform;
}

}  // namespace orvane::frontend
