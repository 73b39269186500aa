/*
 * Serves HTTP and WebSocket over TLS on a small pool of io_context threads. An accepted connection
 * starts as an HttpSession, which does the TLS handshake and answers requests one after another; a
 * permitted upgrade moves its stream into a BeastChannel, which then carries messages both ways.
 * Connections work on strands of their own and are kept alive by the handlers of their pending
 * operations, so when those end, the connection goes. The core holds only weak references to them,
 * for shutdown and for limiting those that have not upgraded. The request, upgrade and channel
 * handlers are to be set before start(), and a stopped server cannot be started again.
 */
#include "OrvaneKit/Platform/Linux/Beast/BeastWebServer.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "OrvaneKit/Platform/AcceptShortage.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"
#include "OrvaneKit/Runtime/WaitingRoom.hpp"

namespace orvane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace {

// Covers the WebSocket handshakes, and in HttpSession also the wait for a request, so a kept-alive
// connection that stays idle this long is closed.
constexpr auto handshakeTimeout = std::chrono::seconds(30);
// A browser's TLS handshake takes milliseconds, also on a slow network; one that drips in or never
// starts is cut off sooner than a request or a WebSocket handshake.
constexpr auto tlsHandshakeTimeout = std::chrono::seconds(10);
// 16384 bytes. A larger body makes the read fail, and the connection ends without a response.
constexpr std::size_t requestBodyLimit = 16 * 1024;
// With more than one thread, handlers of one connection could run at the same time; the strand
// given to each accepted socket keeps them apart.
constexpr int threadCount = 2;
// The TLS 1.2 suites offered: ECDHE with AES-GCM or ChaCha20-Poly1305.
constexpr const char* tls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// The most connections kept that have not upgraded (in the TLS handshake, or between requests), in
// all and from one address; beyond them one goes as WaitingRoom chooses.
constexpr std::size_t maxWaiting = 128;
constexpr std::size_t maxWaitingPerAddress = 16;

// The errno behind an accept error, 0 for another kind of error.
int errnoOf(const boost::system::error_code& error) {
    const auto& category = error.category();
    return category == boost::system::system_category() || category == boost::system::generic_category()
               ? error.value()
               : 0;
}

// A socket listening for both families reports an IPv4 peer as an IPv6 address starting with
// "::ffff:". Unwrapping it gives the peer its usual dotted form in requests, in the log and in the
// count per address.
std::string addressText(const tcp::endpoint& endpoint) {
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

// "/live?id=7" gives "/live". Without a '?', find returns npos and the whole target is kept.
std::string pathOf(const std::string& target) {
    return target.substr(0, target.find('?'));
}

}  // namespace

// A connection the server closes when it stops.
class Abortable {
  public:
    virtual ~Abortable() = default;
    // Closes the socket on its own strand; its pending operations then end.
    virtual void abort() = 0;
};

// What every connection of one server shares. Held by the server and by each open channel; the
// io_context and its threads go with the last of them.
class BeastWebServer::Core : public std::enable_shared_from_this<Core> {
  public:
    explicit Core(WebServerOptions options) : options(std::move(options)) {}
    // Stopping the io_context makes run() return even with operations pending, so the joins can
    // end. Threads that BeastWebServer::stop() has already joined are no longer joinable and are
    // skipped.
    ~Core() {
        io.stop();
        for (auto& thread : threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

    // Destroys the core on a thread of its own when the last reference goes on one of its threads,
    // which cannot join itself.
    static std::shared_ptr<Core> make(WebServerOptions options) {
        // The detached thread can join this one, because the deleter returns at once and lets the
        // current handler finish.
        return std::shared_ptr<Core>(new Core(std::move(options)), [](Core* core) {
            const auto self = std::this_thread::get_id();
            for (const auto& thread : core->threads) {
                if (thread.get_id() == self) {
                    std::thread([core] { delete core; }).detach();
                    return;
                }
            }
            delete core;
        });
    }

    void accept();
    // Takes an accepted socket in as a session, making room among those that have not upgraded.
    void admit(tcp::socket socket);
    // The session upgraded or went: it no longer counts as waiting.
    void leaveWaiting(const Abortable* session) {
        // A session's destructor gets here and takes liveLock, so the last reference to a session
        // must not be dropped while that lock is held. The pointer serves only as a key and is
        // never followed; removing a session from the map twice does no harm.
        std::lock_guard guard(liveLock);
        waiting.remove(session);
        waitingSessions.erase(session);
    }
    // Posts the job unless the server has stopped: a job posted once the threads are gone would
    // hold its connection, and through it the core, for ever.
    template <class Executor, class Job>
    bool postUnlessStopped(const Executor& executor, Job&& job) {
        // stop() sets `stopped` under this same lock, so a job is either posted before the stop
        // begins or refused.
        std::lock_guard guard(liveLock);
        if (stopped) {
            return false;
        }
        asio::post(executor, std::forward<Job>(job));
        return true;
    }
    void track(const std::shared_ptr<Abortable>& connection) {
        std::lock_guard guard(liveLock);
        // Entries of connections that have gone are dropped whenever a new one comes, so the list
        // does not grow with every connection ever made.
        std::erase_if(live, [](const auto& weak) { return weak.expired(); });
        live.push_back(connection);
    }

    const WebServerOptions options;
    // These three are read on the server's threads without a lock, so they must be in place before
    // start().
    RequestHandler requestHandler;
    UpgradeCheck upgradeCheck;
    ChannelHandler channelHandler;
    // Set under liveLock, for postUnlessStopped, but atomic because the connection handlers read
    // it without the lock.
    std::atomic<bool> stopped{false};
    std::mutex liveLock;
    std::vector<std::weak_ptr<Abortable>> live;
    WaitingRoom<const Abortable*> waiting{maxWaiting, maxWaitingPerAddress};  // under liveLock
    std::map<const Abortable*, std::weak_ptr<Abortable>> waitingSessions;     // under liveLock
    AcceptShortageLog shortageLog{"web server"};                              // in the accept loop
    asio::ssl::context tls{asio::ssl::context::tls_server};
    std::vector<std::thread> threads;
    // Counts the threads whose run() has returned. stop() polls it because std::thread has no join
    // with a time limit.
    std::atomic<int> threadsDone{0};
    // Declared last: destroyed first, with every socket and pending handler, while the rest lives.
    asio::io_context io{threadCount};
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptRetry{io};
    // Keeps the threads running between connections; let go of when the server stops.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
};

namespace {

// The WebSocket side of a connection, made once its upgrade is permitted. Stream operations and
// the write queue stay on the socket's strand, while messages, completions and the close report
// are posted to the queue given to start(). Until start() nothing is read, and whatever would be
// reported is dropped for want of a queue.
class BeastChannel final : public WebSocketChannel,
                           public Abortable,
                           public std::enable_shared_from_this<BeastChannel> {
  public:
    BeastChannel(std::shared_ptr<BeastWebServer::Core> core, TlsStream stream, WebRequest request)
        : core_(std::move(core)), ws_(std::move(stream)), request_(std::move(request)) {}

    void accept(http::request<http::string_body> upgrade) {
        // The HTTP session left a deadline running on the TCP stream. The WebSocket stream keeps
        // its own time, and the old deadline would cut the connection off in the middle of its
        // use.
        beast::get_lowest_layer(ws_).expires_never();
        // Silence is the session's to judge (its link watchdog); only the opening and closing
        // handshakes get a deadline here, so no timer outlives a closed socket.
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = handshakeTimeout;
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
        ws_.read_message_max(core_->options.maxMessageBytes);
        ws_.binary(true);
        // The handler's reference keeps the channel alive during the handshake. If it fails, or
        // nobody takes the channel, that was the last one and the connection closes with it.
        ws_.async_accept(upgrade, [self = shared_from_this()](beast::error_code error) {
            if (!error && !self->core_->stopped && self->core_->channelHandler) {
                self->core_->channelHandler(self);
            }
        });
    }

    void start(std::shared_ptr<Queue> queue, MessageHandler onMessage, CloseHandler onClose) override {
        {
            // The caller may be on another thread than the strand, where deliver() reads queue_;
            // the lock makes the queue and both handlers visible together.
            std::lock_guard guard(lock_);
            queue_ = std::move(queue);
            onMessage_ = std::move(onMessage);
            onClose_ = std::move(onClose);
        }
        core_->postUnlessStopped(ws_.get_executor(), [self = shared_from_this()] { self->read(); });
    }

    void send(std::vector<std::uint8_t> bytes, SendCompletion completion) override {
        // Posting to the strand makes send() callable from any thread and keeps the calls of one
        // thread in their order. The bytes move into the job, so the caller need not keep them.
        asio::post(ws_.get_executor(), [self = shared_from_this(), bytes = std::move(bytes),
                                        completion = std::move(completion)]() mutable {
            self->enqueue({std::move(bytes), std::move(completion), false, 0, {}});
        });
    }

    void close(std::uint16_t code, std::string reason) override {
        asio::post(ws_.get_executor(),
                   [self = shared_from_this(), code, reason = std::move(reason)]() mutable {
                       if (reason.size() > 120) {
                           reason.resize(120);  // the close frame carries at most 123 bytes of reason
                       }
                       // A close takes its place in the write queue, so messages sent before it
                       // still go out first.
                       self->enqueue({{}, {}, true, code, std::move(reason)});
                   });
    }

    const WebRequest& request() const override { return request_; }

    void abort() override {
        asio::post(ws_.get_executor(),
                   [self = shared_from_this()] { beast::get_lowest_layer(self->ws_).close(); });
    }

  private:
    // One entry of the write queue: a message with its completion, or, with isClose set, a close
    // frame with its code and reason.
    struct Outgoing {
        std::vector<std::uint8_t> bytes;
        SendCompletion completion;
        bool isClose;
        std::uint16_t code;
        std::string reason;
    };

    // On the socket's strand from here on.
    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error) {
                // An orderly close by the peer arrives as error::closed, with the reason from its
                // close frame; anything else is a broken connection and is reported by its error
                // text.
                self->closed(error == websocket::error::closed
                                 ? "closed by the browser" + closeReasonText(self->ws_.reason())
                                 : error.message());
                return;
            }
            Message message;
            message.binary = self->ws_.got_binary();
            // A flat_buffer holds the message in one piece, so a single pointer range covers it.
            // The bytes are copied before consume() empties the buffer for the next read.
            const auto data = self->buffer_.cdata();
            const auto* begin = static_cast<const std::uint8_t*>(data.data());
            message.bytes.assign(begin, begin + data.size());
            self->buffer_.consume(self->buffer_.size());
            self->deliver([self, message = std::move(message)]() mutable {
                if (self->onMessage_) {
                    self->onMessage_(std::move(message));
                }
            });
            // Reads the next message only now that the buffer is free; a WebSocket stream allows
            // one read at a time.
            self->read();
        });
    }

