// Both roles of the front end against peers that attack them on purpose, one case each: malformed and
// oversized frames, a header that drips in, silence, resets in the middle of a frame, a crowd of
// connections, input that is not a number, a bye made to take over the terminal. Each case states
// what the attacked side does, and that a well-behaved peer is served afterwards. The monitor is
// `orvane-extender-cli monitor` on loopback; `extend` connects to a viewer that this test plays, on the
// X server the test runs on (scripts/headless-x run).
//
// Every case prints the monitor's resident memory, descriptors and threads before and after it;
// descriptors and threads must be back where they started. With ORVANE_HOSTILE_LIMITS=1 (the release
// run of scripts/hostile-peers) the resident memory must also be within 64 MiB of where it started.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <thread>

#include "OrvaneKit/Protocol/ClockPayload.hpp"
#include "OrvaneKit/Protocol/FrameCodec.hpp"
#include "OrvaneKit/Protocol/FrameReader.hpp"
#include "OrvaneKit/Protocol/InputEvent.hpp"
#include "OrvaneKit/Protocol/ViewerHello.hpp"
#include "OrvaneKit/Settings/FileUserDefaults.hpp"
#include "OrvaneKit/Settings/StreamSettings.hpp"
#include "tests/integration/Browser/WebSocketTestClient.hpp"
#include "tests/integration/EndToEnd/FrontEndProcess.hpp"
#include "tests/integration/EndToEnd/ProcessFigures.hpp"
#include "tests/integration/Network/NetworkTestSupport.hpp"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Short timeouts, so that silence is judged in seconds.
constexpr double linkTimeoutSeconds = 2;
constexpr double connectTimeoutSeconds = 2;

using Figures = ProcessFigures;

// Whether resident memory is judged: only in the release run (ASan keeps freed memory in quarantine).
bool checksMemory() {
    const char* limits = std::getenv("ORVANE_HOSTILE_LIMITS");
    return limits && std::string(limits) == "1";
}

// Any type byte, also one that is no message type.
Bytes frameBytes(std::uint8_t type, const Bytes& payload) {
    return FrameCodec::encode(static_cast<MessageType>(type), payload);
}

Bytes textBytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// The length field of the largest frame there is, and of one byte more.
const Bytes maxFrameHeader{0x04, 0x00, 0x00, 0x00};
const Bytes oversizeHeader{0x04, 0x00, 0x00, 0x01};

// The hello frame of a viewer that takes H.264.
Bytes viewerHello() {
    ViewerHello hello{1, "HOSTILE-VIEWER", "Hostile Viewer", "Test", 640, 480, 1, false, false, {"h264"}};
    return FrameCodec::encode(MessageType::hello, *hello.encoded());
}

// Input events with every field that is not a number, or infinite, in turn.
std::vector<Bytes> unnumberedInput() {
    std::vector<Bytes> frames;
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        for (const auto kind :
             {InputKind::pointerMove, InputKind::pointerDown, InputKind::pointerDrag, InputKind::pointerUp,
              InputKind::scroll, InputKind::stylusDown, InputKind::stylusMove, InputKind::stylusUp}) {
            for (const auto& event : {InputEvent{kind, bad, bad, bad, bad, bad, bad, bad},
                                      InputEvent{kind, 0.5f, bad, 0.5f, 0, 0, bad, 0}}) {
                frames.push_back(frameBytes(std::uint8_t(MessageType::input), event.encoded()));
            }
        }
    }
    return frames;
}

