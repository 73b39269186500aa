// Where the socket work of one connection or listener runs, and how its callbacks reach the owner.
// When the owner's queue is a serial queue of the same io_context, the sockets are bound to that very
// strand and callbacks run inline; any other queue (the main queue, a test's) gets a private strand
// and each callback is posted to the owner's queue.
//
// The owner's queue is held weakly: jobs waiting in it hold the connection, and a queue that nobody
// runs any more must not be kept alive by them. Once that queue is gone its callbacks are dropped.
//
// Nothing here keeps the io_context alive: the runtime owns it alone. Whatever touches it goes through
// the lifetime's use(), and each connection or listener enrols its strand and sockets there, so that
// the runtime's end destroys them before the context.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "OrvaneKit/Platform/ServiceDiscovery.hpp"
#include "OrvaneKit/Runtime/SerialQueue.hpp"

namespace orvane {

using AsioStrand = asio::strand<asio::io_context::executor_type>;

// What every connection and listener of one transport shares.
struct AsioContext {
    std::shared_ptr<IoLifetime> lifetime;
    // Resolves service endpoints and publishes listeners' services; may be null.
    std::shared_ptr<ServiceDiscovery> discovery;
};

class AsioBinding {
  public:
    AsioBinding() = default;
    // Only inside context.lifetime->use(), with its io_context.
    AsioBinding(const AsioContext& context, asio::io_context& io, std::shared_ptr<Queue> callerQueue) {
        auto serial = std::dynamic_pointer_cast<SerialQueue>(callerQueue);
        if (serial && serial->lifetime() == context.lifetime) {
            executor_.emplace(serial->executor());
            direct_ = true;
        } else {
            executor_.emplace(asio::make_strand(io));
            callerQueue_ = callerQueue;
        }
        strandQueue_ = std::make_shared<SerialQueue>("orvane.network", *executor_, context.lifetime);
    }

    const AsioStrand& executor() const { return *executor_; }
    bool isBound() const { return executor_.has_value(); }
    // The strand as a queue, for the DNS-SD operations whose results the socket work waits for.
    const std::shared_ptr<SerialQueue>& strandQueue() const { return strandQueue_; }

    // Runs the callback job on the owner's queue; called on the strand, in the order of delivery.
    template <class Job>
    void deliver(Job&& job) const {
        if (direct_) {
            job();
        } else if (auto queue = callerQueue_.lock()) {
            queue->post(std::forward<Job>(job));
        }
    }

  private:
    std::optional<AsioStrand> executor_;
    bool direct_ = false;               // the strand is the owner's queue
    std::weak_ptr<Queue> callerQueue_;  // else this one
    std::shared_ptr<SerialQueue> strandQueue_;
};

}  // namespace orvane
