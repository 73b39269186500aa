/*
 * Turns browse, publish and resolve calls into participants attached to one shared Avahi client
 * core. Each call builds a sink from the caller's queue and handler, gives it to a new
 * participant, attaches that participant with the poll locked, and returns a handle owning it. The
 * core is given only a raw pointer, so the handle must detach the participant before destroying
 * it. The handles share ownership of the core and can therefore outlive the discovery object.
 */
#include "OrvaneKit/Platform/Linux/Avahi/AvahiServiceDiscovery.hpp"

#include "OrvaneKit/Platform/Linux/Avahi/AvahiBrowser.hpp"
#include "OrvaneKit/Platform/Linux/Avahi/AvahiPublication.hpp"
#include "OrvaneKit/Platform/Linux/Avahi/AvahiResolution.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane {

namespace {

using namespace orvane::avahi;

// Owns one participant: cancelling stops the deliveries first, then detaches the participant with
// the poll locked, which frees its Avahi objects.
template <class Participant>
class ParticipantHandle final : public DiscoveryHandle {
  public:
    ParticipantHandle(std::shared_ptr<AvahiClientCore> core, std::unique_ptr<Participant> participant,
                      std::shared_ptr<typename Participant::Sink> sink)
        : core_(std::move(core)), participant_(std::move(participant)), sink_(std::move(sink)) {}
    // Dropping the handle ends the operation, so a caller has to keep it for as long as it wants
    // results.
    ~ParticipantHandle() override { cancel(); }

    void cancel() override {
        // participant_ is null after the first cancel, which makes a second one, or the destructor
        // after it, do nothing.
        if (!participant_) {
            return;
        }
        sink_->cancel();
        // Detaching comes before the reset below, because the core would otherwise keep a pointer
        // to a destroyed participant. The lock keeps the poll thread out meanwhile.
        core_->locked([&] { core_->detach(participant_.get()); });
        participant_.reset();
    }

  private:
    std::shared_ptr<AvahiClientCore> core_;
    std::unique_ptr<Participant> participant_;
    std::shared_ptr<typename Participant::Sink> sink_;
};

class AvahiServiceDiscovery final : public ServiceDiscovery {
  public:
    explicit AvahiServiceDiscovery(std::shared_ptr<AvahiClientCore> core) : core_(std::move(core)) {}

    std::unique_ptr<DiscoveryHandle> browse(std::string type, std::shared_ptr<Queue> queue,
                                            BrowseHandler handler) override {
        auto sink = std::make_shared<AvahiBrowser::Sink>(std::move(queue), std::move(handler));
        auto browser = std::make_unique<AvahiBrowser>(std::move(type), sink);
        core_->locked([&] { core_->attach(browser.get()); });
        return std::make_unique<ParticipantHandle<AvahiBrowser>>(core_, std::move(browser), std::move(sink));
    }

    Result<std::unique_ptr<DiscoveryHandle>, NetworkError> publish(ServiceRegistration registration,
                                                                   std::shared_ptr<Queue> queue,
                                                                   PublicationHandler handler) override {
        // An unusable registration is refused here, before anything is attached; later failures
        // reach the handler through the sink instead.
        if (auto problem = registrationProblem(registration)) {
            return failure(NetworkError{*problem});
        }
        auto sink = std::make_shared<AvahiPublication::Sink>(std::move(queue), std::move(handler));
        auto publication = std::make_unique<AvahiPublication>(std::move(registration), sink);
        core_->locked([&] { core_->attach(publication.get()); });
        return std::unique_ptr<DiscoveryHandle>(std::make_unique<ParticipantHandle<AvahiPublication>>(
            core_, std::move(publication), std::move(sink)));
    }

    std::unique_ptr<DiscoveryHandle> resolve(ServiceEndpoint endpoint, std::shared_ptr<Queue> queue,
                                             ResolveCompletion completion) override {
        auto sink = std::make_shared<AvahiResolution::Sink>(std::move(queue), std::move(completion));
        auto resolution = std::make_unique<AvahiResolution>(std::move(endpoint), core_->poll(), sink);
        // Both calls share one locked section, so the client's state cannot change between
        // attaching and the check. If the check fails, the caller still gets a handle and the
        // error arrives through the completion.
        core_->locked([&] {
            core_->attach(resolution.get());
            resolution->requireRunning();
        });
        return std::make_unique<ParticipantHandle<AvahiResolution>>(core_, std::move(resolution),
                                                                    std::move(sink));
    }

  private:
    std::shared_ptr<AvahiClientCore> core_;
};

}  // namespace

std::shared_ptr<ServiceDiscovery> makeAvahiServiceDiscovery() {
    auto core = AvahiClientCore::make();
    // Callers have to expect null here and do without discovery.
    if (!core) {
        kitLog(LogLevel::error, "DNS-SD is not available: the Avahi client could not start its thread");
        return nullptr;
    }
    kitLog(LogLevel::info, "DNS-SD through avahi-daemon");
    return std::make_shared<AvahiServiceDiscovery>(std::move(core));
}

}  // namespace orvane
