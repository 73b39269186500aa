/*
 * Plays the viewer's end of the protocol on the connections it accepts and records what arrives.
 * The listener hands a new connection to accepted, which wraps it in a Link; once ready, the link
 * goes round receive, received and handle, one read at a time, until the connection ends or
 * reading is switched off. The test's sends and closes are posted to the same queue by onCurrent
 * and act on the newest link. Counters, flags and links are shared with the test's thread under
 * mutex_, which is not recursive, so it is released before any method that locks it again.
 */
#include "tests/support/TestViewer.hpp"

#include "OrvaneKit/Link/ViewerServiceRecord.hpp"
#include "OrvaneKit/Protocol/FrameCodec.hpp"
#include "OrvaneKit/Protocol/OrvaneConstants.hpp"
#include "OrvaneKit/Protocol/VideoPacket.hpp"

namespace orvane::test {

namespace {

// The viewer server's receive size.
constexpr std::size_t receiveBytes = 262'144;

}  // namespace

// The state of one accepted connection. It stays in links_ after the connection closes, so its
// counts can still be read and connectionCount does not drop.
struct TestViewer::Link {
    std::shared_ptr<Connection> connection;
    // One reader per connection, so a frame left half received on one is not joined to bytes from
    // another.
    FrameReader reader{OrvaneConstants::maxFrameBytes};
    // Stays true after a close, which is why isConnected checks closed as well.
    bool ready = false;
    bool closed = false;
    // True while a receive is outstanding; it keeps the link to one read at a time.
    bool receiving = false;
    // Set by the arrival of a config frame, even one whose payload does not decode.
    bool sawConfig = false;
    bool sawBye = false;
    std::size_t framesAfterBye = 0;
    std::vector<MessageType> types;
};

ViewerHello TestViewer::defaultHello() {
    ViewerHello hello;
    hello.protocolVersion = OrvaneConstants::protocolVersion;
    hello.deviceID = "7E57B1E7-0000-4000-8000-00000000BEEF";
    hello.name = "Test Viewer";
    hello.model = "iPad13,8";
    hello.pixelWidth = 2732;
    hello.pixelHeight = 2048;
    hello.scale = 2;
    hello.pencil = true;
    hello.hover = false;
    hello.codecs = {"h264"};
    return hello;
}

TxtRecord TestViewer::txtRecord(const ViewerHello& hello) {
    return viewerServiceRecord(hello);
}

TestViewer::TestViewer(Runtime& runtime, Options options)
    : options_(std::move(options)), queue_(runtime.makeSerialQueue("orvane.testviewer")) {
    // Without a decompressor factory decoder_ stays null: video is still counted, but nothing is
    // drawn and decodedFrameCount answers 0.
    if (options_.decompressorFactory) {
        decoder_ = VideoDecoder::create(surface_, options_.decompressorFactory);
    }
}

Result<std::shared_ptr<TestViewer>, NetworkError> TestViewer::start(Runtime& runtime, Transport& transport,
                                                                    Options options) {
    ListenerOptions listen;
    listen.bindAddress = options.bindAddress;
    if (options.advertise) {
        // Copies from options.hello, so this has to come before options is moved into the viewer
        // below.
        listen.service = ServiceRegistration{options.hello.name, std::string(OrvaneConstants::bonjourType),
                                             "", 0, txtRecord(options.hello)};
    }
    auto made = transport.makeListener(std::move(listen));
    if (!made) {
        return failure(made.error());
    }
    // The constructor is private, out of reach of make_shared. The handlers are installed here and
    // not in the constructor because a weak pointer to the viewer exists only once a shared_ptr
    // owns it.
    std::shared_ptr<TestViewer> viewer(new TestViewer(runtime, std::move(options)));
    viewer->listener_ = std::move(made).value();
    // The viewer owns the listener, which holds these handlers; a strong pointer in them would
    // keep the viewer alive for good and its destructor would not run.
    std::weak_ptr<TestViewer> weak = viewer;
    viewer->listener_->setStateHandler([](const ListenerState&) {});
    viewer->listener_->setPublicationHandler([weak](const PublicationState& state) {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            // Any state other than registered is stored as a failure. A name published earlier is
            // kept, so both observations can be set at once.
            if (state.kind == PublicationState::Kind::registered) {
                self->publishedName_ = state.name;
            } else {
                self->publicationFailure_ = state.error;
            }
        }
    });
    viewer->listener_->setNewConnectionHandler([weak](std::shared_ptr<Connection> connection) {
        if (auto self = weak.lock()) {
            self->accepted(std::move(connection));
        }
    });
    // Started last, when the handlers are in place, so that no early publication or connection is
    // missed.
    viewer->listener_->start(viewer->queue_);
    return viewer;
}

TestViewer::~TestViewer() {
    // The listener goes first, so that it stops taking connections before the known ones are
    // cancelled.
    if (listener_) {
        listener_->cancel();
    }
    std::lock_guard lock(mutex_);
    for (auto& link : links_) {
        link->connection->cancel();
    }
}

std::uint16_t TestViewer::port() const {
    return listener_->port();
}

