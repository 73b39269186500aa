// One connection to the session bus, shared by the threads of one user of it: sd-bus connections are
// not thread-safe, so every use holds the connection's lock, and a thread of its own reads what arrives
// between uses (signal matches run there, with the lock held). Mutter ends a screen-cast or
// remote-desktop session when the connection that made it closes, so each virtual display keeps one of
// these for its whole life.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orvane::mutter {

// Owns one sd_bus_message reference.
struct BusMessage {
    sd_bus_message* message = nullptr;
    BusMessage() = default;
    BusMessage(const BusMessage&) = delete;
    BusMessage& operator=(const BusMessage&) = delete;
    ~BusMessage() { sd_bus_message_unref(message); }
};

// Owns one sd_bus_error.
struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error); }
    std::string text(int code) const;
    // Whether the answer was a refusal (org.freedesktop.DBus.Error.AccessDenied).
    bool accessDenied() const { return sd_bus_error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED) != 0; }
};

class MutterBus {
  public:
    // `address` empty: $DBUS_SESSION_BUS_ADDRESS. None, with the reason, when the bus cannot be reached.
    static std::shared_ptr<MutterBus> open(const std::string& address, std::string& whyNot);
    ~MutterBus();
    MutterBus(const MutterBus&) = delete;
    MutterBus& operator=(const MutterBus&) = delete;

    // Runs `work` with the connection while no other thread uses it; what arrived during the work is
    // read afterwards by the connection's thread.
    template <class Work>
    auto with(Work&& work) {
        struct Wake {
            MutterBus& bus;
            ~Wake() { bus.wake(); }
        } wake{*this};
        std::lock_guard lock(mutex_);
        return work(bus_);
    }

    // Waits until `done` (asked with the lock held, after each batch of messages) answers true; false
    // when the time passed or the connection broke first.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    bool connected() const { return !lost_; }
    // Called once, on the connection's thread with the lock held, when the connection breaks.
    void setLostHandler(std::function<void()> handler);

  private:
    explicit MutterBus(sd_bus* bus);
    void pump();
    void wake();

    sd_bus* bus_;
    std::recursive_mutex mutex_;
    std::condition_variable_any processed_;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> lost_{false};
    std::function<void()> onLost_;  // under mutex_
    std::thread thread_;
};

}  // namespace orvane::mutter