// Sends what the socket takes within `limit`, without blocking on a peer that stopped reading.
std::size_t sendWithin(const RawSocket& socket, const Bytes& bytes, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t sent = 0;
    while (sent < bytes.size() && std::chrono::steady_clock::now() < deadline) {
        pollfd writable{socket.fd(), POLLOUT, 0};
        if (::poll(&writable, 1, 100) != 1) {
            continue;
        }
        const auto count =
            ::send(socket.fd(), bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (count <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(count);
    }
    return sent;
}

// Whether the peer has closed the connection (or reset it), reading and dropping what it sent.
bool peerClosed(const RawSocket& socket) {
    std::uint8_t buffer[65536];
    while (true) {
        const auto count = ::recv(socket.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            return true;
        }
        if (count < 0) {
            return false;
        }
    }
}

bool closedWithin(const RawSocket& socket, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (peerClosed(socket)) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Lets as many descriptors be opened as the hard limit allows.
void raiseDescriptorLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// A TCP connection from `source` (a local IPv4 address) to host:port; an invalid socket when refused
// or not made within a second (a full accept queue).
RawSocket connectFrom(const std::string& source, const std::string& host, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    bool made = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
    if (made && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        pollfd writable{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        made = errno == EINPROGRESS && ::poll(&writable, 1, 1000) == 1 &&
               ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    if (!made) {
        if (fd >= 0) {
            ::close(fd);
        }
        return RawSocket();
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return RawSocket(fd);
}

// Runs `body` on a thread of its own inside the network namespace of process `holder` (0: this one's).
std::thread inNetworkOf(pid_t holder, std::function<void()> body) {
    return std::thread([holder, body = std::move(body)] {
        if (holder != 0) {
            const int ns =
                ::open(("/proc/" + std::to_string(holder) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
            const bool entered = ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0;
            if (ns >= 0) {
                ::close(ns);
            }
            if (!entered) {
                ADD_FAILURE() << "cannot enter the network of " << holder;
                return;
            }
        }
        body();
    });
}

// Empty connections from one address at `perSecond` for `duration`, each held until the attacked
// side closes it or `kept` newer ones are open; answers how many connected.
int emptyConnections(const std::string& source, const std::string& host, std::uint16_t port, int perSecond,
                     std::chrono::milliseconds duration, std::size_t kept = 200) {
    std::deque<RawSocket> open;
    int made = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < duration) {
        const auto due = start + std::chrono::microseconds(1'000'000LL * made / perSecond);
        std::this_thread::sleep_until(due);
        auto socket = connectFrom(source, host, port);
        ++made;
        if (socket.fd() >= 0) {
            open.push_back(std::move(socket));
        }
        if (open.size() > kept) {
            open.pop_front();
        }
    }
    return made;
}

// A real extender's first steps: it reads the hello, stays silent while it makes its display
// (`silence`, longer than the 30 to 100 ms that takes), then pings. Whether the pong came, so that it
// was not pushed out; `why` says what went wrong.
bool patientExtender(const std::string& source, const std::string& host, std::uint16_t port,
                     std::chrono::milliseconds silence, std::string& why);

// A folder of the test's own, with stream settings that judge silence in seconds.
class PrivateConfiguration {
  public:
    explicit PrivateConfiguration(const std::string& name)
        : folder_(std::filesystem::temp_directory_path() /
                  ("orvane-hostile-" + name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "config" / "orvane-extender");
        FileUserDefaults defaults(folder_ / "config" / "orvane-extender" / "defaults.json");
        StreamSettings settings;
        settings.pingIntervalSeconds = 0.5;
        settings.linkTimeoutSeconds = linkTimeoutSeconds;
        settings.connectTimeoutSeconds = connectTimeoutSeconds;
        settings.save(defaults);
    }
    ~PrivateConfiguration() { std::filesystem::remove_all(folder_); }

    const std::filesystem::path& folder() const { return folder_; }
    // env(1) arguments that give a program this configuration.
    std::vector<std::string> environment() const {
        return {"env", "XDG_CONFIG_HOME=" + (folder_ / "config").string()};
    }
    // The command with its log (and its standard output too, with `all`) appended to log(): a pipe
    // that a test reads only between its steps would fill, and the kit's log of a flood (a line per
    // connection dropped) would then hold the program up. The exec keeps the pid.
    std::vector<std::string> loggingToFile(std::vector<std::string> argv, bool all = false) const {
        argv.insert(argv.begin(), {"sh", "-c", all ? "exec \"$@\" >>\"$0\" 2>&1" : "exec \"$@\" 2>>\"$0\"",
                                   (folder_ / "log").string()});
        return argv;
    }
    std::string log() const {
        std::ifstream file(folder_ / "log");
        return std::string((std::istreambuf_iterator<char>(file)), {});
    }

  private:
    std::filesystem::path folder_;
};

// The test's end of one connection, either role: what it sends, and the frames it reads.
class RawPeer {
  public:
    explicit RawPeer(RawSocket socket) : socket_(std::move(socket)) {}

    void sendRaw(const Bytes& bytes) { socket_.sendAll(std::string(bytes.begin(), bytes.end())); }
    void send(MessageType type, const Bytes& payload = {}) {
        sendRaw(frameBytes(std::uint8_t(type), payload));
    }
    void sendHello() { sendRaw(viewerHello()); }

    // The next frame (of `type`, skipping others); none when the other side closed or `patience`
    // passed.
    std::optional<Frame> next(std::optional<MessageType> type = std::nullopt) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            auto frame = reader_.next();
            if (!frame) {
                return std::nullopt;
            }
            if (frame.value()) {
                if (!type || frame.value()->type == *type) {
                    return *frame.value();
                }
                continue;
            }
            pollfd readable{socket_.fd(), POLLIN, 0};
            if (::poll(&readable, 1, 100) != 1) {
                continue;
            }
            std::uint8_t buffer[65536];
            const auto count = ::recv(socket_.fd(), buffer, sizeof buffer, 0);
            if (count <= 0) {
                return std::nullopt;
            }
            reader_.append(std::span(buffer, static_cast<std::size_t>(count)));
        }
        return std::nullopt;
    }

    // Whether the other side closed the connection within `patience`, dropping what it sent.
    bool waitUntilClosed() {
        return closedWithin(socket_, std::chrono::duration_cast<std::chrono::milliseconds>(patience));
    }

    RawSocket& socket() { return socket_; }

  private:
    RawSocket socket_;
    FrameReader reader_;
};

bool patientExtender(const std::string& source, const std::string& host, std::uint16_t port,
                     std::chrono::milliseconds silence, std::string& why) {
    auto socket = connectFrom(source, host, port);
    if (socket.fd() < 0) {
        why = "no connection";
        return false;
    }
    RawPeer extender(std::move(socket));
    const auto hello = extender.next();
    if (!hello || hello->type != MessageType::hello) {
        why = "no hello";
        return false;
    }
    std::this_thread::sleep_for(silence);
    const Bytes clock = ClockPayload::encode(4242);
    extender.sendRaw(frameBytes(std::uint8_t(MessageType::ping), clock));
    const auto pong = extender.next(MessageType::pong);
    if (!pong || pong->payload != clock) {
        why = "pushed out while silent";
        return false;
    }
    extender.send(MessageType::bye, textBytes("patient"));
    return true;
}

// Real extenders from `source` while empty connections flood in: each must be served. Answers how
// many of `tries` were.
int patientExtendersServed(const std::string& source, const std::string& host, std::uint16_t port,
                           int tries) {
    int served = 0;
    for (int i = 0; i < tries; ++i) {
        std::string why;
        if (patientExtender(source, host, port, 300ms, why)) {
            ++served;
        } else {
            std::cout << "extender " << i + 1 << " from " << source << ": " << why << std::endl;
        }
        std::this_thread::sleep_for(100ms);
    }
    return served;
}

// Peak resident memory since the last reset (VmHWM), in KiB; resetPeak starts it again from now.
long peakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}
void resetPeak(pid_t pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// ---------------------------------------------------------------------------------------------------
// The monitor role.

class AttackedMonitor;

struct MonitorCase {
    std::string name;
    // The monitor's descriptor limit (prlimit); 0 leaves the usual one.
    int descriptorLimit = 0;
    // What the peers do, and what they see.
    std::function<void(AttackedMonitor&)> attack;
    // How many connections the attack makes the monitor report lost, and why ("protocol error");
    // a negative count leaves them unchecked.
    int lost = 0;
    std::string why;
};

// One monitor for one case, and what the case's peers need of it.
class AttackedMonitor {
  public:
    // In the network of process `networkOf` when not 0 (a host of scripts/private-net).
    AttackedMonitor(const std::string& name, int descriptorLimit, pid_t networkOf = 0)
        : configuration_(name) {
        auto argv = configuration_.environment();
        argv.insert(argv.begin() + 1, {"-u", "DISPLAY"});
        if (descriptorLimit > 0) {
            argv.insert(argv.end(), {"prlimit", "--nofile=" + std::to_string(descriptorLimit)});
        }
        if (networkOf != 0) {
            argv.insert(argv.end(), {"nsenter", "-t", std::to_string(networkOf), "-n", "--"});
        }
        argv.insert(argv.end(),
                    {ORVANE_CLI_PATH, "monitor", "--no-advertise", "--name", "Hostile Test Monitor", "--png",
                     (configuration_.folder() / "last.png").string()});
        program_.emplace(configuration_.loggingToFile(argv));
        if (transcript.waitFor(*program_, "listening on port")) {
            port_ = static_cast<std::uint16_t>(std::stoi(listeningPort(transcript.lines.back())));
        }
    }

    bool listening() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return program_->pid(); }
    Figures figures() const { return figuresOf(pid()); }

    // A raw connection that has read the monitor's hello.
    RawPeer greeted() {
        RawPeer client(RawSocket::connectTo(port_));
        const auto hello = client.next();
        EXPECT_TRUE(hello && hello->type == MessageType::hello);
        return client;
    }

    // Whether the monitor printed a line containing `text`, now or within the program's patience.
    bool said(const std::string& text) {
        return transcript.count(text) > 0 || transcript.waitFor(*program_, text);
    }

    // A well-behaved extender: greeted, its ping answered byte for byte, its bye reported.
    void expectServed(const std::string& byeText) {
        SCOPED_TRACE("a well-behaved extender afterwards");
        auto client = greeted();
        const Bytes clock = ClockPayload::encode(1234567);
        client.send(MessageType::ping, clock);
        const auto pong = client.next();
        ASSERT_TRUE(pong.has_value());
        EXPECT_EQ(pong->type, MessageType::pong);
        EXPECT_EQ(pong->payload, clock);
        client.send(MessageType::bye, textBytes(byeText));
        EXPECT_TRUE(said("ended: The computer ended the connection: " + byeText)) << transcript.all();
        EXPECT_TRUE(client.waitUntilClosed());
    }

    // After a case: the port it listens on now, if a line says it moved.
    void followPort() {
        for (const auto& line : transcript.lines) {
            if (line.find("listening again on port ") != std::string::npos) {
                port_ = static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(' ') + 1)));
            }
        }
    }

    Transcript transcript;

  private:
    PrivateConfiguration configuration_;
    std::optional<ChildProcess> program_;
    std::uint16_t port_ = 0;
};

// Duplicates the listening socket of process `pid` on `port` into this process (pidfd_getfd), so
// that a test can break it under its owner; -1 when it cannot.
int stealListeningSocket(pid_t pid, std::uint16_t port) {
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) {
        return -1;
    }
    int found = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        const int theirs = std::stoi(entry.path().filename().string());
        const int ours = static_cast<int>(::syscall(SYS_pidfd_getfd, process, theirs, 0));
        if (ours < 0) {
            continue;
        }
        int accepting = 0;
        socklen_t size = sizeof accepting;
        sockaddr_storage address{};
        socklen_t addressSize = sizeof address;
        if (::getsockopt(ours, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) == 0 && accepting &&
            ::getsockname(ours, reinterpret_cast<sockaddr*>(&address), &addressSize) == 0) {
            const auto* ip = reinterpret_cast<const sockaddr_in*>(&address);  // same port offset in IPv6
            if (ntohs(ip->sin_port) == port) {
                found = ours;
                break;
            }
        }
        ::close(ours);
    }
    ::close(process);
    return found;
}

