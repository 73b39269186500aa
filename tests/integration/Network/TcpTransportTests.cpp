// The Asio transport over loopback TCP: connections in both directions, one bound to a serial queue's
// strand (callbacks inline) and one on the main queue (callbacks posted), listeners, and peers that
// misbehave.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "OrvaneKit/Platform/Linux/Asio/AsioConnection.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioListener.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioTransport.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"
#include "tests/integration/Network/NetworkTestSupport.hpp"

namespace orvane::test {
namespace {

using Kind = ConnectionState::Kind;

// Byte i is seed + i * 31 + i / 251, cut to eight bits. With seed 9, byte 0 is 9, byte 1 is 40 and
// byte 256 is 10. Without the division the bytes would repeat every 256, and a block lost, doubled
// or swapped on a 256-byte boundary would compare equal.
Connection::Bytes pattern(std::size_t size, std::uint8_t seed) {
    Connection::Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 31 + i / 251);
    }
    return bytes;
}

// The tests put a transport connection on one end and either a second transport connection or a
// RawSocket on the other. Connections made by connect() run on the `session` queue, accepted ones
// on the main queue. Handlers only push into an Inbox, which the test thread reads while
// waitUntil() runs the main queue, so nothing accepted arrives unless the test is waiting.
class TcpTransportTest : public ::testing::Test {
  protected:
    // Every connection and listener, the test's and the accepted ones, is gone once let go of.
    void TearDown() override {
        // The listener goes first so that it can hand over no further connection once `accepted`
        // is cleared. Connections local to a test body are already gone here, since the body has
        // returned, so drain() has to reach zero for both counts.
        listener.reset();
        accepted.clear();
        EXPECT_TRUE(net.drain()) << AsioConnection::liveCount() << " connections and "
                                 << AsioListener::liveCount() << " listeners were left behind";
    }

    // Starts a listener on 127.0.0.1 whose connections are started on the main queue, each with a
    // state log of its own.
    void listen() {
        // Port 0 lets the system choose a free port, so tests running side by side do not collide;
        // port() then tells which one it was.
        auto made = transport->makeListener({"127.0.0.1", 0, std::nullopt});
        ASSERT_TRUE(made) << made.error().message;
        listener = made.value();
        listener->setStateHandler(
            [states = listenerStates](const ListenerState& state) { states->push(state); });
        // Capturing `this` and pushing to `accepted` without a lock works because the listener is
        // started on the main queue, which the test thread runs. The state handler is set before
        // start(), otherwise the ready state could be reached with nobody recording it.
        listener->setNewConnectionHandler([this](std::shared_ptr<Connection> connection) {
            auto states = std::make_shared<Inbox<ConnectionState>>();
            connection->setStateHandler([states](const ConnectionState& state) { states->push(state); });
            connection->start(net.mainQueue());
            accepted.push_back({connection, states});
        });
        listener->start(net.mainQueue());
        // The first state ends the wait, whichever it is; the first test checks that it is ready
        // and carries the port.
        ASSERT_TRUE(net.waitUntil([&] { return listenerStates->size() == 1; }));
    }

    // Copies share both pointers, so a Started copied out of `accepted` still sees the states its
    // handler pushes later.
    struct Started {
        std::shared_ptr<Connection> connection;
        std::shared_ptr<Inbox<ConnectionState>> states = std::make_shared<Inbox<ConnectionState>>();
    };

    // A connection to the endpoint, started on a serial queue.
    Started connect(NetworkEndpoint endpoint) {
        // Only the connection is given, so `states` gets its default, a fresh log. The handler
        // holds the log and not the connection; the connection therefore does not keep itself
        // alive.
        Started started{transport->makeConnection(std::move(endpoint))};
        started.connection->setStateHandler(
            [states = started.states](const ConnectionState& state) { states->push(state); });
        started.connection->start(session);
        return started;
    }

    // A connection started on the serial queue to a plain socket of the test's, and that socket.
    std::pair<Started, RawSocket> connectToRawPeer() {
        // The socket has to listen before connect(), or the connection would be refused. The
        // kernel completes the handshake from the backlog, so accept() can follow on the same
        // thread. Only the accepted socket is returned; the listening one ends with this function.
        auto peer = RawSocket::listen();
        auto client = connect(HostEndpoint{"127.0.0.1", peer.localPort()});
        return {std::move(client), peer.accept()};
    }

