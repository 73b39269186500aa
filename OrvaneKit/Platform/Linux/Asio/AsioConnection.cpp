/*
 * Takes one TCP connection through address lookup, connecting, reading, writing and shutdown. The
 * public object only forwards to a shared core, which the socket handlers keep alive while they
 * wait. Requests are queued under a lock and a pump is posted to the strand, which starts at most
 * one read and one write; their handlers call the pump again. Requests made before start() wait in
 * the queues until the connection is ready or shut down. Failure and cancellation share one
 * shutdown path: close the socket, let a write under way finish, fail the waiting requests, then
 * report the state.
 */
#include "OrvaneKit/Platform/Linux/Asio/AsioConnection.hpp"

#include <algorithm>
#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <deque>
#include <mutex>

namespace orvane {

namespace {

using asio::ip::tcp;

// Counts cores rather than public objects: a core can outlive its AsioConnection while a handler
// or a posted job still holds it.
std::atomic<std::size_t> liveCores{0};
// Sums the capacity of the buffers that receives are still filling. Bytes handed to a completion
// have left this count.
std::atomic<std::size_t> receiveBufferTotal{0};

const NetworkError cancelledError{"the connection was cancelled"};

}  // namespace

// The connection's state. Requests from any thread (sends, receives, cancel) go into the inbox under
// `mutex_`; everything else is touched only on the binding's strand, where pump() moves requests
// from the inbox to the socket.
class AsioConnection::Core : public std::enable_shared_from_this<Core> {
  public:
    // `accepted` is empty for an outgoing connection. The enrolled callback captures a bare
    // pointer, so enrolling does not keep the core alive; the destructor withdraws it before the
    // members are destroyed.
    Core(AsioContext context, NetworkEndpoint endpoint, std::optional<tcp::socket> accepted)
        : context_(std::move(context)),
          endpoint_(std::move(endpoint)),
          holder_(context_.lifetime->enroll([this] {
              releaseIo();
              dropRequests();
          })),
          accepted_(std::move(accepted)) {
        ++liveCores;
    }
    ~Core() {
        context_.lifetime->withdraw(holder_, [this] { releaseIo(); });
        --liveCores;
        // A core can go while a receive is half filled, so whatever its buffer still counts for is
        // taken off here.
        receiveBufferTotal -= countedCapacity_;
    }

    void setStateHandler(StateHandler handler) {
        std::lock_guard lock(mutex_);
        stateHandler_ = std::move(handler);
    }

    // A second call does nothing. `started_` is set before the binding exists, and wake() checks
    // both, so a request made in between posts nothing and is picked up by the pump that follows
    // open().
    void start(std::shared_ptr<Queue> queue) {
        {
            std::lock_guard lock(mutex_);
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
            asio::post(binding_.executor(), [self = shared_from_this()] { self->open(); });
        });
    }