HostEndpoint TestViewer::loopbackEndpoint() const {
    return {"127.0.0.1", port()};
}

std::optional<std::string> TestViewer::publishedName() const {
    std::lock_guard lock(mutex_);
    return publishedName_;
}

std::optional<std::string> TestViewer::publicationFailure() const {
    std::lock_guard lock(mutex_);
    return publicationFailure_;
}

void TestViewer::accepted(std::shared_ptr<Connection> connection) {
    auto link = std::make_shared<Link>();
    link->connection = std::move(connection);
    {
        // The link is listed before its connection starts, so it counts as the current one, and in
        // connectionCount, before it is ready.
        std::lock_guard lock(mutex_);
        links_.push_back(link);
    }
    std::weak_ptr<TestViewer> weak = weak_from_this();
    // The link owns the connection and the connection holds this handler, so the handler refers
    // back weakly to avoid a cycle.
    std::weak_ptr<Link> weakLink = link;
    link->connection->setStateHandler([weak, weakLink](const ConnectionState& state) {
        auto self = weak.lock();
        auto link = weakLink.lock();
        if (!self || !link) {
            return;
        }
        if (state.kind == ConnectionState::Kind::ready) {
            bool hello;
            {
                std::lock_guard lock(self->mutex_);
                link->ready = true;
                // Decided under the lock, because setSilent may run on the test's thread, and
                // acted on after the lock is released.
                hello = self->options_.sendsHello && !self->silent_;
            }
            if (hello) {
                // The hello is handed over before the first receive, so it goes out ahead of any
                // pong.
                self->send(link,
                           FrameCodec::encode(MessageType::hello, self->options_.hello.encoded().value()));
            }
            self->receive(link);
        } else {
            // Every state other than ready marks the link closed, whichever side ended it.
            std::lock_guard lock(self->mutex_);
            link->closed = true;
        }
    });
    link->connection->start(queue_);
}

// Asks for the next bytes unless reading is off, a read is already outstanding or the link is
// closed. Both received and setReading call it, and the receiving flag keeps them from starting
// two reads on one link, which could hand bytes to the reader out of order.
void TestViewer::receive(const std::shared_ptr<Link>& link) {
    {
        std::lock_guard lock(mutex_);
        if (!reading_ || link->receiving || link->closed) {
            return;
        }
        link->receiving = true;
    }
    std::weak_ptr<TestViewer> weak = weak_from_this();
    // The completion holds the link strongly, so its reader is there when bytes arrive, but the
    // viewer weakly, so a pending read does not prolong the viewer's life.
    link->connection->receive(1, receiveBytes,
                              [weak, link](std::optional<Connection::Bytes> content, bool isComplete,
                                           std::optional<NetworkError> error) {
                                  if (auto self = weak.lock()) {
                                      self->received(link, std::move(content), isComplete, std::move(error));
                                  }
                              });
}

void TestViewer::received(const std::shared_ptr<Link>& link, std::optional<Connection::Bytes> content,
                          bool isComplete, std::optional<NetworkError> error) {
    {
        std::lock_guard lock(mutex_);
        // Cleared first; otherwise the receive at the end would take this finished read for an
        // outstanding one and stop the loop.
        link->receiving = false;
    }
    if (content && !content->empty()) {
        link->reader.append(*content);
        // One read can hold several frames or only part of one, so whole frames are taken until
        // none is left, and the remainder waits in the reader for the next read.
        while (true) {
            auto next = link->reader.next();
            if (!next || !next.value()) {
                break;  // a framing error here is the sender's fault; the test sees it in what is missing
            }
            handle(link, *next.value());
        }
    }
    // Bytes that came together with the end of the stream were handled above, so a final bye is
    // still recorded.
    if (isComplete || error) {
        std::lock_guard lock(mutex_);
        link->closed = true;
        return;
    }
    receive(link);
}

// Works in two steps: the bookkeeping under the lock, then decoding and answering without it, so
// that a slow decode does not hold up a test reading the counters.
void TestViewer::handle(const std::shared_ptr<Link>& current, const Frame& frame) {
    Link& link = *current;
    bool answer = false;
    {
        std::lock_guard lock(mutex_);
        link.types.push_back(frame.type);
        // Tested before the switch sets sawBye, so the first bye is not counted but everything
        // after it is, further byes included: bye, video, bye gives 2.
        if (link.sawBye) {
            ++link.framesAfterBye;
        }
        switch (frame.type) {
            case MessageType::config:
                link.sawConfig = true;
                if (auto config = StreamConfig::decode(frame.payload)) {
                    configs_.push_back(*config);
                }
                break;
            case MessageType::video:
                ++packets_;
                // Sticky for the whole viewer, while sawConfig belongs to one link: a new
                // connection that starts with video sets it even if an earlier one had its config.
                videoBeforeConfig_ = videoBeforeConfig_ || !link.sawConfig;
                break;
            case MessageType::ping:
                ++pings_;
                answer = !silent_;
                break;
            case MessageType::bye:
                link.sawBye = true;
                byes_.emplace_back(frame.payload.begin(), frame.payload.end());
                break;
            default:
                break;
        }
    }
    if (frame.type == MessageType::video) {
        auto packet = VideoPacket::decode(frame.payload);
        if (packet) {
            // packets_ counts every video frame, keyPackets_ only those that decode as a packet
            // and are marked as keyframes.
            if (packet.value().keyframe) {
                std::lock_guard lock(mutex_);
                ++keyPackets_;
            }
            if (decoder_) {
                decoder_->decode(packet.value());
            }
        }
    } else if (frame.type == MessageType::config && decoder_) {
        if (auto config = StreamConfig::decode(frame.payload)) {
            decoder_->configure(*config);
        }
    }
    if (answer) {
        // The pong carries the ping's payload back unchanged.
        send(current, FrameCodec::encode(MessageType::pong, frame.payload));
    }
}