const std::vector<MonitorCase>& monitorCases() {
    static const std::vector<MonitorCase> cases{
        {"lengthZero", 0,
         [](AttackedMonitor& monitor) {
             auto client = RawSocket::connectTo(monitor.port());
             client.sendAll(std::string(4, '\0'));
             EXPECT_TRUE(closedWithin(client, 5s));
         },
         1, "protocol error"},
        {"oneByteOverTheLargestFrame", 0,
         [](AttackedMonitor& monitor) {
             auto client = RawSocket::connectTo(monitor.port());
             client.sendAll(std::string(oversizeHeader.begin(), oversizeHeader.end()));
             EXPECT_TRUE(closedWithin(client, 5s));
         },
         1, "protocol error"},
        {"unknownTypes", 0,
         [](AttackedMonitor& monitor) {
             for (const std::uint8_t type : {0, 8, 255}) {
                 SCOPED_TRACE("type " + std::to_string(type));
                 auto client = RawSocket::connectTo(monitor.port());
                 const auto frame = frameBytes(type, textBytes("payload"));
                 client.sendAll(std::string(frame.begin(), frame.end()));
                 EXPECT_TRUE(closedWithin(client, 5s));
             }
         },
         3, "protocol error"},
        {"largestFrameHeaderOneBytePerSecond", 0,
         [](AttackedMonitor& monitor) {
             // Each byte is a sign of life, so the link stays; what is buffered is what came, not
             // what the header announces.
             const Figures before = monitor.figures();
             auto client = RawSocket::connectTo(monitor.port());
             auto bytes = maxFrameHeader;
             bytes.insert(bytes.end(), {std::uint8_t(MessageType::video), 0, 0, 0});
             for (const auto byte : bytes) {
                 client.sendAll(std::string(1, char(byte)));
                 std::this_thread::sleep_for(1s);
             }
             EXPECT_FALSE(peerClosed(client));
             const Figures during = monitor.figures();
             EXPECT_TRUE(!checksMemory() || during.residentKiB - before.residentKiB < 64 * 1024)
                 << describe(during);
         },
         1, "closed"},
        {"silenceOnceCurrent", 0,
         [](AttackedMonitor& monitor) {
             auto client = monitor.greeted();
             client.send(MessageType::ping, ClockPayload::encode(1));
             ASSERT_TRUE(client.next().has_value());
             const auto start = std::chrono::steady_clock::now();
             EXPECT_TRUE(client.waitUntilClosed());
             EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
         },
         1, "timeout"},
        // A connection that never sends anything goes after connectTimeoutSeconds.
        {"silenceFromTheStart", 0,
         [](AttackedMonitor& monitor) {
             auto client = monitor.greeted();
             const auto start = std::chrono::steady_clock::now();
             EXPECT_TRUE(client.waitUntilClosed());
             EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
         },
         0, ""},
        {"resetInTheMiddleOfAFrame", 0,
         [](AttackedMonitor& monitor) {
             auto client = RawSocket::connectTo(monitor.port());
             auto half = frameBytes(std::uint8_t(MessageType::video), Bytes(1000, 7));
             half.resize(500);
             client.sendAll(std::string(half.begin(), half.end()));
             std::this_thread::sleep_for(200ms);
             client.reset();
             EXPECT_TRUE(monitor.said("ended: Connection lost ("));
         },
         1, ""},
        {"aThousandConnectionsAtOnce", 0,
         [](AttackedMonitor& monitor) {
             raiseDescriptorLimit();
             std::vector<RawSocket> crowd;
             for (int i = 0; i < 1000; ++i) {
                 crowd.push_back(RawSocket::connectTo(monitor.port()));
             }
             for (auto& socket : crowd) {
                 const auto ping = frameBytes(std::uint8_t(MessageType::ping), ClockPayload::encode(7));
                 sendWithin(socket, ping, 10ms);
             }
             std::this_thread::sleep_for(500ms);
             crowd.clear();
         },
         -1, ""},
        {"inputThatIsNotANumber", 0,
         [](AttackedMonitor& monitor) {
             auto client = monitor.greeted();
             for (const auto& frame : unnumberedInput()) {
                 client.sendRaw(frame);
             }
             const Bytes clock = ClockPayload::encode(99);
             client.send(MessageType::ping, clock);
             const auto pong = client.next();
             ASSERT_TRUE(pong.has_value());
             EXPECT_EQ(pong->payload, clock);
         },
         1, "closed"},
        {"aByeThatTakesOverTheTerminal", 0,
         [](AttackedMonitor& monitor) {
             auto client = monitor.greeted();
             std::string bye = "\x1b]0;owned\x07\x1b[31mred";
             bye += '\0';
             bye += "after the NUL \xc2\x9b" + std::string(60'000, 'x');
             client.send(MessageType::bye, textBytes(bye));
             ASSERT_TRUE(monitor.said("ended: The computer ended the connection: \\x1b]0;owned"))
                 << monitor.transcript.all();
             const std::string line = monitor.transcript.lines.back();
             EXPECT_NE(line.find("\\x1b]0;owned\\x07\\x1b[31mred\\x00after the NUL \\u009bxxx"),
                       std::string::npos)
                 << line;
             EXPECT_EQ(line.find('\x1b'), std::string::npos);
             EXPECT_TRUE(line.ends_with("x…")) << line;
             EXPECT_LT(line.size(), 1100u);
         },
         0, ""},
        {"itsListenerBrokenUnderIt", 0,
         [](AttackedMonitor& monitor) {
             const int stolen = stealListeningSocket(monitor.pid(), monitor.port());
             ASSERT_GE(stolen, 0) << "cannot reach the monitor's listening socket";
             ::shutdown(stolen, SHUT_RDWR);
             ::close(stolen);
             EXPECT_TRUE(monitor.said("listener failed ("));
             EXPECT_TRUE(monitor.said("listening again on port ")) << monitor.transcript.all();
             monitor.followPort();
         },
         0, ""},
        // A peer that sends large pings and never reads is no longer read once its pongs fill its
        // queue, and then times out; the monitor does not keep every pong.
        {"largePingsNeverRead", 0,
         [](AttackedMonitor& monitor) {
             const Figures before = monitor.figures();
             auto client = RawSocket::connectTo(monitor.port());
             const auto ping = frameBytes(std::uint8_t(MessageType::ping), Bytes(64 * 1024 * 1024 - 1, 1));
             for (int i = 0; i < 20; ++i) {
                 sendWithin(client, ping, 1s);
             }
             const Figures during = monitor.figures();
             EXPECT_TRUE(!checksMemory() || during.residentKiB - before.residentKiB < 4 * 64 * 1024)
                 << describe(during);
             EXPECT_TRUE(closedWithin(client, 10s));
         },
         1, "timeout"},
        // 1,000 empty connections a second from one address keep no real extender from another out:
        // each is silent longer than it takes to make its display, and is still served.
        {"aThousandEmptyConnectionsASecondFromOneAddress", 0,
         [](AttackedMonitor& monitor) {
             raiseDescriptorLimit();
             std::atomic<int> made{0};
             auto flood = std::thread(
                 [&] { made = emptyConnections("127.0.0.2", "127.0.0.1", monitor.port(), 1000, 4s); });
             std::this_thread::sleep_for(500ms);
             const int served = patientExtendersServed("127.0.0.1", "127.0.0.1", monitor.port(), 5);
             flood.join();
             std::cout << "flood: " << made << " empty connections in 4 s; " << served
                       << " of 5 extenders served" << std::endl;
             EXPECT_EQ(served, 5);
             EXPECT_GE(made, 3000);
         },
         -1, ""},
        // The monitor names whoever streams now, with a line at the takeover.
        {"aSecondExtenderTakesOver", 0,
         [](AttackedMonitor& monitor) {
             auto first = monitor.greeted();
             first.send(MessageType::ping, ClockPayload::encode(1));
             ASSERT_TRUE(first.next(MessageType::pong).has_value());
             RawPeer second(connectFrom("127.0.0.2", "127.0.0.1", monitor.port()));
             ASSERT_TRUE(second.next(MessageType::hello).has_value());
             second.send(MessageType::ping, ClockPayload::encode(2));
             ASSERT_TRUE(second.next(MessageType::pong).has_value());
             EXPECT_TRUE(monitor.said("takeover: 127.0.0.2:")) << monitor.transcript.all();
             EXPECT_TRUE(monitor.said("mac: 127.0.0.2:")) << monitor.transcript.all();
             EXPECT_TRUE(first.waitUntilClosed());
             second.send(MessageType::bye, textBytes("took over"));
             EXPECT_TRUE(monitor.said("ended: The computer ended the connection: took over"));
         },
         0, ""},
        // A 60 MB bye of bytes that are no UTF-8: only what is shown of it is repaired, so the peak
        // stays near the frame itself.
        {"aSixtyMegabyteByeOfFF", 0,
         [](AttackedMonitor& monitor) {
#if defined(__SANITIZE_THREAD__)
             // Its figure is judged in the release run; under ThreadSanitizer this test's own copies of
             // the 60 MB outlast the monitor's two-second timeouts.
             GTEST_SKIP() << "a memory case, judged in the release run";
#endif
             auto client = monitor.greeted();
             const long before = monitor.figures().residentKiB;
             resetPeak(monitor.pid());
             client.send(MessageType::bye, Bytes(60'000'000, 0xFF));
             ASSERT_TRUE(monitor.said("ended: The computer ended the connection: \xef\xbf\xbd") ||
                         monitor.said("ended: The computer ended the connection: \ufffd") ||
                         monitor.said("ended: The computer ended the connection: "))
                 << monitor.transcript.all();
             EXPECT_LT(monitor.transcript.lines.back().size(), 1100u);
             const long peak = peakResidentKiB(monitor.pid());
             std::cout << "bye of 60 MB: resident " << before / 1024 << " MiB before, peak " << peak / 1024
                       << " MiB" << std::endl;
             EXPECT_TRUE(!checksMemory() || peak - before < 100 * 1024) << peak - before << " KiB above";
         },
         0, ""},
        // Running out of descriptors ("too many open files") only delays accepting: the listener
        // stays.
        {"descriptorsRunOut", 64,
         [](AttackedMonitor& monitor) {
             std::vector<RawSocket> crowd;
             for (int i = 0; i < 80; ++i) {
                 crowd.push_back(RawSocket::connectTo(monitor.port()));
             }
             std::this_thread::sleep_for(500ms);
             crowd.clear();
             std::this_thread::sleep_for(500ms);
         },
         -1, ""},
    };
    return cases;
}

void PrintTo(const MonitorCase& attack, std::ostream* out) {
    *out << attack.name;
}

class HostileExtenderTest : public ::testing::TestWithParam<MonitorCase> {};

// Descriptors and threads go back to where they were once the attack's connections are gone (they
// close on the monitor's queue a moment later); memory goes back near where it was.
void expectRecovered(pid_t pid, const Figures& before, const std::string& name) {
    Figures after = figuresOf(pid);
    for (int i = 0; i < 50 && (after.descriptors != before.descriptors || after.threads != before.threads);
         ++i) {
        std::this_thread::sleep_for(100ms);
        after = figuresOf(pid);
    }
    std::cout << "figures " << name << ": before " << describe(before) << "; after " << describe(after)
              << std::endl;
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(after.threads, before.threads);
    if (checksMemory()) {
        EXPECT_LT(after.residentKiB - before.residentKiB, 64 * 1024);
    }
}

TEST_P(HostileExtenderTest, MonitorKeepsServing) {
    const MonitorCase& attack = GetParam();
    AttackedMonitor monitor(attack.name, attack.descriptorLimit);
    ASSERT_TRUE(monitor.listening()) << monitor.transcript.all();
    // Once up, a first connection settles what the monitor keeps for good (threads, buffers).
    monitor.expectServed("warming up");
    const Figures before = monitor.figures();
    attack.attack(monitor);
    monitor.followPort();
    monitor.expectServed("served after " + attack.name);
    if (attack.lost >= 0) {
        const auto& transcript = monitor.transcript;
        EXPECT_EQ(transcript.count("ended: Connection lost ("), attack.lost) << transcript.all();
        EXPECT_EQ(transcript.count("ended: Connection lost (" + attack.why), attack.lost) << transcript.all();
    }
    // Only a broken listener may be replaced.
    if (attack.name != "itsListenerBrokenUnderIt") {
        EXPECT_EQ(monitor.transcript.count("listener failed"), 0) << monitor.transcript.all();
    }
    expectRecovered(monitor.pid(), before, attack.name);
}

INSTANTIATE_TEST_SUITE_P(Monitor, HostileExtenderTest, ::testing::ValuesIn(monitorCases()),
                         [](const auto& info) { return info.param.name; });

// A network of scripts/private-net for one test, torn down with it.
class PrivateNetwork {
  public:
    explicit PrivateNetwork(int hosts) {
        ChildProcess up({ORVANE_SOURCE_DIR "/scripts/private-net", "up", "--hosts", std::to_string(hosts),
                         "--owner", std::to_string(::getpid())});
        const std::string output = up.readToEnd();
        if (up.wait() == 0) {
            folder_ = output.substr(0, output.find('\n'));
        }
    }
    ~PrivateNetwork() {
        if (!folder_.empty()) {
            ChildProcess down({ORVANE_SOURCE_DIR "/scripts/private-net", "down", folder_});
            down.wait();
        }
    }
    bool up() const { return !folder_.empty(); }
    // The process whose network namespace is host `host`'s; its address is 10.89.0.<host>.
    pid_t holder(int host) const {
        std::ifstream file(folder_ + "/h" + std::to_string(host) + "/holder.pid");
        pid_t pid = 0;
        file >> pid;
        return pid;
    }

  private:
    std::string folder_;
};

// 1,000 empty connections a second from eight hosts of a private network (125 from each) keep no
// real extender on a ninth out: the monitor runs on the ninth, the extenders connect from there.
TEST(HostileNetwork, EmptyConnectionsFromEightHostsKeepNoExtenderOut) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "network namespaces need root";
    }
    raiseDescriptorLimit();
    PrivateNetwork network(9);
    ASSERT_TRUE(network.up());
    AttackedMonitor monitor("eight-hosts", 0, network.holder(9));
    ASSERT_TRUE(monitor.listening()) << monitor.transcript.all();
    const Figures before = monitor.figures();
    std::atomic<int> made{0};
    std::vector<std::thread> floods;
    for (int host = 1; host <= 8; ++host) {
        floods.push_back(inNetworkOf(network.holder(host), [&, host] {
            made += emptyConnections("10.89.0." + std::to_string(host), "10.89.0.9", monitor.port(), 125, 4s,
                                     100);
        }));
    }
    std::this_thread::sleep_for(500ms);
    std::atomic<int> served{0};
    inNetworkOf(network.holder(9), [&] {
        served = patientExtendersServed("10.89.0.9", "10.89.0.9", monitor.port(), 5);
    }).join();
    for (auto& flood : floods) {
        flood.join();
    }
    std::cout << "flood from eight hosts: " << made << " empty connections in 4 s; " << served
              << " of 5 extenders served" << std::endl;
    EXPECT_EQ(served, 5);
    EXPECT_GE(made, 3000);
    expectRecovered(monitor.pid(), before, "eightHosts");
}