    void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) {
        if (context_.lifetime->ended()) {
            return;  // nothing completes once the runtime has ended
        }
        // The maximum is raised first so that the clamp has a valid range: a request for (0, 0)
        // becomes (1, 1), and one for (10, 4) becomes (4, 4).
        maximum = std::max<std::size_t>(maximum, 1);
        minimum = std::clamp<std::size_t>(minimum, 1, maximum);
        {
            std::lock_guard lock(mutex_);
            receives_.push_back({minimum, maximum, std::move(completion)});
        }
        wake();
    }

    void send(Bytes content, SendCompletion completion) {
        // As in receive(), a send after the runtime's end is dropped without its completion being
        // called.
        if (context_.lifetime->ended()) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            sends_.push_back({std::move(content), std::move(completion)});
        }
        wake();
    }

    // Sets a flag and leaves the shutdown itself to pump() on the strand. Before start() the flag
    // simply waits until open() reads it. Repeated calls return early, so the cancellation is
    // asked for once.
    void cancel() {
        {
            std::lock_guard lock(mutex_);
            if (cancelRequested_) {
                return;
            }
            cancelRequested_ = true;
        }
        wake();
    }

    const NetworkEndpoint& endpoint() const { return endpoint_; }

    // Absent until the connection is ready, and kept after it fails or is cancelled. The lock is
    // needed because the strand writes the text while other threads may ask for it.
    std::optional<std::string> remoteEndpointText() const {
        std::lock_guard lock(mutex_);
        return remoteText_;
    }

  private:
    // Moves from idle through connecting to ready. A failed connection can still become cancelled,
    // while cancelled is final; a cancel before start() leads straight from idle to cancelled.
    enum class Phase { idle, connecting, ready, failed, cancelled };

    struct PendingReceive {
        std::size_t minimum;
        std::size_t maximum;
        ReceiveCompletion completion;
    };
    struct PendingSend {
        Bytes content;
        SendCompletion completion;
    };

    bool isCancelRequested() const {
        std::lock_guard lock(mutex_);
        return cancelRequested_;
    }

    void wake() {
        context_.lifetime->use([&](asio::io_context&) {
            std::lock_guard lock(mutex_);
            // Before start() there is no strand to post to, and the request stays queued. Extra
            // pumps do no harm, since the in-flight flags keep a second read or write from
            // starting.
            if (started_ && binding_.isBound()) {
                asio::post(binding_.executor(), [self = shared_from_this()] { self->pump(); });
            }
        });
    }

    // Everything made on the io_context, destroyed before it (the runtime's end) or with the connection.
    void releaseIo() {
        resolver_.reset();
        socket_.reset();
        accepted_.reset();
        // Declared before the lock and therefore destroyed after it: the old binding, with its
        // strand queue, goes while `mutex_` is free.
        AsioBinding binding;
        std::lock_guard lock(mutex_);
        std::swap(binding, binding_);
    }

    // At the runtime's end: every request and handler, which can never complete now. They go outside
    // the lock, since what they hold may call back into this connection as it goes.
    void dropRequests() {
        std::optional<PendingReceive> reading = std::move(reading_);
        std::optional<PendingSend> writing = std::move(writing_);
        // Moving from an optional leaves it holding a moved-from value, so these resets are what
        // empties the two members.
        reading_.reset();
        writing_.reset();
        std::deque<PendingReceive> receives;
        std::deque<PendingSend> sends;
        StateHandler handler;
        {
            std::lock_guard lock(mutex_);
            receives.swap(receives_);
            sends.swap(sends_);
            handler.swap(stateHandler_);
        }
    }

    // On the strand from here on.

    void open() {
        // Cancelled before it was opened: pump() turns the flag into a shutdown and no socket is
        // made.
        if (isCancelRequested()) {
            pump();
            return;
        }
        phase_ = Phase::connecting;
        socket_.emplace(binding_.executor());
        if (accepted_) {
            // Move the accepted descriptor onto this connection's strand.
            std::error_code error;
            // assign() must be told whether the descriptor is IPv4 or IPv6, which the socket's own
            // local address shows. release() gives the descriptor up without closing it. An error
            // in either step reaches connected(), which fails the connection.
            const auto protocol = accepted_->local_endpoint(error).protocol();
            if (!error) {
                socket_->assign(protocol, accepted_->release(), error);
            }
            accepted_.reset();
            connected(error);
        } else if (const auto* host = std::get_if<HostEndpoint>(&endpoint_)) {
            resolver_.emplace(binding_.executor());
            resolver_->async_resolve(host->host, std::to_string(host->port), tcp::resolver::numeric_service,
                                     [self = shared_from_this()](const std::error_code& error,
                                                                 tcp::resolver::results_type results) {
                                         // A shutdown during the lookup cancels the resolver, yet
                                         // this handler still runs. The check keeps it from
                                         // connecting or failing a second time.
                                         if (self->phase_ != Phase::connecting) {
                                             return;
                                         }
                                         if (error) {
                                             self->fail(error.message());
                                             return;
                                         }
                                         std::vector<tcp::endpoint> endpoints;
                                         for (const auto& entry : results) {
                                             endpoints.push_back(entry.endpoint());
                                         }
                                         self->connectTo(std::move(endpoints));
                                     });
        } else {
            resolveService(std::get<ServiceEndpoint>(endpoint_));
        }
    }

    void resolveService(const ServiceEndpoint& service) {
        if (!context_.discovery) {
            fail("DNS-SD is not available to resolve " + service.name);
            return;
        }
        // Results arrive on the strand's queue, so the callback may touch strand state without a
        // lock. It holds the core weakly because the core holds the handle of this lookup, and a
        // strong reference could keep both alive.
        resolution_ = context_.discovery->resolve(
            service, binding_.strandQueue(),
            [weak = weak_from_this(), name = service.name](Result<ResolvedService, NetworkError> result) {
                auto self = weak.lock();
                if (!self || self->phase_ != Phase::connecting) {
                    return;
                }
                if (!result) {
                    self->fail("could not resolve " + name + ": " + result.error().message);
                    return;
                }
                std::vector<tcp::endpoint> endpoints;
                // Addresses that do not parse are skipped; if none is left, connectTo() fails with
                // its own message.
                for (const auto& text : result->addresses) {
                    std::error_code error;
                    const auto address = asio::ip::make_address(text, error);
                    if (!error) {
                        endpoints.emplace_back(address, result->port);
                    }
                }
                self->connectTo(std::move(endpoints));
            });
    }

    void connectTo(std::vector<tcp::endpoint> endpoints) {
        if (endpoints.empty()) {
            fail("no address to connect to");
            return;
        }
        // Tries the endpoints in turn until one connects, and brings an error if none does. If a
        // shutdown closed the socket meanwhile, the phase has changed and the result is ignored.
        asio::async_connect(*socket_, endpoints,
                            [self = shared_from_this()](const std::error_code& error, const tcp::endpoint&) {
                                if (self->phase_ == Phase::connecting) {
                                    self->connected(error);
                                }
                            });
    }

    // Both the accepted and the outgoing path end here. Each step runs only if those before it
    // succeeded, so the first error is the one reported.
    void connected(std::error_code error) {
        if (!error) {
            // Turns off Nagle's algorithm, so small sends are not held back to be merged with
            // later ones.
            socket_->set_option(tcp::no_delay(true), error);
        }
        if (!error) {
            socket_->non_blocking(true, error);  // reads are taken only once the socket says it has bytes
        }
        tcp::endpoint remote;
        if (!error) {
            remote = socket_->remote_endpoint(error);
        }
        if (error) {
            fail(error.message());
            return;
        }
        {
            std::lock_guard lock(mutex_);
            remoteText_ = endpointText(remote);
        }
        // The phase changes before pump(), which serves requests only when ready. The report goes
        // first, so the owner hears of the ready state before the completions of requests it
        // queued earlier.
        phase_ = Phase::ready;
        report(ConnectionState::ready());
        pump();
    }

    // Serves the inbox: in the ready phase it keeps one read and one write going; once the connection
    // has failed or been cancelled it completes whatever is asked with an error.
    void pump() {
        // The phase check makes this happen once. It also applies after a failure, so a later
        // cancel still reports its own state.
        if (isCancelRequested() && phase_ != Phase::cancelled) {
            beginShutdown(Phase::cancelled, cancelledError.message);
        }
        if (shutdownPending_) {
            return;  // the write under way completes first
        }
        if (phase_ == Phase::failed || phase_ == Phase::cancelled) {
            failRequests();
            return;
        }
        if (phase_ != Phase::ready) {
            return;
        }
        if (!writing_) {
            std::lock_guard lock(mutex_);
            if (!sends_.empty()) {
                // The send moves into `writing_` because asio::buffer only refers to the bytes:
                // they must stay in place until written() runs. One write at a time also keeps the
                // bytes of successive sends in order.
                writing_ = std::move(sends_.front());
                sends_.pop_front();
            }
        }
        if (writing_ && !writeInFlight_) {
            writeInFlight_ = true;
            asio::async_write(*socket_, asio::buffer(writing_->content),
                              [self = shared_from_this()](const std::error_code& error, std::size_t) {
                                  self->written(error);
                              });
        }
        // Tested after the write has been started, so sending goes on when the peer has ended only
        // its own side of the stream.
        if (!reading_ && eofSeen_) {
            completeEmptyReceivesAtEnd();
            return;
        }
        if (!reading_) {
            std::lock_guard lock(mutex_);
            if (!receives_.empty()) {
                reading_ = std::move(receives_.front());
                receives_.pop_front();
                filled_ = 0;
            }
        }
        // `reading_` may be left from an earlier pump with its wait still under way, for example
        // when a send caused this one; then nothing new starts.
        if (reading_ && !readInFlight_) {
            readMore();
        }
    }

    // Waits until the socket has bytes, then takes what is there (within the receive's maximum) into a
    // buffer of just that size: an idle connection holds no receive buffer at all, however large a
    // receive it asked for.
    void readMore() {
        readInFlight_ = true;
        socket_->async_wait(
            tcp::socket::wait_read,
            [self = shared_from_this()](const std::error_code& error) { self->readable(error); });
    }

    void readable(std::error_code error) {
        readInFlight_ = false;
        // No bytes are taken in these cases. read() then ignores a receive that is already
        // completed, lets pump() handle a shutdown or cancellation, or reports the error.
        if (error || !reading_ || phase_ != Phase::ready || isCancelRequested()) {
            read(error, 0);
            return;
        }
        // With a maximum of 100 and 30 bytes already filled, 500 available bytes give a read of
        // 70, and 0 available give a read of 1. The upper bound is at least 1, because reading
        // goes on only while fewer than the minimum have arrived.
        const std::size_t available = socket_->available(error);
        // Nothing available on a readable socket is the end of stream or an error: one byte finds out.
        const std::size_t wanted =
            std::clamp<std::size_t>(error ? 1 : available, 1, reading_->maximum - filled_);
        resizeBuffer(filled_ + wanted);
        const std::size_t count = socket_->read_some(asio::buffer(buffer_.data() + filled_, wanted), error);
        // Cuts the buffer back to the bytes that really came. If there are none at all, this frees
        // the storage, so a false wake-up leaves no buffer behind.
        resizeBuffer(filled_ + count);
        if (error == asio::error::would_block || error == asio::error::try_again) {
            readMore();  // woken for nothing
            return;
        }
        read(error, count);
    }

    void read(const std::error_code& error, std::size_t count) {
        if (!reading_) {
            return;  // already completed by the shutdown
        }
        // Bytes that arrive once a cancel has been asked for are not delivered; pump() starts the
        // shutdown, which fails this receive.
        if (phase_ != Phase::ready || isCancelRequested()) {
            pump();
            return;
        }
        filled_ += count;
        // With a minimum of 4 and a maximum of 10, a first arrival of 3 bytes waits again; 5 more
        // make 8, and the receive completes with those 8.
        if (!error && filled_ < reading_->minimum) {
            readMore();
            return;
        }
        std::optional<Bytes> content;
        // Bytes gathered before the end of the stream or an error are handed over together with
        // it, even when they are fewer than the minimum.
        if (filled_ > 0) {
            content.emplace(std::move(buffer_));
        }
        resizeBuffer(0);
        filled_ = 0;
        // The receive is taken out of `reading_` before anything else happens, since
        // beginShutdown() below fails whatever is still there and would complete it twice.
        auto completion = std::move(reading_->completion);
        reading_.reset();
        if (!error) {
            deliverReceive(std::move(completion), std::move(content), false, std::nullopt);
            pump();
        } else if (error == asio::error::eof) {
            eofSeen_ = true;
            deliverReceive(std::move(completion), std::move(content), true, std::nullopt);
            pump();
        } else {
            deliverReceive(std::move(completion), std::move(content), false, NetworkError{error.message()});
            beginShutdown(Phase::failed, error.message());
            pump();
        }
    }

    // Keeps the count of receive-buffer bytes in step; a size of 0 lets the storage go.
    void resizeBuffer(std::size_t size) {
        if (size == 0) {
            // Swapping with an empty temporary gives the storage back, which shrinking the size
            // alone would not do.
            Bytes().swap(buffer_);
        } else {
            buffer_.resize(size);
        }
        // When the capacity shrinks, the unsigned difference wraps around, and adding it wraps
        // back: going from 100 to 0 lowers the total by exactly 100.
        receiveBufferTotal += buffer_.capacity() - countedCapacity_;
        countedCapacity_ = buffer_.capacity();
    }

    // After the peer's end of stream every receive completes at once, without bytes.
    void completeEmptyReceivesAtEnd() {
        std::deque<PendingReceive> receives;
        {
            std::lock_guard lock(mutex_);
            // Taken out under the lock but completed outside it: a completion may run inline and
            // call receive(), which locks `mutex_` again.
            receives.swap(receives_);
        }
        for (auto& pending : receives) {
            deliverReceive(std::move(pending.completion), std::nullopt, true, std::nullopt);
        }
    }

    void written(const std::error_code& error) {
        writeInFlight_ = false;
        auto completion = std::move(writing_->completion);
        writing_.reset();
        std::optional<NetworkError> failure;
        if (error) {
            // A write broken off by a shutdown reports the shutdown's reason rather than the abort
            // error that closing the socket caused. A write that finished without error still
            // counts as sent.
            if (phase_ != Phase::ready) {
                failure = NetworkError{shutdownText_};
            } else if (isCancelRequested()) {
                failure = cancelledError;
            } else {
                failure = NetworkError{error.message()};
            }
        }
        deliver([completion = std::move(completion), failure] {
            if (completion) {
                completion(failure);
            }
        });
        // `writeInFlight_` is already false here, so this shutdown finishes at once instead of
        // waiting for another write.
        if (failure && phase_ == Phase::ready) {
            beginShutdown(isCancelRequested() ? Phase::cancelled : Phase::failed, failure->message);
        }
        // The shutdown began while this write was under way. Its completion has now been
        // delivered, so the remaining requests can fail and the state can be reported.
        if (shutdownPending_) {
            shutdownPending_ = false;
            finishShutdown();
        }
        pump();
    }

    void fail(const std::string& message) {
        beginShutdown(Phase::failed, message);
        pump();
    }

    // Closes the socket and stops the lookups. A write under way keeps its place: its completion comes
    // first, then the requests still waiting fail, then the state is reported.
    void beginShutdown(Phase phase, const std::string& message) {
        // A second failure is ignored and nothing follows cancelled, but a cancel may still follow
        // a failure.
        if (phase_ == Phase::cancelled || (phase_ == Phase::failed && phase == Phase::failed)) {
            return;
        }
        // The first reason is kept: requests that come after a failure and a later cancel still
        // fail with the failure's message.
        if (phase_ != Phase::failed) {
            shutdownText_ = message;
        }
        phase_ = phase;
        reports_.push_back(phase == Phase::cancelled ? ConnectionState::cancelled()
                                                     : ConnectionState::failed(message));
        resolution_.reset();
        accepted_.reset();
        if (resolver_) {
            resolver_->cancel();
        }
        if (socket_) {
            std::error_code ignored;
            socket_->close(ignored);
        }
        // Closing the socket makes the write's handler run soon, with an abort error unless the
        // write had already finished. written() then calls finishShutdown().
        if (writeInFlight_) {
            shutdownPending_ = true;
        } else {
            finishShutdown();
        }
    }

    void finishShutdown() {
        failRequests();
        // Handlers may run inline in this loop, but calls they make into the connection only post
        // work to the strand, so `reports_` does not change underneath it.
        for (auto& state : reports_) {
            if (state.kind == ConnectionState::Kind::cancelled) {
                // Nothing is reported after cancelled: let go of the owner's handler then.
                std::lock_guard lock(mutex_);
                releaseHandler_ = true;
            }
            report(std::move(state));
        }
        reports_.clear();
    }

    // The receive under way (its read handler finds it gone), and every request still waiting.
    void failRequests() {
        // Bytes already gathered for this receive are not handed over; it completes with the error
        // alone.
        if (reading_) {
            deliverReceive(std::move(reading_->completion), std::nullopt, false, NetworkError{shutdownText_});
            reading_.reset();
        }
        std::deque<PendingReceive> receives;
        std::deque<PendingSend> sends;
        {
            std::lock_guard lock(mutex_);
            // Swapped out so that the completions run with the lock free. Receives fail before
            // sends, each in the order they were asked for.
            receives.swap(receives_);
            sends.swap(sends_);
        }
        for (auto& pending : receives) {
            deliverReceive(std::move(pending.completion), std::nullopt, false, NetworkError{shutdownText_});
        }
        for (auto& pending : sends) {
            failSend(std::move(pending));
        }
    }

    void failSend(PendingSend pending) {
        // The text is copied into the job, which may run later on another queue, away from the
        // strand that owns `shutdownText_`.
        deliver([completion = std::move(pending.completion), message = shutdownText_] {
            if (completion) {
                completion(NetworkError{message});
            }
        });
    }

    // A receive completion that finds the connection cancelled by the time it runs brings no bytes.
    void deliverReceive(ReceiveCompletion completion, std::optional<Bytes> content, bool isComplete,
                        std::optional<NetworkError> error) {
        if (!completion) {
            return;
        }
        deliver([self = shared_from_this(), completion = std::move(completion), content = std::move(content),
                 isComplete, error = std::move(error)]() mutable {
            // Checked when the job runs, not when it is posted: if 5 bytes wait in the owner's
            // queue and the owner cancels first, it gets the cancellation error instead.
            // Completions without bytes pass unchanged.
            if (content && self->isCancelRequested()) {
                completion(std::nullopt, false, cancelledError);
                return;
            }
            completion(std::move(content), isComplete, std::move(error));
        });
    }

    void report(ConnectionState state) {
        deliver([self = shared_from_this(), state = std::move(state)] {
            StateHandler handler;
            {
                std::lock_guard lock(self->mutex_);
                // Copied so that the handler runs with `mutex_` free and may itself call
                // setStateHandler(), send() or cancel().
                handler = self->stateHandler_;
                if (self->releaseHandler_) {
                    self->stateHandler_ = nullptr;
                }
            }
            if (handler) {
                handler(state);
            }
        });
    }

    template <class Job>
    void deliver(Job&& job) {
        binding_.deliver(std::forward<Job>(job));
    }

    const AsioContext context_;
    const NetworkEndpoint endpoint_;
    // Declared after `context_`, because members are initialised in declaration order and
    // enrolling uses the context's lifetime.
    const std::uint64_t holder_;  // enrolled in the io_context's lifetime

    mutable std::mutex mutex_;
    bool started_ = false;          // under mutex_
    bool cancelRequested_ = false;  // under mutex_
    bool releaseHandler_ = false;   // under mutex_
    AsioBinding binding_;           // set once under mutex_ by start(), read on the strand after that
    StateHandler stateHandler_;     // under mutex_
    // Requests that pump() has not taken yet; under mutex_, as are the two members below.
    std::deque<PendingReceive> receives_;
    std::deque<PendingSend> sends_;
    std::optional<std::string> remoteText_;

    // From here down no lock guards the members: they belong to the strand, apart from
    // construction and the clean-up when the runtime or the core ends.
    Phase phase_ = Phase::idle;
    std::optional<tcp::socket> accepted_;
    std::optional<tcp::socket> socket_;
    std::optional<tcp::resolver> resolver_;
    std::unique_ptr<DiscoveryHandle> resolution_;
    std::optional<PendingReceive> reading_;
    // True while a wait on the socket is outstanding. It can stay true after a shutdown has
    // completed and removed `reading_`.
    bool readInFlight_ = false;
    Bytes buffer_;                     // the receive under way's bytes; handed over whole when it completes
    std::size_t countedCapacity_ = 0;  // buffer_'s capacity as added to receiveBufferTotal
    // Bytes of `buffer_` that hold received data, compared with the receive's minimum and maximum.
    std::size_t filled_ = 0;
    bool eofSeen_ = false;
    std::optional<PendingSend> writing_;
    bool writeInFlight_ = false;
    bool shutdownPending_ = false;
    std::string shutdownText_;
    // More than one state can wait here, when a cancel follows a failure while a write is still
    // under way.
    std::vector<ConnectionState> reports_;
};

