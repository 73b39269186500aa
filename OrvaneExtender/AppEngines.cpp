/*
 * Builds the application's engines from the bottom up and takes them down in a fixed order. The
 * constructor makes the queue and the runtime, then the desktop's backends and session services,
 * then the display server and the AirPlay manager, and last the settings model, role controller
 * and browser viewers that share them. What the windows need is published through context_. The
 * destructor stops the running parts and lets go of the context while runtime_ still exists,
 * because engines hold the runtime without owning it.
 */
#include "OrvaneExtender/AppEngines.hpp"

#include <QCoreApplication>
#include <QGuiApplication>

#include "FrontEnd/SessionServices.hpp"
#include "OrvaneExtender/LoginItem.hpp"
#include "OrvaneExtender/MonitorView.hpp"
#include "OrvaneKit/AirPlay/ServiceDiscoveryLineSource.hpp"
#include "OrvaneKit/Platform/Linux/Accessibility/LinuxAccessibilityTree.hpp"
#include "OrvaneKit/Platform/Linux/Beast/BeastWebPlatform.hpp"
#include "OrvaneKit/Platform/Linux/DnsSdTool/DnsSdToolLineSource.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Decompressor.hpp"
#include "OrvaneKit/Settings/FileUserDefaults.hpp"

namespace orvane::app {

AppEngines::AppEngines(RoleController::ExtendCheck extendCheck,
                       QtVideoSurface::PictureObserver observePictures)
    : mainQueue_(std::make_shared<QtMainQueue>()),
      runtime_(std::make_unique<SystemRuntime>(mainQueue_)),
      context_(std::make_shared<AppContext>()) {
    auto defaults = std::make_shared<FileUserDefaults>();
    const DesktopBackends desktop = openDesktopBackends();
    // The connectOut choice keeps its default of true, so a transport is made here too, and the
    // monitor role below shares it.
    const DisplayServerPlatform serverPlatform =
        frontend::sessionServices(*runtime_, desktop, defaults, {.browse = true, .guardExtended = true});
    const SessionPlatform& sessions = serverPlatform.sessions;
    const auto& discovery = serverPlatform.discovery;
    const auto& transport = sessions.transport;
    const auto& system = desktop.system;

    auto server = DisplayServer::create(*runtime_, serverPlatform, StreamSettings::load(*defaults));
    // The factory below captures a plain pointer and does not keep the runtime alive, so it must
    // not be called once runtime_ is gone.
    Runtime* runtime = runtime_.get();
    // The role controller gets a function instead of a finished model, so nothing of the monitor
    // role exists until it is called. Each call makes a new video surface and works out the hello
    // from the primary screen of that moment, while the transport, system and defaults are shared.
    auto makeMonitor = [runtime, transport, system, defaults,
                        observePictures = std::move(observePictures)](const StreamSettings& settings) {
        ViewerModel::Platform platform{runtime,
                                       transport,
                                       system,
                                       defaults,
                                       std::make_shared<QtVideoSurface>(observePictures),
                                       ffmpegH264DecompressorFactory()};
        const ViewerHello hello = monitorHello(*system, *defaults, QGuiApplication::primaryScreen());
        return ViewerModel::create(platform, settings, true, hello);
    };

    context_->defaults = defaults;
    context_->displays = sessions.displays.services;
    context_->poster = sessions.eventPoster;
    context_->system = system;
    context_->autostartFolder = standardAutostartFolder();
    context_->executable = QCoreApplication::applicationFilePath().toStdString();
    AirPlayPlatform airPlayPlatform;
    airPlayPlatform.displays = sessions.displays.services;
    airPlayPlatform.guard = sessions.guard;
    airPlayPlatform.defaults = defaults;
    // The DNS-SD tool where the defaults' path names one, else the same lines from avahi-daemon.
    airPlayPlatform.lines =
        DnsSdToolLineSource::open(defaults->string(DnsSdToolLineSource::pathKey)
                                      .value_or(std::string(DnsSdToolLineSource::defaultPath)));
    // The fallback needs the discovery, which was made because browse was asked for above.
    if (!airPlayPlatform.lines) {
        airPlayPlatform.lines = std::make_shared<ServiceDiscoveryLineSource>(*runtime_, discovery);
    }
    airPlayPlatform.accessibility = std::make_shared<LinuxAccessibilityTree>();
    // The poster is asked on each call, so a permission that changes while the application runs is
    // noticed. No poster counts as not trusted.
    airPlayPlatform.accessibilityTrusted = [poster = sessions.eventPoster] {
        return poster && poster->isTrusted();
    };
    airPlayPlatform.system = system;
    auto airPlay = AirPlayManager::create(*runtime_, airPlayPlatform, StreamSettings::load(*defaults));
    context_->settings = std::make_shared<SettingsModel>(defaults, server, airPlay);
    context_->roles =
        RoleController::create(server, airPlay, defaults, mainQueue_, makeMonitor, std::move(extendCheck));
    context_->browserViewers =
        std::make_shared<BrowserViewers>(*runtime_, std::make_shared<BeastWebPlatform>(), server, defaults);
    // This comes last because a stored "on" starts the endpoint at once, and the server must be
    // ready for the browsers it brings.
    context_->browserViewers->applyStoredChoice();
}

AppEngines::~AppEngines() {
    // Engines first, while the runtime's threads still run their sockets down.
    if (context_->browserViewers) {
        context_->browserViewers->stop();
    }
    if (context_->roles) {
        context_->roles->server()->endAllSessions();
        context_->roles->server()->stopBrowsing();
        context_->roles->airPlay()->stop();
        // Null while there is no monitor model, in which case there is nothing to stop.
        if (auto model = context_->roles->monitor.get()) {
            model->server()->stop();
        }
    }
    // This drops only our share: a copy of context() held elsewhere would keep the engines alive
    // beyond the runtime they refer to, so its holders must let go earlier.
    context_.reset();
}

}  // namespace orvane::app