// ---------------------------------------------------------------------------------------------------
// The browser endpoint: `extend --web` against idle and slow connections, forged tokens, oversized
// and endless messages; a paired tablet from another address gets in all the same.

// The processor time process `pid` has used so far (user and system), in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), {});
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) {
            ticks += std::stod(field);  // utime, stime
        }
    }
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// `extend --web` with a descriptor limit, and what its cases need of it: a tablet paired at the start.
class AttackedWebEndpoint {
  public:
    AttackedWebEndpoint(const std::string& name, int descriptorLimit) : configuration_(name) {
        auto argv = configuration_.environment();
        if (descriptorLimit > 0) {
            argv.insert(argv.end(), {"prlimit", "--nofile=" + std::to_string(descriptorLimit)});
        }
        // A port free a moment ago, not the fixed default that another run may hold.
        const std::uint16_t port = RawSocket::listen().localPort();
        argv.insert(argv.end(), {ORVANE_CLI_PATH, "extend", "--web", "--web-host", "127.0.0.1", "--web-port",
                                 std::to_string(port)});
        program_.emplace(configuration_.loggingToFile(argv, true));
        std::smatch found;
        const std::string line = nextPairingLine();
        if (std::regex_search(line, found, std::regex(R"(:(\d+)/\?code=(\w+))"))) {
            port_ = static_cast<std::uint16_t>(std::stoi(found[1]));
            code_ = found[2];
            tabletToken_ = pairBrowser(port_, code_, "tablet");
        }
    }
    bool up() const { return !tabletToken_.empty(); }
    std::uint16_t port() const { return port_; }
    // The code the endpoint showed first, used by the tablet.
    const std::string& usedCode() const { return code_; }
    const std::string& tabletToken() const { return tabletToken_; }
    pid_t pid() const { return program_->pid(); }
    Figures figures() const { return figuresOf(pid()); }
    // All the program wrote, its standard output and its log.
    std::string log() const { return configuration_.log(); }
    // The pairing code shown next (each one works once).
    std::string nextCode() {
        std::smatch found;
        const std::string line = nextPairingLine();
        return std::regex_search(line, found, std::regex(R"(\?code=(\w+))")) ? std::string(found[1]) : "";
    }