AsioConnection::AsioConnection(AsioContext context, NetworkEndpoint endpoint)
    : core_(std::make_shared<Core>(std::move(context), std::move(endpoint), std::nullopt)) {}

AsioConnection::AsioConnection(AsioContext context, asio::ip::tcp::socket socket, NetworkEndpoint peer)
    : core_(std::make_shared<Core>(std::move(context), std::move(peer), std::move(socket))) {}

// Only asks for the cancellation. On a started connection the posted pump keeps the core alive, so
// completions and the cancelled state may still be delivered after this object is gone.
AsioConnection::~AsioConnection() {
    core_->cancel();
}

void AsioConnection::setStateHandler(StateHandler handler) {
    core_->setStateHandler(std::move(handler));
}

void AsioConnection::start(std::shared_ptr<Queue> queue) {
    core_->start(std::move(queue));
}

void AsioConnection::receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) {
    core_->receive(minimum, maximum, std::move(completion));
}

void AsioConnection::send(Bytes content, SendCompletion completion) {
    core_->send(std::move(content), std::move(completion));
}

void AsioConnection::cancel() {
    core_->cancel();
}

const NetworkEndpoint& AsioConnection::endpoint() const {
    return core_->endpoint();
}

std::optional<std::string> AsioConnection::remoteEndpointText() const {
    return core_->remoteEndpointText();
}

HostEndpoint AsioConnection::hostEndpoint(const asio::ip::tcp::endpoint& endpoint) {
    auto address = endpoint.address();
    // A socket that serves both IP versions shows an IPv4 peer as a mapped IPv6 address.
    // Unwrapping it gives the same peer the same text whichever kind of socket it came through.
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return {address.to_string(), endpoint.port()};
}

std::size_t AsioConnection::liveCount() {
    return liveCores.load();
}

std::size_t AsioConnection::receiveBufferBytes() {
    return receiveBufferTotal.load();
}

std::string AsioConnection::endpointText(const asio::ip::tcp::endpoint& endpoint) {
    return describe(NetworkEndpoint(hostEndpoint(endpoint)));
}

}  // namespace orvane
