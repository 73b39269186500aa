// The io_context's life as everything made on it sees it. The runtime alone owns the context and
// destroys it, with the work still pending, when it ends; queues, timers and sockets keep this record
// instead, reach the context only through use(), and enrol what they made on it (strands, sockets),
// which the runtime's end destroys just before the context, since none of it may outlive the context.
#pragma once

#include <asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace orvane {

class IoLifetime {
  public:
    explicit IoLifetime(asio::io_context& io) : io_(&io) {}
    IoLifetime(const IoLifetime&) = delete;
    IoLifetime& operator=(const IoLifetime&) = delete;

    // Runs `work` with the context unless the runtime has ended; answers whether it ran. The end waits
    // for a use under way, so keep `work` short (a post, making an object): it must not wait for the
    // context's threads.
    template <class Work>
    bool use(Work&& work) {
        std::shared_lock lock(mutex_);
        if (ended_) {
            return false;
        }
        std::forward<Work>(work)(*io_);
        return true;
    }

    bool ended() const {
        std::shared_lock lock(mutex_);
        return ended_;
    }

    // Enrols a holder of objects made on the context; `release` destroys them. Answers the holder's
    // number for withdraw().
    std::uint64_t enroll(std::function<void()> release);
    // The holder goes: runs `release` (with the holders' lock held, so that the end cannot destroy the
    // context meanwhile) unless the end has already released it.
    void withdraw(std::uint64_t holder, const std::function<void()>& release);

    // Called by the runtime once the context's threads have stopped: no use starts from now on, and
    // every holder still enrolled releases its objects. Then the runtime destroys the context.
    void end();

  private:
    mutable std::shared_mutex mutex_;  // guards ended_ against uses under way
    bool ended_ = false;
    asio::io_context* const io_;
    // Recursive: releasing one holder may destroy another (a connection's own strand queue).
    std::recursive_mutex holdersMutex_;
    std::map<std::uint64_t, std::function<void()>> holders_;
    std::uint64_t nextHolder_ = 0;
};

}  // namespace orvane