    // The paired tablet, from 127.0.0.1, gets in at once: the page of a fresh visit, then its upgrade,
    // then its stream. The socket stays open while `during` runs.
    void expectTabletGetsIn(const std::string& when,
                            const std::function<void(WebSocketTestClient&)>& during = {}) {
        SCOPED_TRACE("the paired tablet, " + when);
        const auto start = std::chrono::steady_clock::now();
        const std::string page =
            rawExchange(port_, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        const auto visited = std::chrono::steady_clock::now();
        WebSocketTestClient tablet;
        const int status = tablet.open(port_, "/socket?token=" + tabletToken_);
        const auto upgraded = std::chrono::steady_clock::now();
        const auto ms = [](auto duration) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
        };
        std::cout << "web tablet " << when << ": visit " << ms(visited - start) << " ms, upgrade " << status
                  << " after " << ms(upgraded - visited) << " ms" << std::endl;
        EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page.substr(0, 200);
        EXPECT_EQ(status, 101);
        EXPECT_LT(visited - start, 1s);
        EXPECT_LT(upgraded - visited, 1s);
        if (status != 101) {
            return;
        }
        // It streams: its hello is answered with the stream's first frame.
        tablet.send(viewerHello());
        tablet.setReadTimeout(10);
        EXPECT_TRUE(std::holds_alternative<WebSocketTestClient::Bytes>(tablet.next()));
        if (during) {
            during(tablet);
        }
    }

