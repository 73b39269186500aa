/*
 * Binds and listens on a TCP socket at once, then accepts peers on a strand and hands each to the
 * owner as an AsioConnection. make() checks the service and binds inside the lifetime's use().
 * start() builds the binding and posts open(), which reports ready, publishes the service if there
 * is one and starts a chain where each finished accept begins the next. States, connections and
 * publication results travel through the binding's deliver(), and each job reads its handler under
 * the mutex when it runs. cancel() only sets a flag and posts stop(), which does the closing on
 * the strand.
 */
#include "OrvaneKit/Platform/Linux/Asio/AsioListener.hpp"

#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "OrvaneKit/Platform/AcceptShortage.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioConnection.hpp"

namespace orvane {

namespace {

using asio::ip::tcp;

// Counts cores, not AsioListener objects: a pending accept, a retry wait or a queued delivery
// holds its Core, which can therefore outlive the listener.
std::atomic<std::size_t> liveCores{0};

// The errno behind an accept error. Asio reports socket errors in a system category of its own, which
// compares equal to none of std::errc's conditions, so the raw value is what can be matched.
int errnoOf(const std::error_code& error) {
    const auto& category = error.category();
    if (category == asio::error::get_system_category() || category == std::system_category() ||
        category == std::generic_category()) {
        return error.value();
    }
    // Zero means there is no errno to compare; it equals none of the values isPeerGone() looks
    // for.
    return 0;
}

// The peer gave up between its connect and our accept: nothing is wrong with the listener.
bool isPeerGone(const std::error_code& error) {
    // EPERM is what Linux gives when a firewall rule forbids the connection, and EINTR means that
    // a signal broke the call. All four concern a single attempt, so accepted() tries again
    // without a pause.
    const int value = errnoOf(error);
    return value == ECONNABORTED || value == EPROTO || value == EPERM || value == EINTR;
}

}  // namespace

// The acceptor and timer are touched only on the binding's strand; handlers and the cancel request
// under `mutex_`.
class AsioListener::Core : public std::enable_shared_from_this<Core> {
  public:
    Core(AsioContext context, tcp::acceptor acceptor, std::optional<ServiceRegistration> service)
        : context_(std::move(context)),
          holder_(context_.lifetime->enroll([this] {
              // The callback captures a bare `this`: shared_from_this() does not work in a
              // constructor, and a strong reference would keep the Core enrolled for ever. The
              // destructor must therefore withdraw it.
              releaseIo();
              dropHandlers();
          })),
          unbound_(std::move(acceptor)),
          service_(std::move(service)),
          port_(unbound_->local_endpoint().port()) {
        ++liveCores;
    }
    ~Core() {
        context_.lifetime->withdraw(holder_, [this] { releaseIo(); });
        --liveCores;
    }

    // Delivery jobs read the handler when they run, so one set after start() serves later reports,
    // but a report whose job has already run is lost. Set the handlers before start().
    void setStateHandler(StateHandler handler) {
        std::lock_guard lock(mutex_);
        stateHandler_ = std::move(handler);
    }
    void setNewConnectionHandler(ConnectionHandler handler) {
        std::lock_guard lock(mutex_);
        connectionHandler_ = std::move(handler);
    }
    void setPublicationHandler(PublicationHandler handler) {
        std::lock_guard lock(mutex_);
        publicationHandler_ = std::move(handler);
    }

    void start(std::shared_ptr<Queue> queue) {
        {
            std::lock_guard lock(mutex_);
            // A second start() is ignored, even with another queue. The lock is let go before
            // use(), because the lifetime's lock has to be taken first.
            if (started_) {
                return;
            }
            started_ = true;
        }
        // Locks in one order everywhere: the lifetime's, the holders' (a new strand queue enrols), ours.
        context_.lifetime->use([&](asio::io_context& io) {
            AsioBinding binding(context_, io, std::move(queue));
            std::lock_guard lock(mutex_);
            binding_ = std::move(binding);
            // Posted, never run in place: open() locks `mutex_`, which is held here, and it may
            // call the owner's handlers inline.
            asio::post(binding_.executor(), [self = shared_from_this()] { self->open(); });
        });
    }

