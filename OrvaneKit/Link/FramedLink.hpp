// One TCP connection carrying frames, as both roles run it: the receive loop that cuts frames out of
// the byte stream, the pong that answers every ping, the watchdog that notices silence (and, for the
// side that pings, the ping it sends each tick), and the end: once, with an optional bye that gets a
// short deadline before the connection is cancelled. What each message means is the owner's.
//
// Two bounds keep a hostile or stalled peer from taking the owner's queue or memory: the frames of one
// receive are handed on one per queue turn, so other work runs between them, and while more than
// `maxQueuedControlBytes` of control frames (everything but video) wait to go out, nothing more is
// read or handed on from the peer; a peer that never reads therefore falls silent to the watchdog.
//
// Everything but send() runs on the owner's serial queue, which is also where the connection reports.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "OrvaneKit/Platform/Transport.hpp"
#include "OrvaneKit/Protocol/Frame.hpp"
#include "OrvaneKit/Protocol/FrameReader.hpp"
#include "OrvaneKit/Runtime/Clock.hpp"
#include "OrvaneKit/Runtime/Queue.hpp"

namespace orvane {

class FramedLink final : public std::enable_shared_from_this<FramedLink> {
  public:
    // Why a link ended by itself.
    enum class Loss {
        failed,         // the connection failed; the detail is the network's text
        cancelled,      // the connection was cancelled while the link ran
        closed,         // the peer closed its sending side, or a receive failed
        protocolError,  // the frame reader failed
        silent,         // nothing arrived for longer than the link timeout at a watchdog tick
    };

    struct Options {
        // Each receive asks for 1 to this many bytes.
        std::size_t receiveBytes = 65'536;
        // The watchdog's interval (at least a tenth of a second) and the silence it tolerates.
        double pingIntervalSeconds = 2;
        double linkTimeoutSeconds = 8;
        // Whether each watchdog tick that finds the peer alive sends a ping with the clock.
        bool sendsPings = false;
        // Past this many bytes of control frames handed to the connection and not yet sent, reading
        // pauses until they have gone. Far above what a peer that reads ever leaves queued (pings,
        // pongs, hellos and configs of a few hundred bytes), far below the 64 MiB one frame may carry.
        std::size_t maxQueuedControlBytes = 1 << 20;
    };

    // How long a closing bye may take to go out before the connection is cancelled regardless.
    static constexpr Duration byeDeadline = std::chrono::seconds(1);

    // A link over `connection` (none: a link that never connects and only ends). Starts nothing.
    static std::shared_ptr<FramedLink> create(const Clock& clock, std::shared_ptr<Queue> queue,
                                              std::shared_ptr<Connection> connection, Options options);
    ~FramedLink();
    FramedLink(const FramedLink&) = delete;
    FramedLink& operator=(const FramedLink&) = delete;

    // Set before start(); called on the queue, never after the link has ended.
    //
    // The connection is ready; the receive loop starts right after.
    std::function<void()> onReady;
    // Bytes arrived, before the frames among them are handed on.
    std::function<void()> onData;
    // Every received frame but pings (answered here) and pongs (measured here).
    std::function<void(const Frame&)> onFrame;
    // A pong echoed one of our pings after this many nanoseconds.
    std::function<void(std::uint64_t nanos)> onRoundTrip;
    // The link ended by itself. Told once; when the owner does not end() it from there, the link
    // ends without a bye.
    std::function<void(Loss loss, const std::string& detail)> onLoss;

    // Starts the connection on the queue. Once.
    void start();
    // (Re)starts the watchdog, one interval from now.
    void watch();
    // Ends the link, the first call only (false for later ones): no more frames, no more ticks; the
    // bye, when given, goes out first.
    bool end(std::optional<std::string> bye = std::nullopt);

    // Any thread. Hands one frame to the connection; the completion, if any, runs on the queue.
    void send(MessageType type, std::span<const std::uint8_t> payload,
              Connection::SendCompletion completion = {});
    bool isEnded() const { return ended_.load(); }
    // Control frames handed to the connection and not sent yet, in bytes.
    std::size_t queuedControlBytes() const { return queuedControlBytes_.load(); }
    const std::shared_ptr<Connection>& connection() const { return connection_; }

  private:
    struct Private {};

  public:
    FramedLink(Private, const Clock& clock, std::shared_ptr<Queue> queue,
               std::shared_ptr<Connection> connection, Options options);

  private:
    void stateChanged(const ConnectionState& state);
    void receive();
    void received(std::optional<Connection::Bytes> content, bool isComplete,
                  std::optional<NetworkError> error);
    // Hands on the next buffered frame and comes back for the rest in a later turn; once none is
    // left, receives again (or reports the end of the stream that came with the last bytes).
    void drain();
    void drainLater();
    void dispatch(const Frame& frame);
    void tick();
    void lose(Loss loss, const std::string& detail = {});

    const Clock& clock_;
    const std::shared_ptr<Queue> queue_;
    const std::shared_ptr<Connection> connection_;
    const Options options_;

    // On the queue.
    FrameReader reader_;
    TimerHandle watchdog_;
    std::uint64_t lastReceive_ = 0;
    bool started_ = false;
    bool streamEnded_ = false;  // the peer's sending side closed, or a receive failed
    bool paused_ = false;       // reading waits for queued control frames to go out

    std::atomic<bool> ended_{false};
    std::atomic<std::size_t> queuedControlBytes_{0};
};

}  // namespace orvane