    // Only the latest state is compared. A kind that was already followed by another one is not
    // found, so wait for states in the order they come.
    bool becomes(const Started& started, Kind kind) {
        return net.waitUntil([&] {
            const auto states = started.states->values();
            return !states.empty() && states.back().kind == kind;
        });
    }

    // Declared first because the queue and the transport below are built from it, and so that it
    // is destroyed after them.
    RealRuntime net;
    std::shared_ptr<Queue> session = net.serial("orvane.session");
    std::shared_ptr<Transport> transport = makeAsioTransport(net.runtime(), nullptr);
    std::shared_ptr<Inbox<ListenerState>> listenerStates = std::make_shared<Inbox<ListenerState>>();
    std::shared_ptr<Listener> listener;
    std::vector<Started> accepted;  // touched on the main queue only
};

// Eleven messages, 1,807,352 bytes together, are queued before start(). At 65536 bytes a receive
// that takes at least 28 receives, so message boundaries and receive boundaries cannot coincide
// throughout, and only the joined bytes can be compared.
TEST_F(TcpTransportTest, MessagesArriveWholeAndInOrderAndEverySendCompletesOnceInCallOrder) {
    listen();
    const auto port = listener->port();
    EXPECT_EQ(listenerStates->values().front(), (ListenerState{ListenerState::Kind::ready, port, {}}));

    Started client{transport->makeConnection(HostEndpoint{"127.0.0.1", port})};
    client.connection->setStateHandler(
        [states = client.states](const ConnectionState& s) { states->push(s); });
    // Sizes around the receive sizes and the socket buffers; sent before the connection starts,
    // so they also wait for it.
    const std::vector<std::size_t> sizes = {1, 7, 65535, 65536, 65537, 262144, 1, 300000, 3, 1 << 20, 12};
    Connection::Bytes expected;
    auto completions = std::make_shared<Inbox<std::pair<std::size_t, bool>>>();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // The index is the seed, so the two one-byte messages differ: message 0 is the byte 0 and
        // message 6 is the byte 6. Swapping them would show.
        auto message = pattern(sizes[i], static_cast<std::uint8_t>(i));
        expected.insert(expected.end(), message.begin(), message.end());
        client.connection->send(std::move(message), [completions, i](std::optional<NetworkError> error) {
            completions->push({i, !error});
        });
    }
    client.connection->start(session);

    ASSERT_TRUE(net.waitUntil([&] { return accepted.size() == 1; }));
    auto server = accepted.front();
    auto received = std::make_shared<Inbox<Received>>();
    receiveAll(server.connection, 65536, received);
    ASSERT_TRUE(net.waitUntil([&] { return joined(received->values()).size() == expected.size(); }));
    EXPECT_EQ(joined(received->values()), expected);
    for (const auto& item : received->values()) {
        EXPECT_LE(item.content->size(), 65536u);
    }
    // Waited for separately: the bytes reaching the server do not prove that the client's
    // completions have run on their own queue yet.
    ASSERT_TRUE(net.waitUntil([&] { return completions->size() == sizes.size(); }));
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Completion i has to carry index i and no error, which checks the order of the calls and
        // the success of each in one comparison.
        EXPECT_EQ(completions->values()[i], std::make_pair(i, true));
    }

    // And back, from the main queue's side to the strand's.
    auto back = std::make_shared<Inbox<Received>>();
    receiveAll(client.connection, 262144, back);
    server.connection->send(pattern(5000, 9), nullptr);
    server.connection->send(pattern(3, 1), nullptr);
    // TCP may deliver the two sends in one piece or several, so the wait counts bytes, 5000 + 3,
    // and not receives.
    ASSERT_TRUE(net.waitUntil([&] { return joined(back->values()).size() == 5003; }));
    auto both = pattern(5000, 9);
    const auto tail = pattern(3, 1);
    both.insert(both.end(), tail.begin(), tail.end());
    EXPECT_EQ(joined(back->values()), both);

    // The whole log is compared, not just its last entry, so a second ready or a passing failure
    // would also fail the test.
    EXPECT_EQ(client.states->values(), std::vector{ConnectionState::ready()});
    EXPECT_EQ(server.states->values(), std::vector{ConnectionState::ready()});
    EXPECT_EQ(client.connection->remoteEndpointText(), "127.0.0.1:" + std::to_string(port));
    // The client's own port is picked by the system, so only the start of the text is checked;
    // rfind(prefix, 0) looks at position 0 alone and gives 0 on a match.
    EXPECT_EQ(server.connection->remoteEndpointText()->rfind("127.0.0.1:", 0), 0u);
}

