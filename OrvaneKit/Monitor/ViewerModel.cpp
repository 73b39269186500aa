#include "OrvaneKit/Monitor/ViewerModel.hpp"

#include <cmath>
#include <limits>

#include "OrvaneKit/Protocol/OrvaneConstants.hpp"
#include "OrvaneKit/Runtime/Utf8Text.hpp"
#include "OrvaneKit/Runtime/Uuid.hpp"

namespace orvane {

namespace {

// Points times scale, truncated, kept inside the integer range (a nonsense screen must not stop us).
std::int64_t pixels(double points, double scale) {
    // A width of 1512.5 points at scale 1.5 gives 2268.75, so 2268 pixels.
    const double value = std::trunc(points * scale);
    // The negated test also catches NaN, which would pass a plain "value <= 0".
    if (!(value > 0)) {
        return 0;
    }
    // Casting a double outside the integer's range is undefined, so infinity and huge values are
    // clamped first; 9.0e18 lies just below the 64-bit maximum of about 9.22e18.
    if (value >= 9.0e18) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(value);
}

}  // namespace

std::string ViewerModel::storedDeviceID(UserDefaults& defaults) {
    std::string id = defaults.string(deviceIDKey).value_or("");
    // An ID stored as an empty string counts as missing and is replaced as well.
    if (id.empty()) {
        id = newUuid();
    }
    defaults.setString(deviceIDKey, id);
    return id;
}

ViewerHello ViewerModel::currentDeviceHello(const System& system, UserDefaults& defaults,
                                            std::optional<ScreenInfo> screen) {
    if (!screen) {
        screen = system.mainScreen();
    }
    const ScreenInfo shown = screen.value_or(ScreenInfo{Size{1920, 1080}, 1.0});
    std::string name = system.computerName();
    std::string model = system.hardwareModel();
    ViewerHello hello;
    hello.protocolVersion = OrvaneConstants::protocolVersion;
    hello.deviceID = storedDeviceID(defaults);
    hello.name = name.empty() ? std::string(unnamedComputer) : std::move(name);
    hello.model = model.empty() ? std::string(unnamedComputer) : std::move(model);
    hello.pixelWidth = pixels(shown.pointSize.width, shown.scale);
    hello.pixelHeight = pixels(shown.pointSize.height, shown.scale);
    hello.scale = shown.scale;
    hello.pencil = false;
    hello.hover = false;
    hello.codecs = {"h264"};
    return hello;
}

std::shared_ptr<ViewerModel> ViewerModel::create(Platform platform, const StreamSettings& settings,
                                                 bool advertise, std::optional<ViewerHello> hello) {
    // Must come before platform is moved into the model below. Without a given hello, system and
    // defaults are dereferenced here, so neither may be null.
    ViewerHello chosen = hello ? std::move(*hello) : currentDeviceHello(*platform.system, *platform.defaults);
    auto model =
        std::make_shared<ViewerModel>(Private{}, std::move(platform), settings, advertise, std::move(chosen));
    // Cannot move into the constructor: weak_from_this() is empty until make_shared has finished.
    model->installCallbacks();
    return model;
}

// Members are initialised in the order the class declares them, so platform_ comes first and the
// others read from it, not from the moved-from parameter. The provider captures its own copy of
// the hello, so later connections get the same answer.
ViewerModel::ViewerModel(Private, Platform platform, const StreamSettings& settings, bool advertise,
                         ViewerHello hello)
    : platform_(std::move(platform)),
      decoder_(VideoDecoder::create(platform_.surface, platform_.decompressors)),
      deviceName_(hello.name),
      server_(ViewerServer::create(*platform_.runtime, platform_.transport, settings, advertise,
                                   [hello] { return hello; })) {}

ViewerModel::~ViewerModel() = default;

template <class Change>
void ViewerModel::onMain(Change change) {
    std::weak_ptr<ViewerModel> weakSelf = weak_from_this();
    platform_.runtime->mainQueue()->post([weakSelf, change = std::move(change)]() mutable {
        if (auto self = weakSelf.lock()) {
            change(*self);
        }
    });
}

void ViewerModel::installCallbacks() {
    std::weak_ptr<ViewerModel> weakSelf = weak_from_this();
    server_->onState = [weakSelf](const ViewerServerState& state) {
        if (auto self = weakSelf.lock()) {
            // The decoder lets go of the stream here, in order with the configs on the server's queue:
            // on a busy main queue the reset would come after the next stream's config and undo it.
            if (state.kind == ViewerServerState::Kind::waiting) {
                self->decoder_->reset();
            }
            self->onMain([state](ViewerModel& model) { model.apply(state); });
        }
    };
    server_->onConfig = [weakSelf](const StreamConfig& config) {
        if (auto self = weakSelf.lock()) {
            self->decoder_->configure(config);  // on the server's queue, not waiting for the main one
            self->onMain([](ViewerModel& model) { model.isStreaming = true; });
        }
    };
    server_->onVideo = [weakSelf](const VideoPacket& packet) {
        if (auto self = weakSelf.lock()) {
            self->decoder_->decode(packet);
        }
    };
    server_->onBye = [weakSelf](const std::string& reason) {
        if (auto self = weakSelf.lock()) {
            self->onMain([reason](ViewerModel& model) {
                model.lastEndReason = std::string(byePrefix) + shownText(reason);
            });
        }
    };
    server_->onDropped = [weakSelf](const std::string& reason) {
        if (auto self = weakSelf.lock()) {
            self->onMain(
                [reason](ViewerModel& model) { model.lastEndReason = "Connection lost (" + reason + ")"; });
        }
    };
}

void ViewerModel::apply(const ViewerServerState& state) {
    switch (state.kind) {
        case ViewerServerState::Kind::stopped:
            statusText = std::string(stoppedText);
            isStreaming = false;
            break;
        case ViewerServerState::Kind::waiting:
            statusText = std::string(waitingText);
            isStreaming = false;
            awake_.reset();
            break;
        case ViewerServerState::Kind::connected:
            statusText = std::string(connectingText);
            macName = state.peer;
            lastEndReason = std::string();
            if (!awake_) {
                awake_ = platform_.system->keepDisplayAwake(std::string(awakeReason));
            }
            break;
        case ViewerServerState::Kind::takenOver:
            macName = state.peer;
            takeovers = takeovers.get() + 1;
            break;
    }
}

void ViewerModel::start() {
    (void)server_->start();
}

// Also brings the server back after a stop, since that too leaves it without a listener.
void ViewerModel::resume() {
    server_->restartIfNeeded();
}

void ViewerModel::send(const InputEvent& event) {
    server_->send(event);
}

}  // namespace orvane
