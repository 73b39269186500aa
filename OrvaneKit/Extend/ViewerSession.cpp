#include "OrvaneKit/Extend/ViewerSession.hpp"

#include <algorithm>
#include <utility>

#include "OrvaneKit/Displays/VirtualDisplay.hpp"
#include "OrvaneKit/Input/InputInjector.hpp"
#include "OrvaneKit/Media/DisplayCapture.hpp"
#include "OrvaneKit/Media/VideoEncoder.hpp"
#include "OrvaneKit/Protocol/ClockPayload.hpp"
#include "OrvaneKit/Protocol/FrameCodec.hpp"
#include "OrvaneKit/Protocol/InputEvent.hpp"
#include "OrvaneKit/Protocol/StreamConfig.hpp"
#include "OrvaneKit/Protocol/VideoPacket.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"
#include "OrvaneKit/Runtime/Uuid.hpp"

namespace orvane {

namespace {

// "OrvaneExtender – " (an en dash between two spaces) and the viewer's name.
constexpr const char* displayNamePrefix = "OrvaneExtender \xE2\x80\x93 ";

std::vector<std::uint8_t> frameBytes(MessageType type, std::span<const std::uint8_t> payload) {
    return FrameCodec::encode(type, payload);
}

std::span<const std::uint8_t> textBytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// One build-up of the pipeline, carried from step to step on the workers. Pieces it made and could
// not hand to the session (because the session ended first) are released with it.
struct ViewerSession::Pipeline {
    std::weak_ptr<ViewerSession> session;
    ViewerHello hello;
    ViewerDisplayOptions options;
    std::shared_ptr<VirtualDisplay> display;  // made, not yet stored in the session
    std::uint64_t modeDeadline = 0;
    Duration modePoll{};
    DisplayID displayID = nullDisplayID;
    std::int64_t pictureWidth = 0;
    std::int64_t pictureHeight = 0;
};

std::shared_ptr<ViewerSession> ViewerSession::create(Runtime& runtime, SessionPlatform platform,
                                                     NetworkEndpoint endpoint, StreamSettings settings) {
    return std::shared_ptr<ViewerSession>(
        new ViewerSession(runtime, std::move(platform), std::move(endpoint), std::move(settings)));
}

ViewerSession::ViewerSession(Runtime& runtime, SessionPlatform platform, NetworkEndpoint endpoint,
                             StreamSettings settings)
    : runtime_(runtime),
      platform_(std::move(platform)),
      endpoint_(std::move(endpoint)),
      settings_(std::move(settings)),
      id_(newUuid()),
      queue_(runtime.makeSerialQueue("orvane.session")),
      connection_(platform_.transport ? platform_.transport->makeConnection(endpoint_) : nullptr),
      lastReceive_(runtime.clock().monotonicNanos()) {}

ViewerSession::~ViewerSession() {
    pingTimer_.cancel();
    if (connection_) {
        connection_->cancel();
    }
    // The last reference may go on the capture queue or the encoder's output thread, where neither can
    // be shut down: the pieces are released on a worker instead.
    std::lock_guard lock(piecesLock_);
    if (capture_ || encoder_ || display_ || injector_) {
        runtime_.workers()->post([capture = std::move(capture_), encoder = std::move(encoder_),
                                  display = std::move(display_), injector = std::move(injector_)] {
            if (capture) {
                capture->stop([keep = capture] {});
            }
            if (encoder) {
                encoder->invalidate();
            }
        });
    }
}

// MARK: reading

SessionState ViewerSession::state() const {
    std::lock_guard lock(stateLock_);
    return state_;
}

SessionStats ViewerSession::stats() const {
    std::lock_guard lock(statsLock_);
    return stats_;
}

std::optional<ViewerHello> ViewerSession::hello() const {
    std::lock_guard lock(stateLock_);
    return hello_;
}

std::shared_ptr<VirtualDisplay> ViewerSession::display() const {
    std::lock_guard lock(piecesLock_);
    return display_;
}

std::optional<std::string> ViewerSession::endReason() const {
    return state().endReason();
}

std::int64_t ViewerSession::pendingSends() const {
    std::lock_guard lock(pendingLock_);
    return pending_;
}

bool ViewerSession::isCaptureHeld() const {
    std::lock_guard lock(holdLock_);
    return captureHold_;
}

std::shared_ptr<DisplayCapture> ViewerSession::capture() const {
    std::lock_guard lock(piecesLock_);
    return capture_;
}

std::shared_ptr<VideoEncoder> ViewerSession::encoder() const {
    std::lock_guard lock(piecesLock_);
    return encoder_;
}

bool ViewerSession::hasInjector() const {
    std::lock_guard lock(piecesLock_);
    return injector_ != nullptr;
}

Rect ViewerSession::inputBounds() const {
    std::function<Rect()> provider;
    {
        std::lock_guard lock(piecesLock_);
        provider = inputBounds_;
    }
    return provider ? provider() : Rect{};
}

// MARK: link

void ViewerSession::start() {
    if (started_) {
        return;
    }
    started_ = true;
    std::weak_ptr<ViewerSession> weak = weak_from_this();
    if (!connection_) {
        queue_->post([weak] {
            if (auto self = weak.lock()) {
                self->end("connection failed: no network transport");
            }
        });
        return;
    }
    connection_->setStateHandler([weak](const ConnectionState& state) {
        if (auto self = weak.lock()) {
            self->connectionStateChanged(state);
        }
    });
    connection_->start(queue_);
    queue_->postAfter(seconds(settings_.connectTimeoutSeconds), [weak] {
        auto self = weak.lock();
        if (self && !self->hello()) {
            self->end("connect timeout");
        }
    });
}

void ViewerSession::stop() {
    queue_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->end("disconnected");
        }
    });
}

