// A transport for the monitor command that passes every call to another one and tells the command
// what becomes of the listeners it makes (ready, failed), since the viewer server only forgets a
// listener that failed and waits to be asked for a new one. A new listener takes the port of the last
// one when it can, so that an extender told the address finds it again.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "OrvaneKit/Platform/Transport.hpp"

namespace orvane::cli {

class ListenerWatch final : public Transport {
  public:
    // `onState` runs on the listener's queue, after the listener's own state handler.
    ListenerWatch(std::shared_ptr<Transport> inner, std::function<void(const ListenerState&)> onState);

    std::shared_ptr<Connection> makeConnection(NetworkEndpoint endpoint) override;
    Result<std::shared_ptr<Listener>, NetworkError> makeListener(ListenerOptions options) override;

  private:
    const std::shared_ptr<Transport> inner_;
    const std::shared_ptr<const std::function<void(const ListenerState&)>> onState_;
    std::mutex mutex_;
    std::uint16_t lastPort_ = 0;
};

}  // namespace orvane::cli
