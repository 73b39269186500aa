/*
 * Runs one viewer's session from the connection to the reported end. The link's callbacks drive
 * it: a valid hello starts the pipeline build, input goes through the channel opened at
 * targetReady, and a bye or a loss ends the session. Pipeline events come on other threads, so the
 * state changes they cause are posted to the session queue. The end has two stages: end() closes
 * the link and the input channel and stops the pipeline, and `ended` is set only after the
 * pipeline has reported `stopped`.
 */
#include "OrvaneKit/Extend/ViewerSession.hpp"

#include <utility>

#include "OrvaneKit/Protocol/InputEvent.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"
#include "OrvaneKit/Runtime/Uuid.hpp"

namespace orvane {

namespace {

SessionEnd::Cause causeOf(FramedLink::Loss loss) {
    switch (loss) {
        case FramedLink::Loss::failed:
            return SessionEnd::Cause::connectionFailed;
        case FramedLink::Loss::cancelled:
            return SessionEnd::Cause::closed;
        case FramedLink::Loss::closed:
            return SessionEnd::Cause::viewerClosed;
        case FramedLink::Loss::protocolError:
            return SessionEnd::Cause::protocolError;
        case FramedLink::Loss::silent:
            return SessionEnd::Cause::linkTimeout;
    }
    // Reached only by a value outside the enumerators; with no default label above, a compiler can
    // warn when a new loss is not handled.
    return SessionEnd::Cause::closed;
}

FramedLink::Options linkOptions(const StreamSettings& settings) {
    FramedLink::Options options;
    options.receiveBytes = ViewerSession::receiveChunkBytes;
    options.pingIntervalSeconds = settings.pingIntervalSeconds;
    options.linkTimeoutSeconds = settings.linkTimeoutSeconds;
    options.sendsPings = true;
    return options;
}

}  // namespace

std::shared_ptr<ViewerSession> ViewerSession::create(Runtime& runtime, SessionPlatform platform,
                                                     NetworkEndpoint endpoint, StreamSettings settings) {
    // Without a transport the connection is null and the session is still made; start() then ends
    // it with "no network transport".
    auto connection = platform.transport ? platform.transport->makeConnection(endpoint) : nullptr;
    return assemble(runtime, std::move(platform), std::move(connection), std::move(endpoint),
                    std::move(settings));
}

std::shared_ptr<ViewerSession> ViewerSession::createInward(Runtime& runtime, SessionPlatform platform,
                                                           std::shared_ptr<Connection> connection,
                                                           StreamSettings settings) {
    // The connection must not be null. Its endpoint is copied before the connection is moved on.
    NetworkEndpoint endpoint = connection->endpoint();
    return assemble(runtime, std::move(platform), std::move(connection), std::move(endpoint),
                    std::move(settings));
}

std::shared_ptr<ViewerSession> ViewerSession::assemble(Runtime& runtime, SessionPlatform platform,
                                                       std::shared_ptr<Connection> connection,
                                                       NetworkEndpoint endpoint, StreamSettings settings) {
    // Plain new, because make_shared cannot reach the private constructor. The event poster is
    // copied out of `platform` here, before the pipeline takes the rest.
    std::shared_ptr<ViewerSession> session(new ViewerSession(
        runtime, std::move(connection), std::move(endpoint), std::move(settings), platform.eventPoster));
    // Made after the session, because the callback needs a weak pointer to it. A strong one would
    // be a cycle, as the session owns the pipeline, and neither would ever be released.
    session->pipeline_ = StreamPipeline::create(
        runtime, std::move(platform), session->settings_, session->link_,
        [weak = std::weak_ptr<ViewerSession>(session)](const StreamPipeline::Event& event) {
            if (auto self = weak.lock()) {
                self->pipelineEvent(event);
            }
        });
    return session;
}

// Members are initialised in the order the header declares them, so link_ can use queue_ and
// settings_. It must read settings_ and not the parameter, which has been moved from by then.
ViewerSession::ViewerSession(Runtime& runtime, std::shared_ptr<Connection> connection,
                             NetworkEndpoint endpoint, StreamSettings settings,
                             std::shared_ptr<EventPoster> eventPoster)
    : endpoint_(std::move(endpoint)),
      settings_(std::move(settings)),
      id_(newUuid()),
      queue_(runtime.makeSerialQueue("orvane.session")),
      link_(FramedLink::create(runtime.clock(), queue_, std::move(connection), linkOptions(settings_))),
      eventPoster_(std::move(eventPoster)) {}

ViewerSession::~ViewerSession() {
    // The pipeline may outlive the session while it lets its pieces go; the connection goes now.
    link_->end();
    // No keepAlive can be passed from a destructor. The pipeline's `stopped` event then finds the
    // weak pointer expired, and nobody is told.
    pipeline_->stop();
}

// MARK: reading

SessionState ViewerSession::state() const {
    std::lock_guard lock(lock_);
    return state_;
}

SessionStats ViewerSession::stats() const {
    // Taken before lock_, so that the pipeline's own lock is not acquired while this one is held.
    SessionStats stats = pipeline_->stats();
    std::lock_guard lock(lock_);
    stats.rttMillis = rttMillis_;
    return stats;
}

std::optional<ViewerHello> ViewerSession::hello() const {
    std::lock_guard lock(lock_);
    return hello_;
}

std::optional<std::string> ViewerSession::endReason() const {
    return state().endReason();
}

std::optional<SessionEnd> ViewerSession::endCause() const {
    std::lock_guard lock(lock_);
    return endCause_;
}

std::shared_ptr<VirtualDisplay> ViewerSession::display() const {
    return pipeline_->display();
}

std::int64_t ViewerSession::pendingSends() const {
    return pipeline_->pendingSends();
}

bool ViewerSession::isCaptureHeld() const {
    return pipeline_->isCaptureHeld();
}

std::shared_ptr<DisplayCapture> ViewerSession::capture() const {
    return pipeline_->capture();
}

std::shared_ptr<VideoEncoder> ViewerSession::encoder() const {
    return pipeline_->encoder();
}

bool ViewerSession::hasInjector() const {
    return input() != nullptr;
}

Rect ViewerSession::inputBounds() const {
    return pipeline_->inputBounds();
}

void ViewerSession::holdCaptureStops(bool hold) {
    pipeline_->holdCaptureStops(hold);
}

void ViewerSession::restartCapture() {
    pipeline_->restartCapture();
}

// MARK: link

void ViewerSession::start() {
    if (started_) {
        return;
    }
    started_ = true;
    std::weak_ptr<ViewerSession> weak = weak_from_this();
    if (!link_->connection()) {
        // Posted, so that the end runs on the session queue like the others and not inside the
        // caller's start().
        postEnd({SessionEnd::Cause::connectionFailed, "no network transport"});
        return;
    }
    // The handlers are all in place before link_->start(), so no early event is missed. They hold
    // the session weakly because it owns the link that stores them.
    link_->onReady = [weak] {
        if (auto self = weak.lock()) {
            self->link_->watch();
        }
    };
    link_->onFrame = [weak](const Frame& frame) {
        if (auto self = weak.lock()) {
            self->handle(frame);
        }
    };
    link_->onRoundTrip = [weak](std::uint64_t nanos) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        {
            std::lock_guard lock(self->lock_);
            // Nanoseconds to milliseconds: 2,500,000 becomes 2.5.
            self->rttMillis_ = static_cast<double>(nanos) / 1'000'000.0;
        }
        // Called with lock_ released, since a handler that reads stats() or state() takes the same
        // non-recursive mutex.
        if (self->onChange) {
            self->onChange();
        }
    };
    link_->onLoss = [weak](FramedLink::Loss loss, const std::string& detail) {
        if (auto self = weak.lock()) {
            self->end({causeOf(loss), detail});
        }
    };
    link_->start();
    // The limit covers the wait for the hello, not just the connecting: a link that is up but has
    // brought no valid hello by then is ended too. The timer is not cancelled; after a hello it
    // does nothing, and after an earlier end end() returns at once.
    queue_->postAfter(seconds(settings_.connectTimeoutSeconds), [weak] {
        auto self = weak.lock();
        if (self && !self->hello()) {
            self->end({SessionEnd::Cause::connectTimeout, {}});
        }
    });
}

