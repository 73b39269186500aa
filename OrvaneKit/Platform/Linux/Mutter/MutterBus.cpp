/*
 * Connects to the session bus and keeps one thread reading from it. open() sets up the sd-bus
 * connection step by step and hands it to a MutterBus, whose constructor starts pump(). pump()
 * processes messages under mutex_, then sleeps in poll() without it, so that other threads can use
 * the connection between rounds. wakeFd_ ends that sleep early, and processed_ tells waitUntil()
 * that a round is over.
 */
#include "OrvaneKit/Platform/Linux/Mutter/MutterBus.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace orvane::mutter {

std::string BusError::text(int code) const {
    if (sd_bus_error_is_set(&error)) {
        return std::string(error.name) + ": " + (error.message ? error.message : "");
    }
    return std::strerror(code < 0 ? -code : code);
}

std::shared_ptr<MutterBus> MutterBus::open(const std::string& address, std::string& whyNot) {
    std::string where = address;
    if (where.empty()) {
        const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        where = session ? session : "";
    }
    if (where.empty()) {
        whyNot = "no session bus (DBUS_SESSION_BUS_ADDRESS is unset)";
        return nullptr;
    }
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0) {
        r = sd_bus_set_address(bus, where.c_str());
    }
    if (r >= 0) {
        r = sd_bus_set_bus_client(bus, 1);
    }
    if (r >= 0) {
        // Mutter answers at once or not at all (one that was asked to quit while it casts spins): do not
        // hold a session's end for sd-bus's default of 25 s.
        r = sd_bus_set_method_call_timeout(bus, 5'000'000);
    }
    if (r >= 0) {
        r = sd_bus_start(bus);
    }
    if (r < 0) {
        whyNot = "cannot connect to the session bus at " + where + ": " + std::strerror(-r);
        // When sd_bus_new itself failed, bus is still null, which sd-bus's unref functions accept.
        sd_bus_flush_close_unref(bus);
        return nullptr;
    }
    return std::shared_ptr<MutterBus>(new MutterBus(bus));
}

MutterBus::MutterBus(sd_bus* bus) : bus_(bus), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { pump(); });
}

MutterBus::~MutterBus() {
    // The flag goes first, so that the woken thread sees it. The connection and wakeFd_ are
    // released only after the join, as pump() uses both until it returns.
    stopping_ = true;
    wake();
    thread_.join();
    sd_bus_flush_close_unref(bus_);
    ::close(wakeFd_);
}

void MutterBus::wake() {
    const std::uint64_t one = 1;
    // A call made on another thread can leave signals queued inside sd-bus, where poll() on the
    // socket would not notice them; the eventfd sends pump() round again to process them.
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

bool MutterBus::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // A lost connection ends the wait at once and gives false, even if done() would answer true.
    return processed_.wait_for(lock, timeout, [&] { return lost_ || done(); }) && !lost_;
}

void MutterBus::setLostHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    onLost_ = std::move(handler);
}

void MutterBus::pump() {
    pthread_setname_np(pthread_self(), "orvane.mutterbus");
    while (!stopping_) {
        pollfd fds[2] = {{-1, 0, 0}, {wakeFd_, POLLIN, 0}};
        int timeoutMs = 100;
        {
            std::lock_guard lock(mutex_);
            int r;
            while ((r = sd_bus_process(bus_, nullptr)) > 0) {
            }
            if (r < 0 && !lost_.exchange(true) && onLost_) {
                std::exchange(onLost_, nullptr)();
            }
            fds[0].fd = sd_bus_get_fd(bus_);
            const int events = sd_bus_get_events(bus_);
            fds[0].events = static_cast<short>(events > 0 ? events : POLLIN);
            std::uint64_t until = 0;
            // sd-bus gives an absolute time in microseconds of CLOCK_MONOTONIC. With 40,500 us
            // left the sleep is 40 ms, with 250,000 us it is cut to 100 ms, and a time already
            // past gives 0.
            if (sd_bus_get_timeout(bus_, &until) > 0 && until != UINT64_MAX) {
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                const auto nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
                                   static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
                timeoutMs = until <= nowUs
                                ? 0
                                : static_cast<int>(std::min<std::uint64_t>((until - nowUs) / 1000, 100));
            }
        }
        processed_.notify_all();
        if (lost_) {
            // Nothing more will arrive; wait only to be stopped.
            fds[0].fd = -1;
            timeoutMs = 100;
        }
        ::poll(fds, 2, timeoutMs);
        std::uint64_t drained = 0;
        [[maybe_unused]] const auto read = ::read(wakeFd_, &drained, sizeof drained);
    }
}

}  // namespace orvane::mutter