    static std::string closeReasonText(const websocket::close_reason& reason) {
        return reason.reason.empty() ? std::string() : ": " + std::string(reason.reason.c_str());
    }

    void closed(std::string reason) {
        // The close is reported at most once, and from here on enqueue() refuses new messages.
        if (closeReported_) {
            return;
        }
        closeReported_ = true;
        failWrites(reason);
        deliver([self = shared_from_this(), reason = std::move(reason)] {
            if (self->onClose_) {
                self->onClose_(reason);
            }
        });
    }

    template <class Job>
    void deliver(Job&& job) {
        std::shared_ptr<Queue> queue;
        {
            std::lock_guard guard(lock_);
            // The pointer is copied under the lock and the job posted after it, so the queue's own
            // code never runs while lock_ is held.
            queue = queue_;
        }
        if (queue) {
            queue->post(std::forward<Job>(job));
        }
    }

    // Starts writing only when no write is in progress, since the stream allows one at a time.
    // With A and then B sent, A is written at once and B waits until A's handler calls write()
    // again. Once the channel is closing or closed, an item completes with an error instead.
    void enqueue(Outgoing item) {
        if (closeReported_ || closing_) {
            complete(item, "the socket is closed");
            return;
        }
        writes_.push_back(std::move(item));
        if (!writing_) {
            write();
        }
    }