TEST_F(TcpTransportTest, AReceiveWaitsForItsMinimum) {
    auto [client, server] = connectToRawPeer();
    ASSERT_TRUE(becomes(client, Kind::ready));
    auto received = std::make_shared<Inbox<Received>>();
    // At least 10 and at most 100 bytes. Three bytes leave the receive waiting; the next ten make
    // 13, and the completion brings all 13, not just the minimum of 10.
    client.connection->receive(10, 100, [received](auto content, bool isComplete, auto error) {
        received->push({content, isComplete, error});
    });
    server.sendAll("abc");
    // Gives the session queue a chance to deal with the first three bytes alone, so that
    // completing too early would show as "abc" below.
    net.flush(session);
    server.sendAll("defghijklm");
    ASSERT_TRUE(net.waitUntil([&] { return received->size() == 1; }));
    const auto item = received->values().front();
    EXPECT_EQ(std::string(item.content->begin(), item.content->end()), "abcdefghijklm");
    EXPECT_FALSE(item.isComplete);
    EXPECT_FALSE(item.error);
}

// Twenty receives of up to 262144 bytes would take 5,242,880 bytes if each reserved its maximum.
// The test reads the byte count kept across connections at three points: idle, holding a part, and
// done.
TEST_F(TcpTransportTest, ReceiveBuffersAreSizedByWhatArrivesNotByTheMaximumAsked) {
    listen();
    std::vector<RawSocket> peers;
    for (int i = 0; i < 20; ++i) {
        peers.push_back(RawSocket::connectTo(listener->port()));
    }
    ASSERT_TRUE(net.waitUntil([&] { return accepted.size() == peers.size(); }));
    auto received = std::make_shared<Inbox<Received>>();
    for (const auto& server : accepted) {
        ASSERT_TRUE(becomes(server, Kind::ready));
        server.connection->receive(4, 262144, [received](auto content, bool isComplete, auto error) {
            received->push({content, isComplete, error});
        });
    }
    // The accepted connections run on the main queue, and flush() runs that too, so the receives
    // asked for above have been taken up before the count is read.
    net.flush(session);
    EXPECT_EQ(AsioConnection::receiveBufferBytes(), 0u) << "idle connections hold receive buffers";

    peers.front().sendAll("ab");  // below the minimum: held, in a buffer of about that size
    ASSERT_TRUE(net.waitUntil([] { return AsioConnection::receiveBufferBytes() > 0; }));
    EXPECT_LT(AsioConnection::receiveBufferBytes(), 4096u);
    peers.front().sendAll("cdef");
    ASSERT_TRUE(net.waitUntil([&] { return received->size() == 1; }));
    // Copied, not bound by reference: values() returns a new vector that is gone at the end of the
    // statement.
    const auto content = received->values().front().content;
    ASSERT_TRUE(content);
    EXPECT_EQ(std::string(content->begin(), content->end()), "abcdef");
    // Nineteen receives are still waiting here, so zero means both that the finished one gave its
    // buffer back and that the waiting ones hold none.
    EXPECT_EQ(AsioConnection::receiveBufferBytes(), 0u);
}