void ViewerSession::connectionStateChanged(const ConnectionState& state) {
    switch (state.kind) {
        case ConnectionState::Kind::ready:
            if (finished_) {
                return;
            }
            lastReceive_ = runtime_.clock().monotonicNanos();
            receive();
            startTimer();
            return;
        case ConnectionState::Kind::failed:
            end("connection failed: " + state.error);
            return;
        case ConnectionState::Kind::cancelled:
            end("closed");
            return;
    }
}

void ViewerSession::receive() {
    connection_->receive(1, receiveChunkBytes,
                         [weak = weak_from_this()](std::optional<Connection::Bytes> content, bool isComplete,
                                                   std::optional<NetworkError> error) {
                             if (auto self = weak.lock()) {
                                 self->received(std::move(content), isComplete, std::move(error));
                             }
                         });
}

void ViewerSession::received(std::optional<Connection::Bytes> content, bool isComplete,
                             std::optional<NetworkError> error) {
    if (finished_) {
        return;
    }
    if (content && !content->empty()) {
        lastReceive_ = runtime_.clock().monotonicNanos();
        reader_.append(*content);
        while (true) {
            auto next = reader_.next();
            if (!next) {
                end("protocol error");
                return;
            }
            if (!next.value()) {
                break;
            }
            handle(*next.value());
            if (finished_) {
                return;  // a bye, or a reason raised while handling: nothing more is dispatched
            }
        }
    }
    if (!isComplete && !error) {
        receive();
    } else {
        end("viewer closed");
    }
}

void ViewerSession::handle(const Frame& frame) {
    switch (frame.type) {
        case MessageType::hello:
            handleHello(frame);
            return;
        case MessageType::input: {
            auto event = InputEvent::decode(frame.payload);
            if (event) {
                handleInput(event.value());
            }
            return;
        }
        case MessageType::ping:
            sendRaw(frameBytes(MessageType::pong, frame.payload), false);
            return;
        case MessageType::pong: {
            auto sent = ClockPayload::decode(frame.payload);
            const std::uint64_t now = runtime_.clock().monotonicNanos();
            if (!sent || *sent > now) {
                return;  // undecodable, or from a clock ahead of ours: not a round trip
            }
            {
                std::lock_guard lock(statsLock_);
                stats_.rttMillis = static_cast<double>(now - *sent) / 1'000'000.0;
            }
            if (onChange) {
                onChange();
            }
            return;
        }
        case MessageType::bye:
            end("viewer left");
            return;
        case MessageType::config:
        case MessageType::video:
            return;
    }
}