void TestViewer::send(const std::shared_ptr<Link>& link, std::vector<std::uint8_t> bytes) {
    link->connection->send(std::move(bytes), [](std::optional<NetworkError>) {});
}

// Runs the action on the queue with the link that is newest when the job runs, not when the test
// called. With no connection yet the action is dropped, so a test should wait for one before it
// sends.
void TestViewer::onCurrent(std::function<void(const std::shared_ptr<Link>&)> action) {
    queue_->post([weak = weak_from_this(), action = std::move(action)] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        std::shared_ptr<Link> current;
        {
            std::lock_guard lock(self->mutex_);
            if (!self->links_.empty()) {
                current = self->links_.back();
            }
        }
        if (current) {
            action(current);
        }
    });
}

void TestViewer::setSilent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

// Switching off only stops further requests: a read already outstanding still completes and its
// frames are handled. Switching on has to restart the links, since their receive loops ended when
// they found reading_ false.
void TestViewer::setReading(bool reading) {
    {
        std::lock_guard lock(mutex_);
        reading_ = reading;
    }
    if (reading) {
        queue_->post([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            std::vector<std::shared_ptr<Link>> links;
            {
                std::lock_guard lock(self->mutex_);
                // Copied, because receive locks mutex_ itself and would deadlock if called with it
                // held.
                links = self->links_;
            }
            for (auto& link : links) {
                if (link->ready) {
                    self->receive(link);
                }
            }
        });
    }
}

void TestViewer::sendHello() {
    sendFrame({MessageType::hello, options_.hello.encoded().value()});
}

void TestViewer::sendInput(const InputEvent& event) {
    sendFrame({MessageType::input, event.encoded()});
}

void TestViewer::sendBye(const std::string& reason) {
    sendFrame({MessageType::bye, {reason.begin(), reason.end()}});
}

void TestViewer::sendFrame(const Frame& frame) {
    sendBytes(FrameCodec::encode(frame));
}

void TestViewer::sendBytes(std::vector<std::uint8_t> bytes) {
    // Mutable so that the bytes can be moved into the send; the action runs at most once.
    onCurrent([weak = weak_from_this(), bytes = std::move(bytes)](const std::shared_ptr<Link>& link) mutable {
        if (auto self = weak.lock()) {
            self->send(link, std::move(bytes));
        }
    });
}

void TestViewer::close() {
    onCurrent([](const std::shared_ptr<Link>& link) { link->connection->cancel(); });
}

void TestViewer::stopListening() {
    listener_->cancel();
}

std::size_t TestViewer::connectionCount() const {
    std::lock_guard lock(mutex_);
    return links_.size();
}

bool TestViewer::isConnected() const {
    std::lock_guard lock(mutex_);
    return !links_.empty() && links_.back()->ready && !links_.back()->closed;
}

std::vector<StreamConfig> TestViewer::configs() const {
    std::lock_guard lock(mutex_);
    return configs_;
}

std::size_t TestViewer::packetCount() const {
    std::lock_guard lock(mutex_);
    return packets_;
}

std::size_t TestViewer::keyPacketCount() const {
    std::lock_guard lock(mutex_);
    return keyPackets_;
}

std::size_t TestViewer::pingCount() const {
    std::lock_guard lock(mutex_);
    return pings_;
}

bool TestViewer::videoBeforeConfig() const {
    std::lock_guard lock(mutex_);
    return videoBeforeConfig_;
}

std::vector<std::string> TestViewer::byes() const {
    std::lock_guard lock(mutex_);
    return byes_;
}

std::size_t TestViewer::framesAfterBye() const {
    std::lock_guard lock(mutex_);
    return links_.empty() ? 0 : links_.back()->framesAfterBye;
}

bool TestViewer::peerClosed() const {
    std::lock_guard lock(mutex_);
    return !links_.empty() && links_.back()->closed;
}

std::vector<MessageType> TestViewer::receivedTypes() const {
    std::lock_guard lock(mutex_);
    return links_.empty() ? std::vector<MessageType>{} : links_.back()->types;
}

std::int64_t TestViewer::decodedFrameCount() const {
    // decoder_ is set only in the constructor, so the pointer is read without the lock.
    return decoder_ ? decoder_->decodedFrameCount() : 0;
}

}  // namespace orvane::test