TEST_F(TcpTransportTest, ConnectingWhereNobodyListensFailsWithATextAndFailsWhatWaits) {
    const HostEndpoint nowhere{"127.0.0.1", closedPort()};
    {
        auto client = connect(nowhere);
        auto sent = std::make_shared<Inbox<std::optional<NetworkError>>>();
        auto received = std::make_shared<Inbox<Received>>();
        // The send and the receive are asked for while the outcome of the connect may still be
        // open. Both completions have to be called with an error once it fails; neither may be
        // dropped silently.
        client.connection->send({1, 2, 3}, [sent](auto error) { sent->push(error); });
        client.connection->receive(1, 10, [received](auto content, bool isComplete, auto error) {
            received->push({content, isComplete, error});
        });
        ASSERT_TRUE(becomes(client, Kind::failed));
        EXPECT_EQ(client.states->values().back().error, "Connection refused");
        ASSERT_TRUE(net.waitUntil([&] { return sent->size() == 1 && received->size() == 1; }));
        EXPECT_TRUE(sent->values().front().has_value());
        EXPECT_TRUE(received->values().front().error.has_value());
        EXPECT_FALSE(received->values().front().content);

        // Cancelling is still reported after a failure. The two states are failed and cancelled,
        // so there was never a ready one. No peer was reached, hence no remote text, while
        // endpoint() keeps answering what was asked for.
        client.connection->cancel();
        ASSERT_TRUE(becomes(client, Kind::cancelled));
        EXPECT_EQ(client.states->size(), 2u);
        EXPECT_EQ(client.connection->remoteEndpointText(), std::nullopt);
        EXPECT_EQ(client.connection->endpoint(), NetworkEndpoint(nowhere));
    }
}

// Three sends have to fail, each for a different situation: one in flight at the cancel, one
// queued behind it, and one made after it. On the receiving side, the receive pending at the
// cancel fails and "too late" is not delivered.
TEST_F(TcpTransportTest, CancelMidReceiveDeliversNothingMoreAndFailsWhatWaits) {
    auto [client, server] = connectToRawPeer();
    ASSERT_TRUE(becomes(client, Kind::ready));

    auto received = std::make_shared<Inbox<Received>>();
    receiveAll(client.connection, 65536, received);
    server.sendAll("first");
    ASSERT_TRUE(net.waitUntil([&] { return received->size() == 1; }));

    // A send far larger than the socket buffers stays in flight while the peer reads nothing.
    auto sent = std::make_shared<Inbox<std::optional<NetworkError>>>();
    // 64 << 20 is 67,108,864 bytes, each with the value 7. The parentheses matter: braces would
    // make a list of two elements.
    client.connection->send(Connection::Bytes(64 << 20, 7), [sent](auto error) { sent->push(error); });
    client.connection->send({1}, [sent](auto error) { sent->push(error); });
    client.connection->cancel();
    server.sendAll("too late");
    // Whatever was still to come is read and dropped by the peer: it sees our side close.
    server.readUntilClosed();
    client.connection->send({2}, [sent](auto error) { sent->push(error); });
    ASSERT_TRUE(becomes(client, Kind::cancelled));
    ASSERT_TRUE(net.waitUntil([&] { return sent->size() == 3; }));
    // Runs whatever is still posted before the log is read, so that a completion called once too
    // often would be counted below.
    net.flush(session);

    const auto items = received->values();
    // The second item belongs to the receive that receiveAll() started after "first": it comes
    // with an error and without content.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(std::string(items[0].content->begin(), items[0].content->end()), "first");
    EXPECT_FALSE(items[1].content);
    EXPECT_TRUE(items[1].error);
    for (const auto& error : sent->values()) {
        EXPECT_TRUE(error.has_value());
    }
    EXPECT_EQ(client.states->values(), (std::vector{ConnectionState::ready(), ConnectionState::cancelled()}));
}