    void cancel() {
        {
            std::lock_guard lock(mutex_);
            if (cancelRequested_) {
                return;
            }
            cancelRequested_ = true;
        }
        context_.lifetime->use([&](asio::io_context&) {
            std::lock_guard lock(mutex_);
            // Before start() there is no strand to post to, so only the flag is left. If start()
            // follows, or is still making its binding, open() finds the flag and calls stop()
            // itself.
            if (started_ && binding_.isBound()) {
                asio::post(binding_.executor(), [self = shared_from_this()] { self->stop(); });
            }
        });
    }

    std::uint16_t port() const { return port_; }

  private:
    // Takes `mutex_`, which is not recursive, so never call it with that lock held.
    bool isCancelRequested() const {
        std::lock_guard lock(mutex_);
        return cancelRequested_;
    }

    // On the strand from here on.

    void open() {
        if (isCancelRequested()) {
            stop();
            return;
        }
        std::error_code error;
        const auto protocol = unbound_->local_endpoint(error).protocol();
        // An acceptor keeps the executor it was made with, and `unbound_` was made on the plain
        // io_context. Its native socket is therefore moved into a new acceptor on the strand. It
        // stays bound and listening meanwhile, so peers that connected before start() wait in the
        // backlog.
        acceptor_.emplace(binding_.executor());
        if (!error) {
            acceptor_->assign(protocol, unbound_->release(), error);
        }
        unbound_.reset();
        if (error) {
            reportFailure(error.message());
            return;
        }
        // Ready goes first, so the owner hears it before any connection or publication result. On
        // a direct binding the handler runs inside this call; if it cancels, stop() is only
        // posted, and `acceptor_` still exists for accept() below.
        report({ListenerState::Kind::ready, port_, {}});
        publish();
        accept();
    }

    void publish() {
        if (!service_) {
            return;
        }
        auto registration = *service_;
        // The bound port replaces whatever port the caller put into the registration.
        registration.port = port_;
        if (!context_.discovery) {
            // Only the publication fails; the listener goes on accepting.
            reportPublication(PublicationState::failed("DNS-SD is not available"));
            return;
        }
        auto published =
            context_.discovery->publish(std::move(registration), binding_.strandQueue(),
                                        [weak = weak_from_this()](const PublicationState& state) {
                                            if (auto self = weak.lock()) {
                                                self->reportPublication(state);
                                            }
                                        });
        if (published) {
            publication_ = std::move(published).value();
        } else {
            reportPublication(PublicationState::failed(published.error().message));
        }
    }

    // The strong reference keeps the Core alive while the accept waits. Only closing the acceptor,
    // or the end of the runtime, ends that wait if no peer comes.
    void accept() {
        acceptor_->async_accept(
            [self = shared_from_this()](const std::error_code& error, tcp::socket socket) {
                self->accepted(error, std::move(socket));
            });
    }

    void accepted(const std::error_code& error, tcp::socket socket) {
        // Closing the acceptor completes the waiting accept with an error, which must not be
        // reported as a failure. The flag also covers a cancel whose stop() has not run yet; a
        // socket accepted in that gap closes as it goes out of scope.
        if (stopped_ || isCancelRequested()) {
            return;
        }
        if (!error) {
            shortageLog_.accepted();
            std::error_code peerError;
            const auto peer = socket.remote_endpoint(peerError);
            // A peer that has already disconnected has no remote endpoint. Its socket is dropped
            // quietly and accepting goes on.
            if (!peerError) {
                auto connection = std::make_shared<AsioConnection>(context_, std::move(socket),
                                                                   AsioConnection::hostEndpoint(peer));
                binding_.deliver([self = shared_from_this(), connection = std::move(connection)]() mutable {
                    ConnectionHandler handler;
                    {
                        std::lock_guard lock(self->mutex_);
                        handler = self->connectionHandler_;
                    }
                    // Checked again here, since the job may have waited in the owner's queue while
                    // the listener was cancelled. The handler runs outside the lock, so it may
                    // call cancel() or the setters.
                    if (handler && !self->isCancelRequested()) {
                        handler(std::move(connection));
                    }
                });
            }
            accept();
        } else if (isPeerGone(error)) {
            accept();
        } else if (isAcceptShortage(errnoOf(error))) {
            shortageLog_.shortage(error.message());
            // Accepting again at once would probably meet the same shortage and spin. The old
            // timer can be replaced because only one accept or one wait is outstanding at a time.
            retry_.emplace(binding_.executor());
            retry_->expires_after(acceptShortageDelay);
            retry_->async_wait([self = shared_from_this()](const std::error_code& waitError) {
                // Cancelling a timer does not recall a completion already queued, which arrives
                // without an error; `stopped_` catches that case.
                if (!waitError && !self->stopped_) {
                    self->accept();
                }
            });
        } else {
            reportFailure(error.message());
        }
    }