    void write() {
        if (writes_.empty()) {
            writing_ = false;
            return;
        }
        writing_ = true;
        // The entry stays at the front of the deque while it is written, because the operation
        // reads its bytes in place. Adding to the end of a deque does not move the entries already
        // there.
        Outgoing& next = writes_.front();
        if (next.isClose) {
            // From here on enqueue() turns new items away, since nothing may follow a close frame.
            closing_ = true;
            ws_.async_close(
                websocket::close_reason(static_cast<websocket::close_code>(next.code), next.reason),
                [self = shared_from_this()](beast::error_code) {
                    self->writes_.clear();
                    self->writing_ = false;
                });
            return;
        }
        ws_.async_write(
            asio::buffer(next.bytes), [self = shared_from_this()](beast::error_code error, std::size_t) {
                Outgoing done = std::move(self->writes_.front());
                // Taken off the queue before its completion is posted, so that write() finds the
                // next entry at the front.
                self->writes_.pop_front();
                self->complete(done, error ? std::optional<std::string>(error.message()) : std::nullopt);
                if (error) {
                    self->failWrites(error.message());
                    self->writing_ = false;
                    return;
                }
                self->write();
            });
    }

    void failWrites(const std::string& reason) {
        // The one in progress completes from its own handler.
        const std::size_t keep = writing_ && !writes_.empty() ? 1 : 0;
        while (writes_.size() > keep) {
            Outgoing item = std::move(writes_.back());
            writes_.pop_back();
            complete(item, reason);
        }
    }