void ViewerSession::handleHello(const Frame& frame) {
    {
        std::lock_guard lock(stateLock_);
        if (hello_) {
            return;
        }
    }
    auto decoded = ViewerHello::decode(frame.payload);
    if (!decoded) {
        return;
    }
    {
        std::lock_guard lock(stateLock_);
        hello_ = *decoded;
    }
    setState(SessionState::creatingDisplay());
    {
        std::lock_guard lock(piecesLock_);
        pipelineRunning_ = true;
    }
    runtime_.workers()->post(
        [weak = weak_from_this(), hello = std::move(*decoded)] { beginStreaming(weak, std::move(hello)); });
}

void ViewerSession::handleInput(const InputEvent& event) {
    std::shared_ptr<InputInjector> injector;
    std::function<Rect()> bounds;
    {
        std::lock_guard lock(piecesLock_);
        injector = injector_;
        bounds = inputBounds_;
    }
    if (!injector) {
        return;
    }
    const auto planned = planner_.plan(event, bounds ? bounds() : Rect{});
    if (onInputPlanned) {
        onInputPlanned(planned);
    }
    if (postsInput) {
        injector->handle(event);
    }
}

void ViewerSession::startTimer() {
    pingTimer_.cancel();
    const Duration interval = seconds(std::max(0.1, settings_.pingIntervalSeconds));
    pingTimer_ = queue_->postRepeating(interval, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->timerFired();
        }
    });
}

void ViewerSession::timerFired() {
    if (finished_) {
        return;
    }
    const std::uint64_t now = runtime_.clock().monotonicNanos();
    const double silence = static_cast<double>(now - std::min(now, lastReceive_)) / 1e9;
    if (silence > settings_.linkTimeoutSeconds) {
        end("link timeout");
        return;
    }
    sendRaw(frameBytes(MessageType::ping, ClockPayload::encode(now)), false);
}

// MARK: sending

void ViewerSession::sendRaw(std::vector<std::uint8_t> frame, bool counted) {
    if (counted) {
        std::lock_guard lock(pendingLock_);
        ++pending_;
    }
    connection_->send(std::move(frame), [weak = weak_from_this(), counted](std::optional<NetworkError>) {
        if (!counted) {
            return;
        }
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->pendingLock_);
            --self->pending_;
        }
    });
}

void ViewerSession::sendConfig(const StreamConfig& config) {
    auto payload = config.encoded();
    if (!payload || finished_) {
        return;
    }
    sendRaw(frameBytes(MessageType::config, *payload), false);
}

void ViewerSession::sendPacket(const VideoPacket& packet) {
    // After the end the link carries nothing but the bye.
    if (finished_) {
        return;
    }
    auto frame = frameBytes(MessageType::video, packet.encoded());
    const auto size = static_cast<std::int64_t>(frame.size());
    sendRaw(std::move(frame), true);
    std::lock_guard lock(statsLock_);
    stats_.framesSent += 1;
    stats_.bytesSent += size;
}

// MARK: capture callbacks

void ViewerSession::captured(const std::shared_ptr<PixelBuffer>& picture, std::uint64_t nanos) {
    if (finished_) {
        return;
    }
    std::int64_t inFlight = 0;
    {
        std::lock_guard lock(pendingLock_);
        inFlight = pending_;
    }
    {
        std::lock_guard lock(statsLock_);
        stats_.framesCaptured += 1;
        if (inFlight > settings_.maxPendingFrames) {
            stats_.framesDropped += 1;
            return;
        }
    }
    std::shared_ptr<VideoEncoder> encoder;
    {
        std::lock_guard lock(piecesLock_);
        encoder = encoder_;
    }
    if (encoder) {
        encoder->encode(picture, nanos);
    }
}

void ViewerSession::captureStopped(const CaptureSourceError& error) {
    if (isCaptureHeld()) {
        kitLog(LogLevel::defaultLevel, "capture stopped during AirPlay restart; restarting it afterward");
        return;
    }
    postEnd("capture stopped: " + error.message);
}

void ViewerSession::holdCaptureStops(bool hold) {
    std::lock_guard lock(holdLock_);
    captureHold_ = hold;
}

void ViewerSession::restartCapture() {
    auto held = capture();
    if (!held) {
        return;
    }
    held->restart([weak = weak_from_this()](Result<void, CaptureFailure> result) {
        if (result) {
            return;
        }
        if (auto self = weak.lock()) {
            self->postEnd("capture restart failed: " + describe(result.error()));
        }
    });
}

// MARK: ending

