// A viewer of our own for end-to-end tests of the extend side: it listens on a TCP port of the given
// transport, can advertise itself as an "_orvane._tcp" service with the viewer's TXT record, sends its
// hello to every connection, answers pings, keeps the configs and counts the video packets it gets
// (decoding them with the kit's decoder when given a decompressor), and can send input, say bye, go
// silent, stop reading, send garbage or close, as real and faulty viewers do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Media/VideoDecoder.hpp"
#include "OrvaneKit/Platform/H264Decompressor.hpp"
#include "OrvaneKit/Platform/ServiceDiscovery.hpp"
#include "OrvaneKit/Platform/Transport.hpp"
#include "OrvaneKit/Protocol/Frame.hpp"
#include "OrvaneKit/Protocol/FrameReader.hpp"
#include "OrvaneKit/Protocol/InputEvent.hpp"
#include "OrvaneKit/Protocol/StreamConfig.hpp"
#include "OrvaneKit/Protocol/ViewerHello.hpp"
#include "OrvaneKit/Runtime/Runtime.hpp"
#include "tests/support/InMemoryVideoSurface.hpp"

namespace orvane::test {

class TestViewer : public std::enable_shared_from_this<TestViewer> {
  public:
    struct Options {
        ViewerHello hello = defaultHello();
        // Publish the listener as an "_orvane._tcp" service named after the hello.
        bool advertise = false;
        // "" listens on every address; the default keeps to loopback.
        std::string bindAddress = "127.0.0.1";
        // Send the hello as soon as a connection is ready.
        bool sendsHello = true;
        // Decode configs and packets onto an in-memory surface; nothing is decoded without one.
        H264DecompressorFactory decompressorFactory;
    };

    // A 1366 × 1024 point screen at scale 2, as an iPad reports it.
    static ViewerHello defaultHello();
    // The TXT record a viewer publishes for its hello: name, model, px, scale, pencil, codecs, id, v.
    static TxtRecord txtRecord(const ViewerHello& hello);

    // Listens (and publishes) on `transport`; its callbacks run on a serial queue of `runtime`, which
    // outlives the viewer.
    static Result<std::shared_ptr<TestViewer>, NetworkError> start(Runtime& runtime, Transport& transport,
                                                                   Options options);
    // Cancels the listener and every connection.
    ~TestViewer();
    TestViewer(const TestViewer&) = delete;
    TestViewer& operator=(const TestViewer&) = delete;

    std::uint16_t port() const;
    // 127.0.0.1 and the port.
    HostEndpoint loopbackEndpoint() const;
    // The service's name on the network once registered.
    std::optional<std::string> publishedName() const;
    std::optional<std::string> publicationFailure() const;

    // What the viewer does from now on, on every connection.
    // Silent: sends no hello to new connections and answers no pings until unset; what the test asks
    // it to send still goes.
    void setSilent(bool silent);
    // Not reading: asks for no more bytes, so the sender's data piles up in the socket buffers.
    void setReading(bool reading);

    // On the current connection (the latest one that was accepted).
    void sendHello();
    void sendInput(const InputEvent& event);
    void sendBye(const std::string& reason);
    void sendFrame(const Frame& frame);
    // Raw bytes, not framed.
    void sendBytes(std::vector<std::uint8_t> bytes);
    // Cancels the current connection.
    void close();
    // Cancels the listener (and withdraws the service); connections stay.
    void stopListening();

    // Observations, from any thread.
    std::size_t connectionCount() const;  // accepted so far
    bool isConnected() const;             // the current connection is ready and not closed
    std::vector<StreamConfig> configs() const;
    std::size_t packetCount() const;
    std::size_t keyPacketCount() const;
    std::size_t pingCount() const;
    // True when a video frame came on a connection before any config on it.
    bool videoBeforeConfig() const;
    // Bye reasons received, in order.
    std::vector<std::string> byes() const;
    // Frames received on the current connection after its last bye (none expected).
    std::size_t framesAfterBye() const;
    // The current connection's peer closed it, or it broke.
    bool peerClosed() const;
    // All frame types received on the current connection, in order.
    std::vector<MessageType> receivedTypes() const;
    std::int64_t decodedFrameCount() const;
    const std::shared_ptr<InMemoryVideoSurface>& surface() const { return surface_; }

  private:
    struct Link;

    TestViewer(Runtime& runtime, Options options);

    // On the viewer's queue.
    void accepted(std::shared_ptr<Connection> connection);
    void receive(const std::shared_ptr<Link>& link);
    void received(const std::shared_ptr<Link>& link, std::optional<Connection::Bytes> content,
                  bool isComplete, std::optional<NetworkError> error);
    void handle(const std::shared_ptr<Link>& link, const Frame& frame);
    void send(const std::shared_ptr<Link>& link, std::vector<std::uint8_t> bytes);
    void onCurrent(std::function<void(const std::shared_ptr<Link>&)> action);

    const Options options_;
    const std::shared_ptr<Queue> queue_;
    std::shared_ptr<Listener> listener_;
    const std::shared_ptr<InMemoryVideoSurface> surface_ = std::make_shared<InMemoryVideoSurface>();
    std::shared_ptr<VideoDecoder> decoder_;  // used on the queue

    mutable std::mutex mutex_;  // guards everything below
    std::vector<std::shared_ptr<Link>> links_;
    std::optional<std::string> publishedName_;
    std::optional<std::string> publicationFailure_;
    bool silent_ = false;
    bool reading_ = true;
    std::vector<StreamConfig> configs_;
    std::size_t packets_ = 0;
    std::size_t keyPackets_ = 0;
    std::size_t pings_ = 0;
    bool videoBeforeConfig_ = false;
    std::vector<std::string> byes_;
};

}  // namespace orvane::test