    void complete(Outgoing& item, std::optional<std::string> error) {
        // A send without a completion is dropped silently. Otherwise the completion runs on the
        // channel's queue, with nullopt for success.
        if (item.completion) {
            deliver(
                [completion = std::move(item.completion), error = std::move(error)] { completion(error); });
        }
    }

    const std::shared_ptr<BeastWebServer::Core> core_;
    websocket::stream<TlsStream> ws_;
    const WebRequest request_;
    beast::flat_buffer buffer_;

    std::mutex lock_;
    std::shared_ptr<Queue> queue_;
    MessageHandler onMessage_;  // read on the queue only once set
    CloseHandler onClose_;

    // On the strand.
    std::deque<Outgoing> writes_;
    bool writing_ = false;
    bool closing_ = false;
    bool closeReported_ = false;
};

// One TLS connection before (or without) an upgrade.
class HttpSession final : public Abortable, public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(std::shared_ptr<BeastWebServer::Core> core, tcp::socket socket, std::string remote)
        : core_(std::move(core)),
          stream_(std::move(socket), core_->tls),
          executor_(stream_.get_executor()),
          remote_(std::move(remote)) {}
    ~HttpSession() override {
        // After an upgrade handle() has already taken the session off the waiting list. Otherwise
        // this is where it leaves, however the connection ended.
        if (!upgraded_) {
            core_->leaveWaiting(this);
        }
    }

    void abort() override {
        asio::post(executor_, [self = shared_from_this()] {
            // After an upgrade stream_ has been moved from, and the channel, tracked on its own,
            // closes the socket instead.
            if (!self->upgraded_) {
                beast::get_lowest_layer(self->stream_).close();
            }
        });
    }

    void run() {
        beast::get_lowest_layer(stream_).expires_after(tlsHandshakeTimeout);
        // The handler holds the session. On an error or a timeout it does nothing more, which lets
        // go of the session and closes the socket.
        stream_.async_handshake(asio::ssl::stream_base::server,
                                [self = shared_from_this()](beast::error_code error) {
                                    if (!error) {
                                        self->read();
                                    }
                                });
    }

  private:
    void read() {
        // A parser takes one message only, so each request gets a new one. buffer_ stays, as it
        // may already hold the start of the next request.
        parser_.emplace();
        parser_->body_limit(requestBodyLimit);
        // The deadline runs from here and is not renewed for the response, so waiting for the
        // request, reading it and answering it share the 30 seconds.
        beast::get_lowest_layer(stream_).expires_after(handshakeTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             if (!error && !self->core_->stopped) {
                                 self->handle(self->parser_->release());
                             }
                         });
    }

    void handle(http::request<http::string_body> request) {
        WebRequest web{std::string(request.method_string()), std::string(request.target()), remote_};
        if (websocket::is_upgrade(request)) {
            // The path is compared without its query, which upgradeCheck still sees in web.target.
            // Both refusals end the connection after the response.
            if (pathOf(web.target) != core_->options.webSocketPath) {
                respond(request, {404, "text/plain; charset=utf-8", "Not found\n"}, false);
                return;
            }
            std::optional<WebResponse> refusal =
                core_->upgradeCheck ? core_->upgradeCheck(web) : std::optional<WebResponse>();
            if (refusal) {
                respond(request, *refusal, false);
                return;
            }
            // Set before the stream moves away, so that neither abort() nor the destructor treats
            // this as a waiting session any longer.
            upgraded_ = true;
            core_->leaveWaiting(this);
            // The channel takes over the TLS stream with its keys and its strand. This session
            // then goes when the current handler returns.
            auto channel = std::make_shared<BeastChannel>(core_, std::move(stream_), std::move(web));
            core_->track(channel);
            channel->accept(std::move(request));
            return;
        }
        WebResponse response = core_->requestHandler
                                   ? core_->requestHandler(web)
                                   : WebResponse{404, "text/plain; charset=utf-8", "Not found\n"};
        respond(request, response, request.keep_alive());
    }

    void respond(const http::request<http::string_body>& request, const WebResponse& web, bool keepAlive) {
        // Shared with the write handler, because async_write refers to the response until it is
        // done and this function returns at once.
        auto response = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(web.status), request.version());
        response->set(http::field::server, "OrvaneExtender");
        response->set(http::field::content_type, web.contentType);
        response->set(http::field::cache_control, "no-store");
        response->keep_alive(keepAlive);
        if (request.method() == http::verb::head) {
            // The length the body would have, and no body: the next response follows at once.
            response->content_length(web.body.size());
        } else {
            response->body() = web.body;
            // Sets Content-Length from the body, by which the browser knows where this response
            // ends on a kept connection.
            response->prepare_payload();
        }
        http::async_write(
            stream_, *response,
            [self = shared_from_this(), response, keepAlive](beast::error_code error, std::size_t) {
                if (error) {
                    return;
                }
                if (keepAlive) {
                    // The next request is read only after this response is out, so responses keep
                    // the order of their requests.
                    self->read();
                } else {
                    // Ends TLS properly, so the browser can tell a complete response from a cut
                    // one. The handler holds the session until then, and the socket closes with
                    // it.
                    self->stream_.async_shutdown([self](beast::error_code) {});
                }
            });
    }

    const std::shared_ptr<BeastWebServer::Core> core_;
    TlsStream stream_;
    // A copy, because abort() may need the strand after stream_ has moved into a channel.
    const TlsStream::executor_type executor_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    const std::string remote_;
    bool upgraded_ = false;  // the stream has moved into a channel
};

}  // namespace

