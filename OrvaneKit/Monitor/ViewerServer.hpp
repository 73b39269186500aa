// The network end of the monitor role: a TCP listener on a free port, published as an "_orvane._tcp"
// service whose TXT record describes this computer as a viewer. Every connection is told the hello;
// the first one that sends anything becomes the current one (silently replacing an older current
// one), and its frames are cut out and handed on: stream configs and video packets to the owner, pings
// echoed, a bye reported. A current connection that stays silent longer than linkTimeoutSeconds is
// dropped by a watchdog; one that has not spoken yet, after connectTimeoutSeconds or when too many
// wait, so that idle sockets cannot pile up: too many from its own address, or too many in all, when
// the address that holds the most loses its oldest, so that a flood from elsewhere cannot push a
// peer out while it is silent between the hello and its first stream.
//
// All state lives on the serial queue "orvane.viewer.server", and every callback runs there; the owner
// moves what the user sees to the main queue itself. Handlers hold the server weakly, so a released
// server stops all activity.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "OrvaneKit/Link/FramedLink.hpp"
#include "OrvaneKit/Link/ViewerServiceRecord.hpp"
#include "OrvaneKit/Monitor/CallbackSlot.hpp"
#include "OrvaneKit/Platform/ServiceDiscovery.hpp"
#include "OrvaneKit/Platform/Transport.hpp"
#include "OrvaneKit/Protocol/InputEvent.hpp"
#include "OrvaneKit/Protocol/StreamConfig.hpp"
#include "OrvaneKit/Protocol/VideoPacket.hpp"
#include "OrvaneKit/Protocol/ViewerHello.hpp"
#include "OrvaneKit/Runtime/Runtime.hpp"
#include "OrvaneKit/Runtime/Utf8Text.hpp"
#include "OrvaneKit/Runtime/WaitingRoom.hpp"
#include "OrvaneKit/Settings/StreamSettings.hpp"

namespace orvane {

// What the server tells its owner.
struct ViewerServerState {
    enum class Kind {
        connected,  // a connection became ready while none was current, or spoke first from another
                    // address and port than the one reported; `peer` is its address and port
        takenOver,  // a connection spoke while another was current, and replaced it; `peer` as above
        stopped,    // stop() ran
        waiting,    // the listener is ready, or the last connection went away
    };

    Kind kind = Kind::waiting;
    std::string peer;

    static ViewerServerState connected(std::string peer) { return {Kind::connected, std::move(peer)}; }
    static ViewerServerState takenOver(std::string peer) { return {Kind::takenOver, std::move(peer)}; }
    static ViewerServerState stopped() { return {Kind::stopped, {}}; }
    static ViewerServerState waiting() { return {Kind::waiting, {}}; }

    friend bool operator==(const ViewerServerState&, const ViewerServerState&) = default;
};

// "connected(10.0.0.2:51234)", "takenOver(10.0.0.3:52000)", "stopped", "waiting": for logs and test
// messages.
std::string describe(const ViewerServerState& state);

// The most bytes of a bye that its reason is made of: more than what is shown of it (shownText), so
// that a longer one is still shown cut; the rest is never looked at.
inline constexpr std::size_t byeReasonMaxBytes = shownTextMaxBytes + 4;

// A bye's reason: its first byeReasonMaxBytes bytes as UTF-8, ill-formed sequences replaced by U+FFFD.
inline std::string byeReasonText(std::span<const std::uint8_t> payload) {
    return repairedUtf8(payload.first(std::min(payload.size(), byeReasonMaxBytes)));
}

class ViewerServer final : public std::enable_shared_from_this<ViewerServer> {
  public:
    using HelloProvider = ViewerHello();
    using ReadyHandler = std::function<void(std::uint16_t port)>;

    // The most bytes one receive asks for.
    static constexpr std::size_t maxReceiveBytes = 262'144;
    // The most connections kept that have not sent anything yet, in all and from one address: a new
    // one beyond the first bound makes the oldest of its own address go, beyond the second the oldest
    // of the address that holds the most (of those, the one whose oldest is oldest). Each also goes
    // when it stays silent for connectTimeoutSeconds after its hello.
    static constexpr std::size_t maxCandidates = 32;
    static constexpr std::size_t maxCandidatesPerAddress = 8;

    // Why a connection went; the current one's reaches onDropped as text, except bye and stopped.
    enum class DropReason { linkLost, closed, protocolError, timeout, bye, stopped };

