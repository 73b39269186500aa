// What the display server of every front end (the application, `extend`, `extend --web`) runs on: the
// desktop's backends (openDesktopBackends) in the sessions, with the services around them wired here
// once: the TCP transport, browsing over Avahi, the extended-only guard, the H.264 compressor and the
// user defaults.
#pragma once

#include <memory>

#include "OrvaneKit/Extend/DisplayServer.hpp"
#include "OrvaneKit/Platform/H264Compressor.hpp"
#include "OrvaneKit/Platform/Linux/Desktop/DesktopBackends.hpp"
#include "OrvaneKit/Runtime/SystemRuntime.hpp"
#include "OrvaneKit/Settings/UserDefaults.hpp"

namespace orvane::frontend {

// Which of the shared services a front end takes.
struct SessionServiceChoices {
    // Avahi discovery, for browsing for viewers and publishing; none without.
    bool browse = false;
    // A TCP transport for connecting to viewers; without it only inward connections (browsers) come.
    bool connectOut = true;
    // Keeps the sessions' extended virtual displays out of mirror sets (the application's guard).
    bool guardExtended = false;
};

// The compressor the sessions use: libx264 itself, which takes what changed in each picture, unless the
// settings name a library encoder (a hardware one): that opens on libavcodec, as does libx264 there
// when libx264 itself does not open.
H264CompressorFactory h264CompressorFactory();

// The server's platform: the sessions on `desktop`'s displays, capture and input with the compressor
// above, and what `choices` ask for; `defaults` where the remembered viewers live. The runtime
// outlives what is made here.
DisplayServerPlatform sessionServices(SystemRuntime& runtime, const DesktopBackends& desktop,
                                      std::shared_ptr<UserDefaults> defaults,
                                      const SessionServiceChoices& choices);

}  // namespace orvane::frontend