void BeastWebServer::Core::accept() {
    // One accept is pending at a time, and its handler starts the next. The new socket gets a
    // strand of its own. The handler holds the core weakly, so a pending accept does not keep the
    // core alive.
    acceptor.async_accept(asio::make_strand(io),
                          [weak = weak_from_this()](beast::error_code error, tcp::socket socket) {
                              auto self = weak.lock();
                              if (!self || self->stopped) {
                                  return;
                              }
                              if (!error) {
                                  self->shortageLog.accepted();
                                  self->admit(std::move(socket));
                              } else if (isAcceptShortage(errnoOf(error))) {
                                  self->shortageLog.shortage(error.message());
                                  // While descriptors or memory are short, another accept would
                                  // fail at once and the loop would spin, so it pauses first. The
                                  // return skips the accept() below, which the timer calls
                                  // instead.
                                  self->acceptRetry.expires_after(acceptShortageDelay);
                                  self->acceptRetry.async_wait([weak](beast::error_code waitError) {
                                      auto self = weak.lock();
                                      if (self && !waitError && !self->stopped) {
                                          self->accept();
                                      }
                                  });
                                  return;
                              }
                              self->accept();
                          });
}

void BeastWebServer::Core::admit(tcp::socket socket) {
    beast::error_code error;
    // Fails when the peer has already disconnected between the accept and this call.
    const auto peer = socket.remote_endpoint(error);
    if (error) {
        return;  // gone already
    }
    std::string address = addressText(peer);
    auto session = std::make_shared<HttpSession>(shared_from_this(), std::move(socket), address);
    std::shared_ptr<Abortable> pushedOut;
    std::optional<WaitingRoom<const Abortable*>::Eviction> eviction;
    {
        std::lock_guard guard(liveLock);
        // Room is made before the new session is added, so the newcomer cannot be the one chosen
        // to go.
        eviction = waiting.makeRoomFor(address);
        if (eviction) {
            // Locking the weak pointer keeps the chosen session alive for abort() below. It is
            // null if that session is ending by itself at this moment.
            pushedOut = waitingSessions[eviction->key].lock();
            waitingSessions.erase(eviction->key);
        }
        waiting.add(session.get(), address);
        waitingSessions[session.get()] = session;
    }
    // Logged outside the lock: a log that cannot be written at once (a full pipe) holds up this
    // accept only, not every connection that ends meanwhile.
    if (eviction && eviction->forItsAddress) {
        kitLog(LogLevel::defaultLevel,
               "web server: closed a connection from %s: %zu from there have not upgraded",
               eviction->address.c_str(), eviction->fromAddress);
    } else if (eviction) {
        kitLog(LogLevel::defaultLevel,
               "web server: closed a connection from %s: %zu in all have not upgraded, %zu from there",
               eviction->address.c_str(), maxWaiting, eviction->fromAddress);
    }
    if (pushedOut) {
        pushedOut->abort();
    }
    pushedOut.reset();  // outside the lock: its end takes it
    // Waiting sessions are in `live` as well, so that stop() closes them along with the channels.
    track(session);
    session->run();
}