void ViewerSession::stop() {
    // Held, not watched: the owner may let go right after asking (a restart with new options), and
    // the session must still say bye and report its end.
    queue_->post([self = shared_from_this()] { self->end({SessionEnd::Cause::disconnected, {}}); });
}

void ViewerSession::handle(const Frame& frame) {
    switch (frame.type) {
        case MessageType::hello:
            handleHello(frame);
            return;
        case MessageType::input:
            // Input that cannot be decoded is dropped and the session goes on.
            if (auto event = InputEvent::decode(frame.payload)) {
                handleInput(event.value());
            }
            return;
        case MessageType::bye:
            end({SessionEnd::Cause::viewerLeft, {}});
            return;
        default:
            return;  // config and video go from us to the viewer
    }
}

void ViewerSession::handleHello(const Frame& frame) {
    // Only the first valid hello counts, as the pipeline is built once. One that fails to decode
    // leaves hello_ empty, so a later one is still accepted while the connect timer runs.
    if (hello()) {
        return;
    }
    auto decoded = ViewerHello::decode(frame.payload);
    if (!decoded) {
        return;
    }
    {
        std::lock_guard lock(lock_);
        hello_ = *decoded;
    }
    // setState runs onChange, so hello_ has to be stored by now for code that reads hello() on a
    // change, as ViewerDirectory::sessionChanged does.
    setState(SessionState::creatingDisplay());
    pipeline_->build(std::move(*decoded), displayOptions, keepsDisplayExtended);
}

