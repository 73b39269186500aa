/*
 * Keeps a list of running browses and posts the test's result sets to the queue of each browse
 * whose type matches. A browse record is shared by the list, the caller's handle and the tasks
 * already posted, and its cancelled flag is what stops a late task. Cancelling or dropping the
 * handle takes the browse off the list. Resolving works from a table the test fills, and its
 * answer is posted too, never given inside the call. The mutex guards the list, the counter and
 * the table, and is not held while posting.
 */
#include "tests/support/FakeServiceDiscovery.hpp"

#include <algorithm>
#include <atomic>

namespace orvane::test {

// The flag is atomic because posted tasks read it on the browse's queue without taking the owner's
// mutex.
struct FakeServiceDiscovery::Browse {
    std::string type;
    std::shared_ptr<Queue> queue;
    BrowseHandler handler;
    std::atomic<bool> cancelled{false};
};

class FakeServiceDiscovery::Handle final : public DiscoveryHandle {
  public:
    Handle(std::weak_ptr<FakeServiceDiscovery> owner, std::shared_ptr<Browse> browse)
        : owner_(std::move(owner)), browse_(std::move(browse)) {}
    ~Handle() override { cancel(); }

    void cancel() override {
        // Only the first cancel goes on to the removal, so the destructor does nothing more after
        // an explicit cancel.
        if (browse_->cancelled.exchange(true)) {
            return;
        }
        // The handle may outlive the discovery; then there is no list to leave and setting the
        // flag is enough.
        if (auto owner = owner_.lock()) {
            std::lock_guard lock(owner->mutex_);
            std::erase(owner->browses_, browse_);
        }
    }

  private:
    std::weak_ptr<FakeServiceDiscovery> owner_;
    std::shared_ptr<Browse> browse_;
};

std::shared_ptr<FakeServiceDiscovery> FakeServiceDiscovery::make() {
    return std::shared_ptr<FakeServiceDiscovery>(new FakeServiceDiscovery());
}

void FakeServiceDiscovery::deliver(const std::string& type, std::vector<BrowseResult> results) {
    // The matching browses are copied under the lock and posted to after it is released, so a
    // handler that cancels its browse, and so takes the mutex, can't deadlock even on a queue that
    // runs tasks at once.
    std::vector<std::shared_ptr<Browse>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& browse : browses_) {
            if (browse->type == type) {
                targets.push_back(browse);
            }
        }
    }
    for (const auto& browse : targets) {
        browse->queue->post([browse, results] {
            // A browse cancelled after the post hears nothing, as with the real backend.
            if (!browse->cancelled.load()) {
                browse->handler(results);
            }
        });
    }
}

std::size_t FakeServiceDiscovery::activeBrowses() const {
    std::lock_guard lock(mutex_);
    return browses_.size();
}

std::size_t FakeServiceDiscovery::browsesStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

std::vector<std::string> FakeServiceDiscovery::browsedTypes() const {
    std::lock_guard lock(mutex_);
    // One entry for each running browse, so a type browsed twice appears twice.
    std::vector<std::string> types;
    for (const auto& browse : browses_) {
        types.push_back(browse->type);
    }
    return types;
}

std::unique_ptr<DiscoveryHandle> FakeServiceDiscovery::browse(std::string type, std::shared_ptr<Queue> queue,
                                                              BrowseHandler handler) {
    auto browse = std::make_shared<Browse>();
    browse->type = std::move(type);
    browse->queue = std::move(queue);
    browse->handler = std::move(handler);
    {
        std::lock_guard lock(mutex_);
        browses_.push_back(browse);
        ++started_;
    }
    // weak_from_this() needs an object owned by a shared_ptr, which the private constructor and
    // make() ensure.
    return std::make_unique<Handle>(weak_from_this(), std::move(browse));
}

Result<std::unique_ptr<DiscoveryHandle>, NetworkError> FakeServiceDiscovery::publish(ServiceRegistration,
                                                                                     std::shared_ptr<Queue>,
                                                                                     PublicationHandler) {
    return failure(NetworkError{"publishing is not offered by the fake discovery"});
}

void FakeServiceDiscovery::setResolved(const std::string& name, const std::string& type,
                                       ResolvedService service) {
    std::lock_guard lock(mutex_);
    resolved_[{name, type}] = std::move(service);
}

std::unique_ptr<DiscoveryHandle> FakeServiceDiscovery::resolve(ServiceEndpoint endpoint,
                                                               std::shared_ptr<Queue> queue,
                                                               ResolveCompletion completion) {
    class Resolution final : public DiscoveryHandle {
      public:
        void cancel() override { cancelled->store(true); }
        std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    };
    // The flag is held apart from the handle, so the posted task can still read it when the handle
    // is gone.
    auto handle = std::make_unique<Resolution>();
    std::optional<ResolvedService> service;
    {
        std::lock_guard lock(mutex_);
        // Looked up at the time of the call: a later setResolved() does not change an answer
        // already on its way.
        if (const auto found = resolved_.find({endpoint.name, endpoint.type}); found != resolved_.end()) {
            service = found->second;
        }
    }
    queue->post([cancelled = handle->cancelled, completion = std::move(completion), service] {
        if (cancelled->load()) {
            return;
        }
        if (service) {
            completion(*service);
        } else {
            completion(failure(NetworkError{"resolving is not offered by the fake discovery"}));
        }
    });
    return handle;
}

}  // namespace orvane::test