// A peer that says nothing, one that closes at once, and one that resets mid-message: each ends with
// every completion called once, and every handler let go once the connection is cancelled.
TEST_F(TcpTransportTest, BadPeersLeaveNoCallbackBehind) {
    listen();
    enum class Peer { silent, closesAtOnce, resetsMidMessage };
    for (const auto peerKind : {Peer::silent, Peer::closesAtOnce, Peer::resetsMidMessage}) {
        SCOPED_TRACE(static_cast<int>(peerKind));
        auto peer = RawSocket::connectTo(listener->port());
        // `accepted` is emptied in each round, so a non-empty list means that this round's peer
        // has arrived.
        ASSERT_TRUE(net.waitUntil([&] { return !accepted.empty(); }));
        auto server = accepted.back();
        accepted.clear();
        ASSERT_TRUE(becomes(server, Kind::ready));

        // The token's use count tells how many handlers still exist. Each lambda below holds a
        // copy, so the count returns to 1 only when all of them have been destroyed, not merely
        // called.
        auto token = std::make_shared<int>(0);  // held by every handler below
        auto received = std::make_shared<Inbox<Received>>();
        // Replaces the handler set in listen() with one that holds the token; it writes to the
        // same log, which already contains ready.
        server.connection->setStateHandler(
            [states = server.states, token](const ConnectionState& s) { states->push(s); });
        server.connection->receive(1, 65536, [received, token](auto content, bool isComplete, auto error) {
            received->push({content, isComplete, error});
        });
        switch (peerKind) {
            case Peer::silent:
                break;
            case Peer::closesAtOnce:
                peer.close();
                ASSERT_TRUE(net.waitUntil([&] { return received->size() == 1; }));
                // An orderly close is the end of the stream and not an error: the completion is
                // marked complete and brings no content.
                EXPECT_TRUE(received->values()[0].isComplete);
                EXPECT_FALSE(received->values()[0].content);
                break;
            case Peer::resetsMidMessage:
                // The length has to be given because the text starts with zero bytes, where a
                // plain literal would end. Five bytes of header and the seven of "partial" make
                // 12.
                peer.sendAll(std::string("\x00\x00\x01\x00\x06partial", 12));
                ASSERT_TRUE(net.waitUntil([&] { return received->size() == 1; }));
                // Asked for before the reset, so that a receive is waiting when it arrives and has
                // to complete with the error.
                server.connection->receive(1, 65536,
                                           [received, token](auto content, bool isComplete, auto error) {
                                               received->push({content, isComplete, error});
                                           });
                peer.reset();
                ASSERT_TRUE(becomes(server, Kind::failed));
                EXPECT_FALSE(server.states->values().back().error.empty());
                ASSERT_TRUE(net.waitUntil([&] { return received->size() == 2; }));
                EXPECT_EQ(received->values()[0].content->size(), 12u);
                EXPECT_TRUE(received->values()[1].error);
                break;
        }
        // Both calls come before the cancel but, for two of the peers, after the stream has ended
        // or failed. They too have to complete once and let their handlers go.
        auto sent = std::make_shared<Inbox<std::optional<NetworkError>>>();
        server.connection->send({9}, [sent, token](auto error) { sent->push(error); });
        server.connection->receive(1, 65536, [received, token](auto content, bool isComplete, auto error) {
            received->push({content, isComplete, error});
        });
        server.connection->cancel();
        ASSERT_TRUE(becomes(server, Kind::cancelled));
        ASSERT_TRUE(net.waitUntil([&] { return sent->size() == 1; }));
        // Callbacks posted to the main queue hold the token until they have run and been
        // destroyed. The empty task and the flush let those go by before the count is read.
        net.runtime().mainQueue()->post([] {});
        net.flush(session);
        EXPECT_EQ(token.use_count(), 1) << "a handler was kept after the connection was cancelled";
        // A silent peer's receive and the one asked for after the end all complete once.
        const std::size_t asked = peerKind == Peer::resetsMidMessage ? 3 : 2;
        // The silent and closing peers have one receive before the send and one after it, which
        // makes 2; the resetting peer has one more in between, which makes 3. A completion called
        // twice would exceed this.
        EXPECT_EQ(received->size(), asked);
    }
}

// Holds every free descriptor of the process under a lowered soft limit, so the next accept fails with
// "too many open files"; gives them back, and the old limit, when released.
class DescriptorShortage {
  public:
    DescriptorShortage() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        // At most 4096, so the loop below ends after a bounded number of opens even where the
        // limit is very high. Only the soft limit changes; the hard one stays, so the old value
        // can be set again without privileges.
        lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 4096);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
             fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
            held_.push_back(fd);
        }
        // Read straight after the failed open, before another call can change errno. EMFILE means
        // the process's own limit was reached; another reason would not make the shortage the test
        // needs.
        exhausted_ = errno == EMFILE;
    }
    ~DescriptorShortage() { release(); }
    // Frees one descriptor, for the test's own client socket.
    void spareOne() {
        ::close(held_.back());
        // Needs at least one held descriptor, since back() and pop_back() are undefined on an
        // empty vector.
        held_.pop_back();
    }
    void release() {
        for (const int fd : held_) {
            ::close(fd);
        }
        // Emptied so that the destructor, running after an explicit release(), does not close the
        // same numbers again; they may belong to something else by then.
        held_.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    bool exhausted() const { return exhausted_; }

  private:
    rlimit saved_{};
    std::vector<int> held_;
    bool exhausted_ = false;
};