    // Everything made on the io_context, destroyed before it (the runtime's end) or with the listener.
    void releaseIo() {
        retry_.reset();
        acceptor_.reset();
        unbound_.reset();
        // Declared before the lock, so the old binding is destroyed after the unlock. Its strand
        // queue is enrolled with the lifetime, whose lock comes before ours.
        AsioBinding binding;
        std::lock_guard lock(mutex_);
        std::swap(binding, binding_);
    }

    // At the runtime's end: the handlers, which are never called now (let go of outside the lock).
    void dropHandlers() {
        // A handler's captures may own the listener, whose destructor calls cancel() and locks
        // `mutex_`; hence locals declared ahead of the lock.
        StateHandler state;
        ConnectionHandler connection;
        PublicationHandler publication;
        std::lock_guard lock(mutex_);
        state.swap(stateHandler_);
        connection.swap(connectionHandler_);
        publication.swap(publicationHandler_);
    }

    // Leaves `cancelReported_` unset, so a cancel() after a failure still goes through stop().
    void reportFailure(const std::string& message) {
        closeAll();
        report({ListenerState::Kind::failed, 0, message});
    }

    void stop() {
        // stop() can be reached twice, as when cancel() comes before open() has run: open() calls
        // it, then the posted one arrives. `stopped_` alone is not enough, since a failure sets it
        // too.
        if (stopped_ && cancelReported_) {
            return;
        }
        closeAll();
        cancelReported_ = true;
        {
            std::lock_guard lock(mutex_);
            releaseHandlers_ = true;
        }
        report({ListenerState::Kind::cancelled, 0, {}});
    }

    // May run twice, after a failure and again on cancel. When open() finds the cancel first,
    // `acceptor_` is still empty and the socket is closed through `unbound_`.
    void closeAll() {
        stopped_ = true;
        publication_.reset();
        std::error_code ignored;
        if (acceptor_) {
            acceptor_->close(ignored);
        }
        unbound_.reset();
        if (retry_) {
            retry_->cancel();
        }
    }

    void report(ListenerState state) {
        binding_.deliver([self = shared_from_this(), state = std::move(state)] {
            StateHandler handler;
            {
                std::lock_guard lock(self->mutex_);
                handler = self->stateHandler_;
                if (self->releaseHandlers_) {
                    self->stateHandler_ = nullptr;
                    self->connectionHandler_ = nullptr;
                    self->publicationHandler_ = nullptr;
                }
            }
            if (handler) {
                handler(state);
            }
        });
    }

    void reportPublication(const PublicationState& state) {
        binding_.deliver([self = shared_from_this(), state] {
            PublicationHandler handler;
            {
                std::lock_guard lock(self->mutex_);
                handler = self->publicationHandler_;
            }
            // Unlike states, publication results are held back once a cancel has been requested.
            if (handler && !self->isCancelRequested()) {
                handler(state);
            }
        });
    }

    // Members are initialised in this order: `holder_` needs the lifetime in `context_`, and
    // `port_` is read from `unbound_`.
    const AsioContext context_;
    const std::uint64_t holder_;            // enrolled in the io_context's lifetime
    std::optional<tcp::acceptor> unbound_;  // bound in make(), moved onto the strand by open()
    const std::optional<ServiceRegistration> service_;
    // Constant, so port() reads it without a lock, also after the socket has closed.
    const std::uint16_t port_;

    mutable std::mutex mutex_;
    bool started_ = false;
    bool cancelRequested_ = false;
    bool releaseHandlers_ = false;
    AsioBinding binding_;
    StateHandler stateHandler_;
    ConnectionHandler connectionHandler_;
    PublicationHandler publicationHandler_;

