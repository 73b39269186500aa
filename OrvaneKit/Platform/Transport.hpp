// TCP links between extender and viewer: outgoing connections to a DNS-SD service or a host and port,
// listeners that accept them, and the endpoint values both are addressed with. Plain TCP with the
// Nagle delay off, no TLS. The real backend is Asio (Platform/Linux/Asio).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "OrvaneKit/Platform/ServiceDiscovery.hpp"
#include "OrvaneKit/Runtime/Queue.hpp"
#include "OrvaneKit/Runtime/Result.hpp"

namespace orvane {

// A numeric address or a host name, and a port.
struct HostEndpoint {
    std::string host;
    std::uint16_t port = 0;

    friend bool operator==(const HostEndpoint&, const HostEndpoint&) = default;
};

using NetworkEndpoint = std::variant<ServiceEndpoint, HostEndpoint>;

// As describe(ServiceEndpoint) for a service, "10.0.0.2:7000" or "[fe80::1]:7000" for a host: for logs.
std::string describe(const NetworkEndpoint& endpoint);

// The state reports of a connection. Only these three reach the handler; the steps before readiness
// (resolving, connecting) are not reported.
struct ConnectionState {
    enum class Kind { ready, failed, cancelled };

    Kind kind = Kind::ready;
    std::string error;  // for `failed`: the network's text

    static ConnectionState ready() { return {Kind::ready, {}}; }
    static ConnectionState failed(std::string error) { return {Kind::failed, std::move(error)}; }
    static ConnectionState cancelled() { return {Kind::cancelled, {}}; }

    friend bool operator==(const ConnectionState&, const ConnectionState&) = default;
};

// One TCP connection. Handlers and completions run on the queue given to start(), one at a time. Every
// operation may be called from any thread, also before start(): sends and a receive made before the
// connection is ready wait for it.
//
// - The state handler sees `ready` once connected, `failed` when connecting fails or the link breaks
//   later (a reset, a failed send), and `cancelled` after cancel(). Failed is reported at most once.
// - Receives are served one at a time, in call order (callers keep one outstanding). Each completes
//   with 1 to `maximum` bytes once at least `minimum` have arrived; with `isComplete` (and the bytes
//   short of `minimum`, if any) once the peer has closed its sending side, and at once for every
//   receive after that; with an error when the link broke (with the bytes short of `minimum`, if
//   any) or was cancelled (never with bytes).
// - Sends go out whole and in call order; each completes exactly once: when its bytes are handed to
//   the system, or with an error when the connection failed or was cancelled first.
// - After cancel() no completion delivers bytes: the outstanding receive and every unfinished send
//   complete with an error, then the state handler sees `cancelled`. Dropping the last reference
//   cancels.
class Connection {
  public:
    using Bytes = std::vector<std::uint8_t>;
    using StateHandler = std::function<void(const ConnectionState&)>;
    using ReceiveCompletion =
        std::function<void(std::optional<Bytes> content, bool isComplete, std::optional<NetworkError> error)>;
    using SendCompletion = std::function<void(std::optional<NetworkError> error)>;

    virtual ~Connection() = default;

    // Set before start().
    virtual void setStateHandler(StateHandler handler) = 0;
    // Connects (or, for an accepted connection, reports ready) with every callback on `queue`. Once.
    virtual void start(std::shared_ptr<Queue> queue) = 0;
    virtual void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) = 0;
    virtual void send(Bytes content, SendCompletion completion) = 0;
    virtual void cancel() = 0;

    // What the connection was made for.
    virtual const NetworkEndpoint& endpoint() const = 0;
    // The peer's address and port, "10.0.0.2:51234" or "[fe80::1%eth0]:51234", once connected.
    virtual std::optional<std::string> remoteEndpointText() const = 0;
};

struct ListenerState {
    enum class Kind { ready, failed, cancelled };

    Kind kind = Kind::ready;
    std::uint16_t port = 0;  // for `ready`
    std::string error;       // for `failed`

    friend bool operator==(const ListenerState&, const ListenerState&) = default;
};

struct ListenerOptions {
    // A numeric address to bind; "" listens on every address (IPv6 and IPv4).
    std::string bindAddress;
    // 0 takes any free port.
    std::uint16_t port = 0;
    // Published with the listener's port once it is ready, and withdrawn when it stops; its port
    // field is not read.
    std::optional<ServiceRegistration> service;
};

// A TCP listener. Its handlers run on the queue given to start(). The state handler sees `ready` with
// the port once accepting, `failed` if accepting breaks, `cancelled` after cancel(). Each accepted
// connection goes to the connection handler unstarted: the owner sets its handlers and starts it on
// a queue of its choice (dropping it closes it). Dropping the last reference cancels.
class Listener {
  public:
    using StateHandler = std::function<void(const ListenerState&)>;
    using ConnectionHandler = std::function<void(std::shared_ptr<Connection> connection)>;
    using PublicationHandler = ServiceDiscovery::PublicationHandler;

    virtual ~Listener() = default;

    // Set before start().
    virtual void setStateHandler(StateHandler handler) = 0;
    virtual void setNewConnectionHandler(ConnectionHandler handler) = 0;
    // Told how the publication of the listener's service fares.
    virtual void setPublicationHandler(PublicationHandler handler) = 0;
    virtual void start(std::shared_ptr<Queue> queue) = 0;
    virtual void cancel() = 0;
    // The bound port; known from creation on.
    virtual std::uint16_t port() const = 0;
};

// Makes connections and listeners.
class Transport {
  public:
    virtual ~Transport() = default;

    // A connection to the endpoint, not yet started. A service endpoint is resolved through DNS-SD
    // when it starts, and each of its addresses is tried in turn.
    virtual std::shared_ptr<Connection> makeConnection(NetworkEndpoint endpoint) = 0;
    // A listener bound now; fails with the system's text when the address cannot be bound, or when the
    // service to publish is not valid.
    virtual Result<std::shared_ptr<Listener>, NetworkError> makeListener(ListenerOptions options) = 0;
};

}  // namespace orvane