void ViewerSession::handleInput(const InputEvent& event) {
    const auto input = this->input();
    // Input that comes before targetReady or after the end finds no channel and is dropped.
    if (!input) {
        return;
    }
    const auto planned = input->plan(event);
    // Reported before posting, and also when postsInput is off.
    if (onInputPlanned) {
        onInputPlanned(planned);
    }
    if (postsInput) {
        input->inject(planned);
    }
}

// MARK: input channel

void ViewerSession::openInput() {
    // The bounds function holds the pipeline and not the session, because a session held by its
    // own input_ would never be released.
    auto opened = std::make_shared<SessionInput>(eventPoster_,
                                                 [pipeline = pipeline_] { return pipeline->inputBounds(); });
    std::lock_guard lock(lock_);
    // This runs on a pipeline thread, so end() may have closed the input already; a channel stored
    // now would outlive the end.
    if (!inputClosed_) {
        input_ = std::move(opened);
    }
}

std::shared_ptr<SessionInput> ViewerSession::input() const {
    std::lock_guard lock(lock_);
    return input_;
}

// MARK: ending

void ViewerSession::pipelineEvent(const StreamPipeline::Event& event) {
    switch (event.kind) {
        case StreamPipeline::Event::Kind::targetReady:
            openInput();
            return;
        case StreamPipeline::Event::Kind::streaming:
            postState(SessionState::streaming());
            // Called directly on the pipeline's thread, so the `streaming` state posted above may
            // not be set yet when the owner hears this.
            if (event.extended && onDisplayCreated && !link_->isEnded()) {
                onDisplayCreated();
            }
            return;
        case StreamPipeline::Event::Kind::failed:
            // A `failed` event must carry its `end`; it is read without a check.
            postEnd(*event.end);
            return;
        case StreamPipeline::Event::Kind::stopped:
            // Held until `ended` is told: an owner that let go of an ending session still hears it.
            queue_->post([self = shared_from_this()] {
                // end() sets ending_ before it stops the pipeline, and both run on this queue, so
                // the cause is there when `stopped` follows an end.
                if (self->ending_) {
                    self->setState(SessionState::ended(describe(*self->ending_)), self->ending_);
                }
            });
            return;
    }
}

void ViewerSession::postEnd(SessionEnd cause) {
    // Weak, unlike the job in stop(): if the session has gone by then, its destructor has already
    // ended the link and stopped the pipeline.
    queue_->post([weak = weak_from_this(), cause = std::move(cause)]() mutable {
        if (auto self = weak.lock()) {
            self->end(std::move(cause));
        }
    });
}

void ViewerSession::postState(SessionState state) {
    queue_->post([weak = weak_from_this(), state = std::move(state)]() mutable {
        // A pipeline that finished after the end began must not bring the session back to life.
        if (auto self = weak.lock(); self && !self->link_->isEnded()) {
            self->setState(std::move(state));
        }
    });
}

void ViewerSession::end(SessionEnd cause) {
    // Described first, because the bye and the log line need the text and `cause` is moved into
    // ending_ below.
    const std::string reason = describe(cause);
    if (!link_->end(cause.sendsBye() ? std::optional<std::string>(reason) : std::nullopt)) {
        return;  // the first reason wins
    }
    ending_ = std::move(cause);
    // The channel is moved out under the lock but released when this function returns, so its
    // destructor does not run with lock_ held.
    std::shared_ptr<SessionInput> closed;
    {
        std::lock_guard lock(lock_);
        inputClosed_ = true;
        closed = std::move(input_);
    }
    kitLog(LogLevel::defaultLevel, "session ended: %s", reason.c_str());
    // `ended` follows once the pipeline has let every piece go; until then the pipeline holds us.
    pipeline_->stop(shared_from_this());
}

void ViewerSession::setState(SessionState state, std::optional<SessionEnd> cause) {
    {
        std::lock_guard lock(lock_);
        // A late change must not replace `ended` or its cause, and it is neither logged nor
        // reported.
        if (state_.isEnded()) {
            return;  // ended is final
        }
        state_ = state;
        // Written together with the state under one lock; it stays empty for states that come
        // without a cause.
        endCause_ = std::move(cause);
    }
    kitLog(LogLevel::info, "session state: %s", describe(state).c_str());
    // Outside the lock, so the handler can call the readers above without a deadlock.
    if (onChange) {
        onChange();
    }
}

}  // namespace orvane
