/*
 * Supports the network tests with readable failure texts, waits for queues and for leftover
 * connections, a receive loop, and a blocking IPv4 loopback socket. The PrintTo overloads are
 * found by GoogleTest through the namespace of their argument, which is why they stand outside the
 * test namespace. RawSocket owns one descriptor, or -1 for none, and failed set-up or sending
 * throws through check, so a test ends at the first broken step.
 */
#include "tests/integration/Network/NetworkTestSupport.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "OrvaneKit/Platform/Linux/Asio/AsioConnection.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioListener.hpp"

namespace orvane {

void PrintTo(const TxtRecord& record, std::ostream* out) {
    *out << "{";
    for (const auto& entry : record.entries()) {
        *out << " \"" << entry.key << "\"=\"" << entry.value << "\"";
    }
    *out << " }";
}

void PrintTo(const PublicationState& state, std::ostream* out) {
    if (state.kind == PublicationState::Kind::registered) {
        *out << "registered(\"" << state.name << "\")";
    } else {
        *out << "failed(\"" << state.error << "\")";
    }
}

void PrintTo(const ConnectionState& state, std::ostream* out) {
    switch (state.kind) {
        case ConnectionState::Kind::ready:
            *out << "ready";
            break;
        case ConnectionState::Kind::failed:
            *out << "failed(\"" << state.error << "\")";
            break;
        case ConnectionState::Kind::cancelled:
            *out << "cancelled";
            break;
    }
}

void PrintTo(const ServiceEndpoint& endpoint, std::ostream* out) {
    *out << describe(endpoint);
}

}  // namespace orvane

namespace orvane::test {

void RealRuntime::flush(const std::shared_ptr<Queue>& queue) {
    // Shared with the posted task, so a task that runs only after the wait has given up still
    // writes to a live flag.
    auto done = std::make_shared<std::atomic<bool>>(false);
    queue->post([done] { *done = true; });
    waitUntil([&] { return done->load(); });
    // Work on the other queue may have posted to the main queue in the meantime; that is run here
    // before returning.
    main_->runPending();
}

bool RealRuntime::drain() {
    // The counts drop only as objects are destroyed, so false means that something still holds a
    // connection or a listener.
    return waitUntil([] { return AsioConnection::liveCount() == 0 && AsioListener::liveCount() == 0; });
}

void receiveAll(const std::shared_ptr<Connection>& connection, std::size_t maximum,
                const std::shared_ptr<Inbox<Received>>& inbox) {
    std::weak_ptr<Connection> weak = connection;
    connection->receive(1, maximum, [weak, maximum, inbox](auto content, bool isComplete, auto error) {
        // Recorded before the connection is looked at, so the last piece is kept even if the
        // connection is already gone.
        inbox->push({content, isComplete, error});
        auto strong = weak.lock();
        // After the end or an error no further receive is armed, and the weak pointer keeps the
        // loop from prolonging the connection's life.
        if (strong && !isComplete && !error) {
            receiveAll(strong, maximum, inbox);
        }
    });
}

Connection::Bytes joined(const std::vector<Received>& received) {
    Connection::Bytes all;
    for (const auto& item : received) {
        if (item.content) {
            all.insert(all.end(), item.content->begin(), item.content->end());
        }
    }
    return all;
}

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go in network byte order. Port 0 makes bind choose a free port, which
    // localPort then reports.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string(what) + " failed");
    }
}

}  // namespace

RawSocket::RawSocket(RawSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RawSocket& RawSocket::operator=(RawSocket&& other) noexcept {
    // Without this test, moving a socket onto itself would close its own descriptor.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

RawSocket::~RawSocket() {
    close();
}

RawSocket RawSocket::connectTo(std::uint16_t port) {
    // Owned from the start, so the descriptor is closed when a later check throws.
    RawSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    check(socket.fd_ >= 0, "socket");
    const auto address = loopback(port);
    check(::connect(socket.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0, "connect");
    return socket;
}

RawSocket RawSocket::listen() {
    RawSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    check(socket.fd_ >= 0, "socket");
    const auto address = loopback(0);
    check(::bind(socket.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0, "bind");
    check(::listen(socket.fd_, 8) == 0, "listen");
    return socket;
}

RawSocket RawSocket::accept() const {
    pollfd ready{fd_, POLLIN, 0};
    // accept would block without limit, so the wait for a client is bounded first. The division
    // turns `patience` into the milliseconds poll expects.
    check(::poll(&ready, 1, static_cast<int>(patience / std::chrono::milliseconds(1))) == 1,
          "accept in time");
    RawSocket accepted(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    check(accepted.fd_ >= 0, "accept");
    return accepted;
}

std::uint16_t RawSocket::localPort() const {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    check(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0, "getsockname");
    return ntohs(address.sin_port);
}

void RawSocket::sendAll(const std::string& bytes) const {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the data, so the loop goes on from what was accepted.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a signal that would end
        // the test program.
        const auto count = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        check(count > 0, "send");
        sent += static_cast<std::size_t>(count);
    }
}

std::string RawSocket::readUntilClosed() const {
    std::string all;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 100) != 1) {
            continue;
        }
        char buffer[65536];
        const auto count = ::recv(fd_, buffer, sizeof buffer, 0);
        // An error such as a connection reset counts as closed too, and what came before it is
        // returned.
        if (count <= 0) {
            return all;
        }
        all.append(buffer, static_cast<std::size_t>(count));
    }
    throw std::runtime_error("the peer did not close in time");
}

void RawSocket::reset() {
    // Lingering switched on with zero seconds makes close drop unsent data and send a reset
    // instead of the normal end of a connection.
    linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close();
}

void RawSocket::close() {
    // The descriptor is replaced by -1 as it is closed, so the destructor after reset or a move
    // does not close it again.
    if (fd_ >= 0) {
        ::close(std::exchange(fd_, -1));
    }
}

std::uint16_t closedPort() {
    // The port is read before the socket is destroyed on return; afterwards nobody listens there
    // unless another program takes the port.
    auto socket = RawSocket::listen();
    return socket.localPort();
}

}  // namespace orvane::test