void ViewerSession::postEnd(std::string reason) {
    queue_->post([weak = weak_from_this(), reason = std::move(reason)]() mutable {
        if (auto self = weak.lock()) {
            self->end(std::move(reason));
        }
    });
}

void ViewerSession::postState(SessionState state) {
    queue_->post([weak = weak_from_this(), state = std::move(state)]() mutable {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // A pipeline that finished after the end began must not bring the session back to life.
        if (!state.isEnded() && self->finished_) {
            return;
        }
        self->setState(std::move(state));
    });
}

void ViewerSession::end(std::string reason) {
    if (finished_.exchange(true)) {
        return;
    }
    kitLog(LogLevel::defaultLevel, "session ended: %s", reason.c_str());
    pingTimer_.cancel();
    pingTimer_ = {};

    if (connection_) {
        if (reason == "viewer left" || reason == "viewer closed") {
            connection_->cancel();
        } else {
            // Cancel once the bye is out, or after a short while when the viewer does not take it: a
            // stalled viewer must not keep the socket and the frames queued on it.
            std::weak_ptr<Connection> weakConnection = connection_;
            connection_->send(frameBytes(MessageType::bye, textBytes(reason)),
                              [weakConnection](std::optional<NetworkError>) {
                                  if (auto connection = weakConnection.lock()) {
                                      connection->cancel();
                                  }
                              });
            queue_->postAfter(byeDeadline, [weakConnection] {
                if (auto connection = weakConnection.lock()) {
                    connection->cancel();
                }
            });
        }
    }

    std::shared_ptr<DisplayCapture> capture;
    std::shared_ptr<VideoEncoder> encoder;
    std::shared_ptr<InputInjector> injector;
    {
        std::lock_guard lock(piecesLock_);
        capture = std::exchange(capture_, nullptr);
        encoder = std::exchange(encoder_, nullptr);
        injector = std::exchange(injector_, nullptr);
        endReason_ = reason;
        // The tear-down, and a pipeline still being built, each report when they are through.
        tearDownPartsLeft_ = pipelineRunning_ ? 2 : 1;
    }
    runtime_.workers()->post([weak = weak_from_this(), capture = std::move(capture),
                              encoder = std::move(encoder), injector = std::move(injector)]() mutable {
        injector.reset();
        if (auto self = weak.lock()) {
            self->tearDown(std::move(capture), std::move(encoder));
        } else {
            if (capture) {
                capture->stop([keep = capture] {});
            }
            if (encoder) {
                encoder->invalidate();
            }
        }
    });
}

void ViewerSession::tearDown(std::shared_ptr<DisplayCapture> capture, std::shared_ptr<VideoEncoder> encoder) {
    auto rest = [weak = weak_from_this(), encoder = std::move(encoder)] {
        if (encoder) {
            encoder->invalidate();
        }
        auto self = weak.lock();
        if (!self) {
            return;
        }
        std::shared_ptr<VirtualDisplay> display;
        {
            std::lock_guard lock(self->piecesLock_);
            display = std::exchange(self->display_, nullptr);
        }
        display.reset();  // removes the display from the system
        self->tearDownPartDone();
    };
    if (capture) {
        // The capture holds itself only weakly while it stops: keep it until it has.
        auto* stopping = capture.get();
        stopping->stop([capture = std::move(capture), rest = std::move(rest)] { rest(); });
    } else {
        rest();
    }
}

void ViewerSession::tearDownPartDone() {
    std::string reason;
    {
        std::lock_guard lock(piecesLock_);
        if (tearDownPartsLeft_ <= 0 || --tearDownPartsLeft_ > 0) {
            return;
        }
        reason = endReason_;
    }
    postState(SessionState::ended(std::move(reason)));
}

void ViewerSession::setState(SessionState state) {
    {
        std::lock_guard lock(stateLock_);
        if (state_.isEnded()) {
            return;  // ended is final
        }
        state_ = state;
    }
    kitLog(LogLevel::info, "session state: %s", describe(state).c_str());
    if (onChange) {
        onChange();
    }
}

// MARK: pipeline