    std::optional<tcp::acceptor> acceptor_;
    std::optional<asio::steady_timer> retry_;
    AcceptShortageLog shortageLog_{"listener"};
    std::unique_ptr<DiscoveryHandle> publication_;
    // Set by a failure as well as by a cancel; touched only on the strand, so it needs no lock.
    bool stopped_ = false;
    bool cancelReported_ = false;
};

Result<std::shared_ptr<Listener>, NetworkError> AsioListener::make(AsioContext context,
                                                                   ListenerOptions options) {
    if (options.service) {
        auto registration = *options.service;
        registration.port = 1;  // the port is not known yet and does not matter here
        if (auto problem = registrationProblem(registration)) {
            return failure(NetworkError{*problem});
        }
    }
    // The answer if use() does not run the job because the runtime is over; otherwise
    // bindListener() overwrites it.
    Result<std::shared_ptr<Listener>, NetworkError> made = failure(NetworkError{"the runtime has ended"});
    // Copied out first, because the job moves `context` away while use() is still running on the
    // lifetime.
    auto lifetime = context.lifetime;
    lifetime->use(
        [&](asio::io_context& io) { made = bindListener(std::move(context), io, std::move(options)); });
    return made;
}

Result<std::shared_ptr<Listener>, NetworkError> AsioListener::bindListener(AsioContext context,
                                                                           asio::io_context& io,
                                                                           ListenerOptions options) {
    std::error_code error;
    tcp::endpoint endpoint;
    const bool everyAddress = options.bindAddress.empty();
    if (everyAddress) {
        endpoint = tcp::endpoint(tcp::v6(), options.port);
    } else {
        const auto address = asio::ip::make_address(options.bindAddress, error);
        if (error) {
            return failure(NetworkError{"\"" + options.bindAddress + "\" is not a numeric address"});
        }
        endpoint = tcp::endpoint(address, options.port);
    }
    tcp::acceptor acceptor(io);
    // Each step runs only if the one before succeeded, so `error` keeps the first problem. Closing
    // after a failure lets the same acceptor be opened again for another protocol.
    const auto bind = [&](const tcp::endpoint& at) {
        error.clear();
        acceptor.open(at.protocol(), error);
        if (!error && at.protocol() == tcp::v6()) {
            // Every address means IPv4 too; a numeric IPv6 address means just that one.
            acceptor.set_option(asio::ip::v6_only(!everyAddress), error);
        }
        if (!error) {
            // Lets a restarted program bind its port while old connections still linger in
            // TIME_WAIT.
            acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        }
        if (!error) {
            acceptor.bind(at, error);
        }
        if (!error) {
            acceptor.listen(asio::socket_base::max_listen_connections, error);
        }
        if (error) {
            std::error_code ignored;
            acceptor.close(ignored);
        }
    };
    bind(endpoint);
    // Any failure of the first try leads here, and the error returned is then that of the IPv4
    // try. A given bind address gets no second try.
    if (error && everyAddress) {
        bind(tcp::endpoint(tcp::v4(), options.port));  // a system without IPv6
    }
    if (error) {
        return failure(NetworkError{error.message()});
    }
    auto core = std::make_shared<Core>(std::move(context), std::move(acceptor), std::move(options.service));
    return std::shared_ptr<Listener>(std::make_shared<AsioListener>(std::move(core)));
}

std::size_t AsioListener::liveCount() {
    return liveCores.load();
}

AsioListener::~AsioListener() {
    // Letting go of `core_` is not enough: a waiting accept holds the Core too and would keep the
    // port open.
    core_->cancel();
}

void AsioListener::setStateHandler(StateHandler handler) {
    core_->setStateHandler(std::move(handler));
}

void AsioListener::setNewConnectionHandler(ConnectionHandler handler) {
    core_->setNewConnectionHandler(std::move(handler));
}

void AsioListener::setPublicationHandler(PublicationHandler handler) {
    core_->setPublicationHandler(std::move(handler));
}

void AsioListener::start(std::shared_ptr<Queue> queue) {
    core_->start(std::move(queue));
}

void AsioListener::cancel() {
    core_->cancel();
}

std::uint16_t AsioListener::port() const {
    return core_->port();
}

}  // namespace orvane
