// A raw TCP client of the viewer server for the monitor's integration tests: it speaks the frame
// format by hand, so it can also send what no well-behaved extender would.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>

#include "OrvaneKit/Protocol/FrameCodec.hpp"
#include "OrvaneKit/Protocol/FrameReader.hpp"
#include "tests/integration/Network/NetworkTestSupport.hpp"

namespace orvane::test {

class MonitorTestClient {
  public:
    explicit MonitorTestClient(RawSocket socket) : socket_(std::move(socket)) {}

    void send(MessageType type, const std::vector<std::uint8_t>& payload = {}) {
        sendRaw(FrameCodec::encode(type, payload));
    }
    void sendRaw(const std::vector<std::uint8_t>& bytes) {
        socket_.sendAll(std::string(bytes.begin(), bytes.end()));
    }

    // The next frame from the server; none when it closed the connection or `patience` passed.
    std::optional<Frame> nextFrame() {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (true) {
            auto next = reader_.next();
            if (next && next.value()) {
                return *next.value();
            }
            if (closed_ || !next || std::chrono::steady_clock::now() > deadline || !readSome()) {
                return std::nullopt;
            }
        }
    }

    // True once the server has closed the connection (frames still on the way are read and dropped).
    bool waitUntilClosed() {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!closed_ && std::chrono::steady_clock::now() < deadline) {
            readSome();
        }
        return closed_;
    }

  private:
    // Reads what arrives within 100 ms; false after the peer closed.
    bool readSome() {
        pollfd ready{socket_.fd(), POLLIN, 0};
        if (::poll(&ready, 1, 100) != 1) {
            return true;
        }
        std::uint8_t buffer[65536];
        const auto count = ::recv(socket_.fd(), buffer, sizeof buffer, 0);
        if (count <= 0) {
            closed_ = true;
            return false;
        }
        reader_.append(std::span(buffer, static_cast<std::size_t>(count)));
        return true;
    }

    RawSocket socket_;
    FrameReader reader_;
    bool closed_ = false;
};

}  // namespace orvane::test