    // Makes the queue; does not listen yet. The runtime outlives the server; connections and the
    // listener come from `transport`, which publishes the service.
    static std::shared_ptr<ViewerServer> create(Runtime& runtime, std::shared_ptr<Transport> transport,
                                                StreamSettings settings, bool advertise,
                                                std::function<HelloProvider> helloProvider);
    ~ViewerServer();
    ViewerServer(const ViewerServer&) = delete;
    ViewerServer& operator=(const ViewerServer&) = delete;

    // Gives the hello sent to every connection and published in the record; read on the queue each
    // time it is needed, so a replacement applies to the next connection.
    CallbackSlot<HelloProvider> helloProvider;
    CallbackSlot<void(const ViewerServerState&)> onState;
    CallbackSlot<void(const StreamConfig&)> onConfig;
    CallbackSlot<void(const VideoPacket&)> onVideo;
    // The reason text of a bye from the current connection.
    CallbackSlot<void(const std::string&)> onBye;
    // Why the current connection was lost: "link lost", "closed", "protocol error" or "timeout"
    // (never for a bye or a stop).
    CallbackSlot<void(const std::string&)> onDropped;

    // The numeric address the listener binds; empty (the default) listens on every address. Set it
    // before start(): tests keep their listeners on loopback.
    std::string bindAddress;

    // Creates the listener (publishing the record when advertising) and starts it on the queue; the
    // ready handler gets the port once it accepts. Fails with the transport's error, changing nothing.
    // Call it when no listener runs: at creation, or through restartIfNeeded.
    Result<void, NetworkError> start(ReadyHandler readyHandler = {});
    // Queued: drops the current connection without a report, cancels the others and the listener,
    // then reports `stopped`. The port keeps its last value.
    void stop();
    // Queued: starts a new listener when none runs (after a listener failure); a failure is ignored.
    void restartIfNeeded();
    // Queued: sends the event to the current connection; dropped when there is none.
    void send(const InputEvent& input);

    // The listening port once the listener was ready.
    std::optional<std::uint16_t> port() const;
    const StreamSettings& settings() const { return settings_; }
    bool advertise() const { return advertise_; }
    const std::shared_ptr<Queue>& queue() const { return queue_; }

  private:
    struct Private {};

  public:
    ViewerServer(Private, Runtime& runtime, std::shared_ptr<Transport> transport, StreamSettings settings,
                 bool advertise, std::function<HelloProvider> helloProvider);

  private:
    using ConnectionKey = const FramedLink*;

    void listenerStateChanged(const std::shared_ptr<Listener>& listener, const ListenerState& state,
                              const ReadyHandler& readyHandler);
    void accept(std::shared_ptr<Connection> connection);
    void handleFrame(const std::shared_ptr<FramedLink>& link, const Frame& frame);
    void promote(const std::shared_ptr<FramedLink>& link);
    void close(const std::shared_ptr<FramedLink>& link, DropReason reason);
    void dropCurrent(DropReason reason, bool notify);
    void sendHello(FramedLink& link);
    void watchSilence(const std::shared_ptr<FramedLink>& link);
    // Makes room for a candidate from `address`.
    void dropCandidateFor(const std::string& address);
    bool isKnown(const std::shared_ptr<FramedLink>& link) const;

    const Clock& clock_;
    const std::shared_ptr<Transport> transport_;
    const StreamSettings settings_;
    const bool advertise_;
    const std::shared_ptr<Queue> queue_;

    // Touched on the queue only (and by start on its caller's thread).
    std::shared_ptr<Listener> listener_;
    // The current connection, whose frames are handled, and those that have not sent anything yet.
    struct Candidate {
        std::shared_ptr<FramedLink> link;
        TimerHandle silence;  // drops it when it has sent nothing in time
    };
    std::shared_ptr<FramedLink> current_;
    std::map<ConnectionKey, Candidate> candidates_;
    // The candidates by the peer's address (without the port): who goes when too many wait.
    WaitingRoom<ConnectionKey> waiting_{maxCandidates, maxCandidatesPerAddress};
    // The peer last reported in a state, so that the one that speaks is reported if it is another.
    std::string reportedPeer_;

    mutable std::mutex portMutex_;
    std::optional<std::uint16_t> port_;
};

// "link lost", "closed", "protocol error", "timeout", "bye", "stopped".
std::string describe(ViewerServer::DropReason reason);

}  // namespace orvane
