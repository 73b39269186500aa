// Helpers of the network tests: a log of values pushed from any thread, a real runtime whose main
// queue the test thread runs while it waits, and plain POSIX peers that misbehave on purpose.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/Transport.hpp"
#include "OrvaneKit/Runtime/HeadlessMainQueue.hpp"
#include "OrvaneKit/Runtime/SystemRuntime.hpp"

namespace orvane {

// How the tests print the platform's values when an expectation fails.
void PrintTo(const TxtRecord& record, std::ostream* out);
void PrintTo(const PublicationState& state, std::ostream* out);
void PrintTo(const ConnectionState& state, std::ostream* out);
void PrintTo(const ServiceEndpoint& endpoint, std::ostream* out);

}  // namespace orvane

namespace orvane::test {

// How long a test waits for something that should take milliseconds; reaching it means a hang.
inline constexpr auto patience = std::chrono::seconds(15);

template <class T>
class Inbox {
  public:
    void push(T value) {
        std::lock_guard lock(mutex_);
        values_.push_back(std::move(value));
    }
    std::vector<T> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return values_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<T> values_;
};

// What a receive completion brought.
struct Received {
    std::optional<Connection::Bytes> content;
    bool isComplete = false;
    std::optional<NetworkError> error;
};

// A SystemRuntime over a HeadlessMainQueue that the test thread runs while it waits.
class RealRuntime {
  public:
    RealRuntime() : main_(std::make_shared<HeadlessMainQueue>()), runtime_(main_) {}

    SystemRuntime& runtime() { return runtime_; }
    const std::shared_ptr<HeadlessMainQueue>& mainQueue() const { return main_; }
    std::shared_ptr<Queue> serial(const std::string& label) { return runtime_.makeSerial(label); }

    // Runs the main queue until the predicate holds; false after `patience`.
    bool waitUntil(const std::function<bool()>& predicate) { return main_->runUntil(predicate, patience); }
    // Lets everything posted to `queue` so far run, main queue included.
    void flush(const std::shared_ptr<Queue>& queue);
    // Runs the main queue until no Asio connection or listener is left (each let go of its socket and
    // delivered its last callbacks); false if some are still there after `patience`.
    bool drain();

  private:
    std::shared_ptr<HeadlessMainQueue> main_;
    SystemRuntime runtime_;
};

// Receives on the connection again and again into `inbox`, until the end of stream or an error.
void receiveAll(const std::shared_ptr<Connection>& connection, std::size_t maximum,
                const std::shared_ptr<Inbox<Received>>& inbox);

// The bytes of every received completion, joined.
Connection::Bytes joined(const std::vector<Received>& received);

// A plain TCP socket of the test's own, for peers that behave badly on purpose.
class RawSocket {
  public:
    RawSocket() = default;
    explicit RawSocket(int fd) : fd_(fd) {}
    RawSocket(RawSocket&& other) noexcept;
    RawSocket& operator=(RawSocket&& other) noexcept;
    ~RawSocket();

    // Connects to 127.0.0.1:port.
    static RawSocket connectTo(std::uint16_t port);
    // Listens on 127.0.0.1 at a free port.
    static RawSocket listen();
    RawSocket accept() const;

    std::uint16_t localPort() const;
    void sendAll(const std::string& bytes) const;
    // Reads until the peer closes or `patience` passes; answers what came.
    std::string readUntilClosed() const;
    // Closes with a reset (RST) instead of an orderly close.
    void reset();
    void close();
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// A port on 127.0.0.1 that nobody listens on (bound a moment ago, then closed).
std::uint16_t closedPort();

}  // namespace orvane::test