// Does everything that can fail before the server exists: loads the identity, binds and listens.
// No thread runs yet, and peers that connect before start() wait in the system's backlog.
Result<std::shared_ptr<WebServer>, std::string> BeastWebServer::create(WebServerOptions options) {
    auto core = Core::make(std::move(options));
    const auto& o = core->options;
    beast::error_code error;
    core->tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                          asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                          asio::ssl::context::no_tlsv1_1);
    // TLS 1.2 with forward secrecy and AEAD only (TLS 1.3's suites all are).
    SSL_CTX_set_cipher_list(core->tls.native_handle(), tls12Suites);
    core->tls.use_certificate_chain(asio::buffer(o.identity.certificatePem), error);
    if (!error) {
        // The certificate is loaded first, so OpenSSL can compare the key with it; a key that does
        // not belong to it is an error here.
        core->tls.use_private_key(asio::buffer(o.identity.privateKeyPem), asio::ssl::context::pem, error);
    }
    if (error) {
        return failure("the TLS identity cannot be used: " + error.message());
    }
    tcp::endpoint endpoint;
    // Without a bind address the server listens on every address, through one IPv6 socket that
    // takes IPv4 as well. A given address must be numeric, because no name is looked up.
    if (o.bindAddress.empty()) {
        endpoint = tcp::endpoint(tcp::v6(), o.port);
    } else {
        auto address = asio::ip::make_address(o.bindAddress, error);
        if (error) {
            return failure("not a numeric address: " + o.bindAddress);
        }
        endpoint = tcp::endpoint(address, o.port);
    }
    core->acceptor.open(endpoint.protocol(), error);
    if (error && o.bindAddress.empty()) {
        // A system without IPv6 still listens on every IPv4 address.
        endpoint = tcp::endpoint(tcp::v4(), o.port);
        error = {};
        core->acceptor.open(endpoint.protocol(), error);
    }
    if (!error && endpoint.protocol() == tcp::v6()) {
        // Lets the IPv6 socket take IPv4 connections too, whatever the system's default is. A
        // refusal is ignored, and the server then goes on with IPv6 alone.
        core->acceptor.set_option(asio::ip::v6_only(false), error);
        error = {};
    }
    if (!error) {
        // Has to come before bind. It lets a restarted server take its port again while old
        // connections still linger in TIME_WAIT.
        core->acceptor.set_option(asio::socket_base::reuse_address(true), error);
    }
    if (!error) {
        core->acceptor.bind(endpoint, error);
    }
    if (!error) {
        core->acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        return failure(error.message());
    }
    return std::shared_ptr<WebServer>(std::make_shared<BeastWebServer>(std::move(core)));
}