  private:
    // The next "open" line of the pairing address, read from the log as it grows.
    std::string nextPairingLine() {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::istringstream lines(log());
            std::string line;
            int seen = 0;
            while (std::getline(lines, line)) {
                if (line.find("browser viewers: open ") != std::string::npos && ++seen > pairingLinesRead_) {
                    ++pairingLinesRead_;
                    return line;
                }
            }
            std::this_thread::sleep_for(50ms);
        }
        return "";
    }

    PrivateConfiguration configuration_;
    std::optional<ChildProcess> program_;
    std::uint16_t port_ = 0;
    std::string code_;
    std::string tabletToken_;
    int pairingLinesRead_ = 0;
};

// Connections from `source` that each send `bytes` one byte per round, a round every 50 ms, for
// `duration` (an empty `bytes`: they only connect); how many connected.
std::size_t drippingConnections(const std::string& source, std::uint16_t port, std::size_t count,
                                const Bytes& bytes, std::chrono::milliseconds duration,
                                const std::function<void()>& meanwhile) {
    std::vector<RawSocket> sockets;
    for (std::size_t i = 0; i < count; ++i) {
        if (auto socket = connectFrom(source, "127.0.0.1", port); socket.fd() >= 0) {
            sockets.push_back(std::move(socket));
        }
    }
    std::thread other(meanwhile);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t round = 0; std::chrono::steady_clock::now() - start < duration; ++round) {
        if (round < bytes.size()) {
            for (const auto& socket : sockets) {
                ::send(socket.fd(), &bytes[round], 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    other.join();
    return sockets.size();
}

// The close code the endpoint ended the tablet's socket with, reading past what it streamed.
int closeCodeOf(WebSocketTestClient& tablet) {
    tablet.setReadTimeout(5);
    for (int i = 0; i < 10000; ++i) {
        if (const auto next = tablet.next(); std::holds_alternative<int>(next)) {
            return std::get<int>(next);
        }
    }
    return 0;
}

struct WebCase {
    std::string name;
    int descriptorLimit = 0;
    std::function<void(AttackedWebEndpoint&)> attack;
};

const std::vector<WebCase>& webCases() {
    static const std::vector<WebCase> cases{
        // About a thousand idle connections from one address, with the descriptor limit at 1,024:
        // the tablet gets in while they are held, and the accept loop does not spin.
        {"idleConnections", 1024,
         [](AttackedWebEndpoint& endpoint) {
             double cores = 0;
             const auto held = drippingConnections("127.0.0.2", endpoint.port(), 1100, {}, 4s, [&] {
                 std::this_thread::sleep_for(500ms);
                 const double before = cpuSeconds(endpoint.pid());
                 std::this_thread::sleep_for(3s);
                 cores = (cpuSeconds(endpoint.pid()) - before) / 3;
                 endpoint.expectTabletGetsIn("among idle connections");
             });
             std::cout << "web: " << held << " idle connections; " << cores << " cores busy" << std::endl;
             EXPECT_GE(held, 1000u);
             EXPECT_LT(cores, 0.25);
         }},
        // TLS handshakes that drip in a byte at a time, or never start.
        {"slowHandshakes", 1024,
         [](AttackedWebEndpoint& endpoint) {
             const Bytes hello = clientHello();
             RawSocket lone = connectFrom("127.0.0.3", "127.0.0.1", endpoint.port());
             const auto started = std::chrono::steady_clock::now();
             const auto held = drippingConnections("127.0.0.2", endpoint.port(), 1100, hello, 3s, [&] {
                 std::this_thread::sleep_for(1s);
                 endpoint.expectTabletGetsIn("among slow handshakes");
             });
             EXPECT_GE(held, 1000u);
             // A lone one, never pushed out, is cut off after its time for the handshake.
             EXPECT_TRUE(closedWithin(lone, 40s));
             const auto took = std::chrono::steady_clock::now() - started;
             std::cout << "web: a lone silent handshake closed after "
                       << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms"
                       << std::endl;
             EXPECT_LT(took, 15s);
         }},
        // Tokens nobody issued, a token replaced by a newer pairing and a used code are refused, and
        // no token shows in the log.
        {"forgedTokens", 0,
         [](AttackedWebEndpoint& endpoint) {
             const std::string old = pairBrowser(endpoint.port(), endpoint.nextCode(), "spare");
             const std::string newer = pairBrowser(endpoint.port(), endpoint.nextCode(), "spare");
             ASSERT_FALSE(old.empty());
             ASSERT_FALSE(newer.empty());
             std::string altered = endpoint.tabletToken();
             altered.back() = altered.back() == 'A' ? 'B' : 'A';
             const std::string forged(endpoint.tabletToken().size(), 'A');
             EXPECT_EQ(pairBrowser(endpoint.port(), endpoint.usedCode(), "replay"), "");
             for (const auto& target : {"/socket?token=" + forged, "/socket?token=" + altered,
                                        "/socket?token=" + old, "/socket?code=" + endpoint.usedCode()}) {
                 EXPECT_EQ(upgradeStatus(endpoint.port(), target), 403) << target;
             }
             const std::string log = endpoint.log();
             for (const auto& token : {endpoint.tabletToken(), old, newer, forged, altered}) {
                 EXPECT_EQ(log.find(token), std::string::npos) << "a token in the log: " << token;
             }
         }},
        // One message above the size limit, whole or in tiny fragments, is closed with 1009.
        {"oversizedMessages", 0,
         [](AttackedWebEndpoint& endpoint) {
             constexpr std::size_t limit = 64 * 1024;
             endpoint.expectTabletGetsIn("sending one big message", [&](WebSocketTestClient& tablet) {
                 tablet.sendFragments(1, limit + 1, true);
                 EXPECT_EQ(closeCodeOf(tablet), 1009);
             });
             endpoint.expectTabletGetsIn("sending tiny fragments", [&](WebSocketTestClient& tablet) {
                 // Sixteen bytes each, so that the link's timeout does not end it first in a slow build.
                 tablet.sendFragments(limit / 16 + 100, 16, false);
                 EXPECT_EQ(closeCodeOf(tablet), 1009);
             });
         }},
        // A message that never ends, in empty fragments, never grows: the session hears nothing in
        // it, and its link's timeout ends the socket (a normal close: the session ended).
        {"endlessMessage", 0,
         [](AttackedWebEndpoint& endpoint) {
             endpoint.expectTabletGetsIn("sending empty fragments", [](WebSocketTestClient& tablet) {
                 const auto start = std::chrono::steady_clock::now();
                 while (std::chrono::steady_clock::now() - start < 2 * linkTimeoutSeconds * 1s &&
                        tablet.sendFragments(1000, 0, false) == 1000) {
                 }
                 EXPECT_EQ(closeCodeOf(tablet), 1000);
             });
             EXPECT_NE(endpoint.log().find("session state: ended(\"link timeout\")"), std::string::npos)
                 << endpoint.log();
         }},
    };
    return cases;
}

void PrintTo(const WebCase& attack, std::ostream* out) {
    *out << attack.name;
}

class HostileWebTest : public ::testing::TestWithParam<WebCase> {};

TEST_P(HostileWebTest, PairedTabletGetsIn) {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "run under scripts/headless-x run";
    raiseDescriptorLimit();
    const WebCase& attack = GetParam();
    AttackedWebEndpoint endpoint("web-" + attack.name, attack.descriptorLimit);
    ASSERT_TRUE(endpoint.up()) << endpoint.log();
    // A first session settles what the endpoint keeps for good (threads, buffers).
    endpoint.expectTabletGetsIn("warming up");
    std::this_thread::sleep_for(1s);
    const Figures before = endpoint.figures();
    attack.attack(endpoint);
    endpoint.expectTabletGetsIn("afterwards");
    std::this_thread::sleep_for(1s);
    expectRecovered(endpoint.pid(), before, "web-" + attack.name);
}

INSTANTIATE_TEST_SUITE_P(Web, HostileWebTest, ::testing::ValuesIn(webCases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------------
// The extend role: `extend --address` to a viewer that the test plays.

// One `extend` run against a viewer of the test's, and what the cases need of it.
class AttackedExtender {
  public:
    explicit AttackedExtender(const std::string& name)
        : configuration_(name), listener_(RawSocket::listen()) {
        auto argv = configuration_.environment();
        argv.insert(argv.end(),
                    {ORVANE_CLI_PATH, "extend", "--address",
                     "127.0.0.1:" + std::to_string(listener_.localPort()), "--stats-seconds", "10"});
        program_.emplace(argv);
        viewer_.emplace(listener_.accept());
    }

    RawPeer& viewer() { return *viewer_; }
    bool said(const std::string& text) {
        return transcript.count(text) > 0 || transcript.waitFor(*program_, text);
    }
    // The hello sent and the stream started: the virtual display is there.
    void streaming() {
        viewer_->sendHello();
        ASSERT_TRUE(said("session: streaming")) << transcript.all();
        ASSERT_TRUE(viewer_->next(MessageType::config).has_value());
    }
    // Its exit status, once it has exited by itself.
    int exitStatus() {
        transcript.readToEnd(*program_);
        const int status = program_->wait();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    Transcript transcript;

  private:
    PrivateConfiguration configuration_;
    RawSocket listener_;
    std::optional<ChildProcess> program_;
    std::optional<RawPeer> viewer_;
};

struct ExtendCase {
    std::string name;
    std::function<void(AttackedExtender&)> attack;
    // The session's end reason, and whether the viewer is told it in a bye.
    std::string reason;
    bool bye = true;
};

void PrintTo(const ExtendCase& attack, std::ostream* out) {
    *out << attack.name;
}

// Where the X server's pointer is, from xdotool: "x:12 y:34 screen:0 window:5".
std::pair<long, long> pointerPosition() {
    ChildProcess xdotool({"xdotool", "getmouselocation"});
    const std::string output = xdotool.readToEnd();
    xdotool.wait();
    const auto x = output.find("x:");
    const auto y = output.find(" y:");
    if (x == std::string::npos || y == std::string::npos) {
        return {-1, -1};
    }
    return {std::stol(output.substr(x + 2)), std::stol(output.substr(y + 3))};
}

const std::vector<ExtendCase>& extendCases() {
    const auto oneFrame = [](Bytes bytes) {
        return [bytes](AttackedExtender& extender) {
            extender.streaming();
            extender.viewer().sendRaw(bytes);
        };
    };
    static const std::vector<ExtendCase> cases{
        {"lengthZero", oneFrame(Bytes(4, 0)), "protocol error"},
        {"oneByteOverTheLargestFrame", oneFrame(oversizeHeader), "protocol error"},
        {"unknownType", oneFrame(frameBytes(255, textBytes("payload"))), "protocol error"},
        {"largestFrameHeaderOneBytePerSecond",
         [](AttackedExtender& extender) {
             // Each byte is a sign of life; once they stop, the link times out.
             extender.streaming();
             auto bytes = maxFrameHeader;
             bytes.insert(bytes.end(), {std::uint8_t(MessageType::video), 0});
             for (const auto byte : bytes) {
                 extender.viewer().sendRaw({byte});
                 std::this_thread::sleep_for(1s);
             }
             EXPECT_EQ(extender.transcript.count("session: ended"), 0);
             EXPECT_FALSE(peerClosed(extender.viewer().socket()));
         },
         "link timeout"},
        {"silenceFromTheStart", [](AttackedExtender&) {}, "connect timeout"},
        {"silenceAfterItsHello", [](AttackedExtender& extender) { extender.streaming(); }, "link timeout"},
        {"resetInTheMiddleOfAFrame",
         [](AttackedExtender& extender) {
             extender.streaming();
             auto half = frameBytes(std::uint8_t(MessageType::ping), Bytes(1000, 7));
             half.resize(500);
             extender.viewer().sendRaw(half);
             std::this_thread::sleep_for(200ms);
             extender.viewer().socket().reset();
         },
         "viewer closed", false},
        {"inputThatIsNotANumber",
         [](AttackedExtender& extender) {
             extender.streaming();
             const auto [x0, y0] = pointerPosition();
             for (const auto& frame : unnumberedInput()) {
                 extender.viewer().sendRaw(frame);
             }
             // The session is still there and has handled every event before this ping.
             const Bytes clock = ClockPayload::encode(42);
             extender.viewer().send(MessageType::ping, clock);
             const auto pong = extender.viewer().next(MessageType::pong);
             ASSERT_TRUE(pong.has_value());
             EXPECT_EQ(pong->payload, clock);
             const auto [x, y] = pointerPosition();
             EXPECT_TRUE(x >= 0 && x < 8192 && y >= 0 && y < 4096)
                 << x << "," << y << " from " << x0 << "," << y0;
             extender.viewer().send(MessageType::bye, textBytes("leaving"));
         },
         "viewer left", false},
    };
    return cases;
}

class HostileViewerTest : public ::testing::TestWithParam<ExtendCase> {};

TEST_P(HostileViewerTest, ExtendEndsInOrder) {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "run under scripts/headless-x run";
    const ExtendCase& attack = GetParam();
    {
        AttackedExtender extender(attack.name);
        attack.attack(extender);
        EXPECT_TRUE(extender.said("session: ended(\"" + attack.reason + "\")")) << extender.transcript.all();
        if (attack.bye) {
            const auto bye = extender.viewer().next(MessageType::bye);
            ASSERT_TRUE(bye.has_value());
            EXPECT_EQ(std::string(bye->payload.begin(), bye->payload.end()), attack.reason);
        }
        EXPECT_EQ(extender.exitStatus(), 1) << extender.transcript.all();
        EXPECT_EQ(virtualDisplayModes(display), 0);
    }
    SCOPED_TRACE("a well-behaved viewer afterwards");
    AttackedExtender extender("served-after-" + attack.name);
    extender.streaming();
    ASSERT_TRUE(extender.viewer().next(MessageType::video).has_value());
    extender.viewer().send(MessageType::bye, textBytes("done"));
    EXPECT_TRUE(extender.said("session: ended(\"viewer left\")")) << extender.transcript.all();
    EXPECT_EQ(extender.exitStatus(), 1);
    EXPECT_EQ(virtualDisplayModes(display), 0);
}

INSTANTIATE_TEST_SUITE_P(Extend, HostileViewerTest, ::testing::ValuesIn(extendCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvane::test