void ViewerSession::beginStreaming(std::weak_ptr<ViewerSession> weak, ViewerHello hello) {
    auto self = weak.lock();
    if (!self) {
        return;
    }
    auto pipeline = std::make_shared<Pipeline>();
    pipeline->session = weak;
    pipeline->hello = std::move(hello);
    pipeline->options = self->displayOptions;
    const ViewerHello& viewer = pipeline->hello;

    if (pipeline->options.mode == DisplayMode::extend) {
        std::int64_t pointWidth = viewer.pointWidth();
        std::int64_t pointHeight = viewer.pointHeight();
        bool hiDPI = viewer.scale >= 2;
        if (auto chosen = DisplayResolution::resolve(pipeline->options.divisor, viewer.pixelWidth,
                                                     viewer.pixelHeight, viewer.scale)) {
            pointWidth = chosen->pointWidth;
            pointHeight = chosen->pointHeight;
            hiDPI = chosen->hiDPI;
        }
        if (!self->platform_.displays.services || !self->platform_.displays.virtualDisplays) {
            concludePipeline(pipeline,
                             "start failed: " + std::string(describe(VirtualDisplayError::creationFailed)));
            return;
        }
        auto created = VirtualDisplay::create(
            self->runtime_, self->platform_.displays, self->platform_.guard, displayNamePrefix + viewer.name,
            pointWidth, pointHeight, hiDPI, static_cast<double>(self->settings_.framesPerSecond),
            VirtualDisplay::serial(viewer.deviceID), self->keepsDisplayExtended);
        if (!created) {
            concludePipeline(pipeline, "start failed: " + std::string(describe(created.error())));
            return;
        }
        pipeline->display = std::move(created).value();
        const auto& clock = self->runtime_.clock();
        pipeline->modeDeadline =
            clock.monotonicNanos() +
            static_cast<std::uint64_t>(seconds(self->settings_.displayReadyTimeoutSeconds).count());
        // Polling without a pause would spin a worker until the deadline.
        pipeline->modePoll = std::max<Duration>(seconds(self->settings_.displayReadyPollSeconds),
                                                std::chrono::milliseconds(1));
        self.reset();
        waitForMode(std::move(pipeline));
        return;
    }

    const auto& services = self->platform_.displays.services;
    if (!services) {
        concludePipeline(pipeline, "start failed: no display services");
        return;
    }
    pipeline->displayID = MirrorSources::resolve(*services, pipeline->options.mirrorSource);
    std::int64_t sourceWidth = viewer.pixelWidth;
    std::int64_t sourceHeight = viewer.pixelHeight;
    if (auto mode = services->currentMode(pipeline->displayID)) {
        sourceWidth = mode->pixelWidth;
        sourceHeight = mode->pixelHeight;
    }
    std::tie(pipeline->pictureWidth, pipeline->pictureHeight) =
        DisplayResolution::mirrorPixelSize(sourceWidth, sourceHeight, viewer.pixelWidth, viewer.pixelHeight);
    {
        std::lock_guard lock(self->piecesLock_);
        self->inputBounds_ = [services, id = pipeline->displayID] { return services->bounds(id); };
    }
    self.reset();
    buildEncoderAndCapture(std::move(pipeline));
}

void ViewerSession::waitForMode(std::shared_ptr<Pipeline> pipeline) {
    auto self = pipeline->session.lock();
    if (!self || self->finished_) {
        concludePipeline(std::move(pipeline), std::nullopt);
        return;
    }
    const bool current = pipeline->display->selectRequestedMode();
    if (!current && self->runtime_.clock().monotonicNanos() < pipeline->modeDeadline) {
        const Duration poll = pipeline->modePoll;
        self->runtime_.workers()->postAfter(
            poll, [pipeline = std::move(pipeline)]() mutable { waitForMode(std::move(pipeline)); });
        return;
    }
    // A display whose mode never became current is still used, with the mode it runs.
    const Size pixels = pipeline->display->pixelSize();
    pipeline->displayID = pipeline->display->displayID;
    pipeline->pictureWidth = static_cast<std::int64_t>(pixels.width);
    pipeline->pictureHeight = static_cast<std::int64_t>(pixels.height);
    {
        std::lock_guard lock(self->piecesLock_);
        if (self->finished_) {
            // Too late: the tear-down has run without this display; it goes with the pipeline.
        } else {
            self->display_ = std::move(pipeline->display);
            std::weak_ptr<VirtualDisplay> weakDisplay = self->display_;
            self->inputBounds_ = [weakDisplay] {
                auto display = weakDisplay.lock();
                return display ? display->bounds() : Rect{};
            };
        }
    }
    if (pipeline->display) {
        self.reset();
        concludePipeline(std::move(pipeline), std::nullopt);
        return;
    }
    self.reset();
    buildEncoderAndCapture(std::move(pipeline));
}