BeastWebServer::BeastWebServer(std::shared_ptr<Core> core) : core_(std::move(core)) {}

BeastWebServer::~BeastWebServer() {
    stop();
}

void BeastWebServer::setRequestHandler(RequestHandler handler) {
    core_->requestHandler = std::move(handler);
}
void BeastWebServer::setUpgradeCheck(UpgradeCheck check) {
    core_->upgradeCheck = std::move(check);
}
void BeastWebServer::setChannelHandler(ChannelHandler handler) {
    core_->channelHandler = std::move(handler);
}

void BeastWebServer::start() {
    // The threads stay in the vector after they are joined, so a second start(), also one after
    // stop(), does nothing.
    if (!core_->threads.empty()) {
        return;
    }
    // The guard and the first accept come before the threads, so run() does not return at once for
    // want of work.
    core_->work.emplace(core_->io.get_executor());
    core_->accept();
    for (int i = 0; i < threadCount; ++i) {
        // The threads take a plain pointer: a shared one would keep the core alive for as long as
        // they run. The core's destructor joins them, so the pointer stays valid.
        core_->threads.emplace_back([core = core_.get()] {
            core->io.run();
            ++core->threadsDone;
        });
    }
}

void BeastWebServer::stop() {
    {
        std::lock_guard guard(core_->liveLock);
        // Only the first call goes on, so an explicit stop() followed by the destructor's is fine.
        if (core_->stopped.exchange(true)) {
            return;
        }
    }
    // Closing the acceptor and every socket ends all pending work; with no new work accepted and the
    // guard gone, the threads then run out of it and no handler is left holding the core.
    asio::post(core_->io, [core = core_.get()] {
        beast::error_code ignored;
        core->acceptor.close(ignored);
        core->acceptRetry.cancel();
    });
    {
        std::lock_guard guard(core_->liveLock);
        for (const auto& weak : core_->live) {
            if (auto connection = weak.lock()) {
                // abort() only posts the closing to the connection's strand, so no connection code
                // runs here under liveLock.
                connection->abort();
            }
        }
        core_->live.clear();
    }
    core_->work.reset();
    const auto self = std::this_thread::get_id();
    const bool onOwnThread = std::any_of(core_->threads.begin(), core_->threads.end(),
                                         [&](const std::thread& thread) { return thread.get_id() == self; });
    if (onOwnThread) {
        // Called from one of the server's own handlers, stop() can neither wait for that thread
        // nor join it. The core's deleter does the joining when the last reference goes.
        return;
    }
    // A peer that never lets its socket finish must not keep the caller: after a while, stop hard.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (core_->threadsDone < static_cast<int>(core_->threads.size()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Makes run() return in threads that are still busy after the 5 seconds; without it the joins
    // could wait for ever. If the threads have already finished, it changes nothing.
    core_->io.stop();
    for (auto& thread : core_->threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

std::uint16_t BeastWebServer::port() const {
    // Asks the socket rather than the options, so with port 0 this is the port the system chose.
    // Once the acceptor is closed the result is 0.
    beast::error_code error;
    return core_->acceptor.local_endpoint(error).port();
}

}  // namespace orvane