TEST_F(TcpTransportTest, AListenerOutOfDescriptorsWaitsAndAcceptsOnceTheyAreBack) {
    listen();
    const auto port = listener->port();
    // The listener says when a shortage starts and ends. A line now, while descriptors are there: the
    // undefined-behaviour sanitizer checks a type the first time it meets it through a pipe, which it
    // cannot open once they have run out, and would then report a sound call as a bad one.
    kitLog(LogLevel::info, "test: running out of descriptors next");
    // Outside the block, so the client is still connected when the descriptors come back and the
    // listener can take it.
    RawSocket early;
    {
        DescriptorShortage shortage;
        ASSERT_TRUE(shortage.exhausted());
        // The client socket uses up the one descriptor freed here, which leaves none for the
        // accepted side.
        shortage.spareOne();
        early = RawSocket::connectTo(port);  // the kernel completes it; our accept cannot take it
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        // The result is ignored because both ways out are fine: the time is up, or the listener
        // reported a second state, which the last line of the test would then reject.
        net.waitUntil([&] { return listenerStates->size() > 1 || std::chrono::steady_clock::now() > until; });
        EXPECT_TRUE(accepted.empty());
    }
    // No new client connects before this wait, so the listener has to try again by itself to take
    // the early one.
    ASSERT_TRUE(net.waitUntil([&] { return accepted.size() == 1; }));
    auto late = RawSocket::connectTo(port);
    ASSERT_TRUE(net.waitUntil([&] { return accepted.size() == 2; }));
    EXPECT_EQ(listenerStates->values(), (std::vector{ListenerState{ListenerState::Kind::ready, port, {}}}));
}

// The runtime is the only owner of the io_context: when it ends, the sockets close and the operations
// waiting on them go (with what their completions hold), without the test draining anything; the
// connection and listener objects that outlive it do nothing, and go quietly when let go of.
TEST(TcpTransportLifetimeTest, ARuntimeThatEndsTakesItsSocketsAndWaitingOperationsWithIt) {
    // Before the runtime ends there are three holders: the listener's handler, the client's state
    // handler and the waiting receive.
    auto token = std::make_shared<int>(0);  // held by every handler and completion below
    std::shared_ptr<Connection> client;
    std::shared_ptr<Listener> listener;
    auto peer = RawSocket::listen();
    // Declared outside the block because it has to outlive the runtime: the closing of the
    // client's socket is seen from this end.
    RawSocket accepted;
    {
        auto main = std::make_shared<HeadlessMainQueue>();
        SystemRuntime runtime(main);
        auto transport = makeAsioTransport(runtime, nullptr);
        auto made = transport->makeListener({"127.0.0.1", 0, std::nullopt});
        ASSERT_TRUE(made);
        listener = made.value();
        listener->setNewConnectionHandler([token](std::shared_ptr<Connection>) {});
        listener->start(runtime.makeSerial("orvane.viewer.server"));

        auto states = std::make_shared<Inbox<ConnectionState>>();
        client = transport->makeConnection(HostEndpoint{"127.0.0.1", peer.localPort()});
        client->setStateHandler([states, token](const ConnectionState& state) { states->push(state); });
        client->start(runtime.makeSerial("orvane.session"));
        accepted = peer.accept();
        ASSERT_TRUE(main->runUntil([&] { return states->size() == 1; }, patience));
        client->receive(1, 65536, [token](auto, bool, auto) {});
    }
    EXPECT_EQ(accepted.readUntilClosed(), "") << "the socket closed with the runtime";
    // The two objects still hold their handlers, so these are cleared first. Any count above 1 is
    // then due to the receive that was waiting when the runtime ended.
    client->setStateHandler(nullptr);
    listener->setNewConnectionHandler(nullptr);
    EXPECT_EQ(token.use_count(), 1) << "a waiting operation kept what it holds";

    // With no runtime left, new calls must not store their completions either, or the count would
    // stay above 1.
    client->send({1, 2, 3}, [token](auto) {});
    client->receive(1, 10, [token](auto, bool, auto) {});
    client->cancel();
    listener->cancel();
    EXPECT_EQ(token.use_count(), 1);
    client.reset();
    listener.reset();
    EXPECT_EQ(AsioConnection::liveCount(), 0u);
    EXPECT_EQ(AsioListener::liveCount(), 0u);
}

