#include "OrvaneKit/AirPlay/AirPlayManager.hpp"

#include "OrvaneKit/AirPlay/DNSSDBrowser.hpp"

namespace orvane {

std::shared_ptr<AirPlayManager> AirPlayManager::create(Runtime& runtime, AirPlayPlatform platform,
                                                       StreamSettings settings) {
    return std::shared_ptr<AirPlayManager>(
        new AirPlayManager(runtime, std::move(platform), std::move(settings)));
}

AirPlayManager::AirPlayManager(Runtime& runtime, AirPlayPlatform platform, StreamSettings settings)
    : settings(std::move(settings)), runtime_(runtime), platform_(std::move(platform)) {}

AirPlayManager::~AirPlayManager() = default;

std::optional<std::string> AirPlayManager::message(ScreenMirroringMenu::Result, std::string_view) {
    return {};
}
bool AirPlayManager::mirroringAvailable() const {
    return false;
}
void AirPlayManager::start() {}
void AirPlayManager::stop() {}
bool AirPlayManager::isStarted() const {
    return browser_ != nullptr;
}
void AirPlayManager::refresh() {}
void AirPlayManager::toggle(const AirPlayReceiver&) {}
ViewerDisplayOptions AirPlayManager::options(std::string_view) const {
    return {};
}
void AirPlayManager::setOptions(const ViewerDisplayOptions&, std::string_view) {}
std::optional<AirPlayDisplay> AirPlayManager::display(std::string_view) const {
    return {};
}
void AirPlayManager::restartConnected(std::function<void(bool)> done) {
    done(false);
}
std::function<void(std::function<void(bool)>)> AirPlayManager::restartBody() {
    return [](std::function<void(bool)> done) { done(false); };
}

}  // namespace orvane