void ViewerSession::buildEncoderAndCapture(std::shared_ptr<Pipeline> pipeline) {
    auto self = pipeline->session.lock();
    if (!self) {
        return;
    }
    std::weak_ptr<ViewerSession> weak = self;

    // Without a factory nothing can compress: the same refusal as a factory that makes nothing.
    auto made = self->platform_.compressorFactory
                    ? VideoEncoder::create(pipeline->pictureWidth, pipeline->pictureHeight, self->settings_,
                                           self->platform_.compressorFactory, self->platform_.encoderName)
                    : Result<std::shared_ptr<VideoEncoder>, VideoEncoderError>(
                          failure(VideoEncoderError::creationFailed));
    if (!made) {
        self.reset();
        concludePipeline(std::move(pipeline), "start failed: " + std::string(describe(made.error())));
        return;
    }
    auto encoder = std::move(made).value();
    encoder->onConfig = [weak](const StreamConfig& config) {
        if (auto session = weak.lock()) {
            session->sendConfig(config);
        }
    };
    encoder->onPacket = [weak](const VideoPacket& packet) {
        if (auto session = weak.lock()) {
            session->sendPacket(packet);
        }
    };

    std::shared_ptr<DisplayCapture> capture;
    if (self->platform_.captureSource) {
        capture = DisplayCapture::create(self->runtime_, self->platform_.captureSource);
        capture->onFrame = [weak](const std::shared_ptr<PixelBuffer>& picture, std::uint64_t nanos) {
            if (auto session = weak.lock()) {
                session->captured(picture, nanos);
            }
        };
        capture->onStop = [weak](const CaptureSourceError& error) {
            if (auto session = weak.lock()) {
                session->captureStopped(error);
            }
        };
    }

    bool late = false;
    {
        std::lock_guard lock(self->piecesLock_);
        if (self->finished_) {
            late = true;
        } else {
            self->encoder_ = encoder;
            self->injector_ = InputInjector::create(self->inputBounds_, self->platform_.eventPoster);
            self->capture_ = capture;
        }
    }
    if (late) {
        // The session ended while these were made: nothing has used them, they go here.
        capture.reset();
        encoder->invalidate();
        self.reset();
        concludePipeline(std::move(pipeline), std::nullopt);
        return;
    }
    encoder.reset();
    if (!capture) {
        self.reset();
        concludePipeline(std::move(pipeline), "start failed: no screen capture");
        return;
    }
    const StreamSettings settings = self->settings_;
    self.reset();
    capture->start(static_cast<std::uint32_t>(pipeline->displayID), static_cast<int>(pipeline->pictureWidth),
                   static_cast<int>(pipeline->pictureHeight), settings,
                   [pipeline](Result<void, CaptureFailure> result) {
                       if (!result) {
                           concludePipeline(pipeline, "start failed: " + describe(result.error()));
                       } else {
                           concludePipeline(pipeline, std::nullopt);
                       }
                   });
}

void ViewerSession::concludePipeline(std::shared_ptr<Pipeline> pipeline, std::optional<std::string> failure) {
    // A display made and not handed over goes before anything is reported.
    pipeline->display.reset();
    auto self = pipeline->session.lock();
    if (!self) {
        return;
    }
    bool finished = false;
    bool owesTearDown = false;
    bool extended = false;
    {
        std::lock_guard lock(self->piecesLock_);
        self->pipelineRunning_ = false;
        finished = self->finished_;
        // The end counted this pipeline only when it began while the pipeline was running.
        owesTearDown = finished && self->tearDownPartsLeft_ > 0;
        extended = self->display_ != nullptr;
    }
    if (finished) {
        if (owesTearDown) {
            self->tearDownPartDone();
        }
        return;
    }
    if (failure) {
        self->postEnd(std::move(*failure));
        return;
    }
    self->postState(SessionState::streaming());
    if (extended && self->onDisplayCreated) {
        self->onDisplayCreated();
    }
}

}  // namespace orvane