TEST_F(TcpTransportTest, DroppingAConnectionClosesIt) {
    auto [client, server] = connectToRawPeer();
    ASSERT_TRUE(becomes(client, Kind::ready));
    client.connection->send({'h', 'i'}, nullptr);
    // Lets the send get under way on the session queue before the last reference to the connection
    // is dropped; the peer has to receive it ahead of the close.
    net.flush(session);
    client.connection.reset();
    EXPECT_EQ(server.readUntilClosed(), "hi");
}

TEST_F(TcpTransportTest, ListenersReportTheirPortAndRefuseWhatCannotBeBound) {
    listen();
    EXPECT_NE(listener->port(), 0);
    listener->cancel();
    ASSERT_TRUE(net.waitUntil([&] { return listenerStates->size() == 2; }));
    EXPECT_EQ(listenerStates->values()[1].kind, ListenerState::Kind::cancelled);

    auto busy = RawSocket::listen();
    // Each of these is refused by makeListener() itself, with the text in the result, before there
    // is a listener that could report a state. `busy` keeps its port taken while the table is
    // used.
    const std::vector<std::pair<ListenerOptions, std::string>> refused = {
        {{"not-an-address", 0, std::nullopt}, "\"not-an-address\" is not a numeric address"},
        {{"127.0.0.1", busy.localPort(), std::nullopt}, "Address already in use"},
        {{"127.0.0.1", 0, ServiceRegistration{"Viewer", "orvane", "", 0, {}}},
         "the service type \"orvane\" is not of the form _name._tcp"},
        {{"127.0.0.1", 0, ServiceRegistration{"Viewer", "_orvane._tcp", "", 0, {{"", "x"}}}},
         "a TXT key is empty"},
    };
    for (const auto& [options, message] : refused) {
        auto made = transport->makeListener(options);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().message, message);
    }
}

TEST_F(TcpTransportTest, EveryAddressTakesIPv4AndIPv6AndNamesPeersAsAddressAndPort) {
    auto made = transport->makeListener({});
    ASSERT_TRUE(made) << made.error().message;
    listener = made.value();
    auto peers = std::make_shared<Inbox<std::string>>();
    listener->setNewConnectionHandler([this, peers](std::shared_ptr<Connection> connection) {
        // The handler is stored in the connection, so a strong capture would be a cycle that keeps
        // it alive and makes the drain in TearDown() fail. A weak pointer is locked for each call
        // instead.
        connection->setStateHandler(
            [connection = std::weak_ptr(connection), peers](const ConnectionState& state) {
                if (auto strong = connection.lock(); strong && state.kind == Kind::ready) {
                    peers->push(*strong->remoteEndpointText());
                }
            });
        connection->start(net.mainQueue());
        accepted.push_back({connection});
    });
    listener->start(net.mainQueue());

    auto v4 = RawSocket::connectTo(listener->port());
    ASSERT_TRUE(net.waitUntil([&] { return peers->size() == 1; }));
    EXPECT_EQ(peers->values()[0], "127.0.0.1:" + std::to_string(v4.localPort()));

    auto v6 = connect(HostEndpoint{"::1", listener->port()});
    ASSERT_TRUE(net.waitUntil([&] { return v6.states->size() > 0; }));
    // Where the machine has no IPv6 loopback the connection fails. That says nothing about the
    // listener, so the rest is skipped, after the IPv4 half has been checked.
    if (v6.states->values().front().kind != Kind::ready) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    ASSERT_TRUE(net.waitUntil([&] { return peers->size() == 2; }));
    // The address itself contains colons, so brackets separate it from the port. The server sees
    // the client's chosen port and checks the prefix only; the client knows the listener's port
    // and checks the full text.
    EXPECT_EQ(peers->values()[1].rfind("[::1]:", 0), 0u);
    EXPECT_EQ(v6.connection->remoteEndpointText(), "[::1]:" + std::to_string(listener->port()));
}

}  // namespace
}  // namespace orvane::test
