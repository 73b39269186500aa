// The browser-viewer endpoint on loopback with a WebSocket client of our own: wrong input gets a clear
// refusal, and the endpoint goes on serving the next browser.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "OrvaneKit/Link/FramedLink.hpp"
#include "OrvaneKit/Platform/Linux/Beast/BeastWebPlatform.hpp"
#include "OrvaneKit/Protocol/FrameCodec.hpp"
#include "OrvaneKit/Runtime/HeadlessMainQueue.hpp"
#include "OrvaneKit/Runtime/SystemRuntime.hpp"
#include "OrvaneKit/Web/WebPage.hpp"
#include "OrvaneKit/Web/WebSocketConnection.hpp"
#include "OrvaneKit/Web/WebViewerEndpoint.hpp"
#include "tests/integration/Browser/WebSocketTestClient.hpp"
#include "tests/support/CapturedLog.hpp"

namespace orvane {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::pairBrowser;
using test::WebSocketTestClient;

// Runs the browser viewer endpoint for real on loopback and talks to it over TLS as a browser
// would, through WebSocketTestClient and the raw HTTP helpers. Each admitted socket reaches
// onViewer, which wraps it in a FramedLink that answers pings and reports its end into losses_ and
// lossReasons_. These callbacks come from outside the test's own flow, so the vectors are touched
// under lock_, and tests poll with a time limit for what arrives late. Setup installs onViewer
// before the main queue's thread starts; teardown ends the links first, then the endpoint, then
// the queue.
class WebEndpointTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart. Leftovers of an
        // earlier run with the same id are removed, so that each test starts from an empty
        // configuration.
        folder_ = std::filesystem::temp_directory_path() / ("orvane-web-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        WebViewerOptions options;
        options.bindAddress = "127.0.0.1";
        // Port 0 lets the system pick a free port; the tests ask endpoint_->port() for the real
        // one.
        options.port = 0;
        options.configFolder = folder_;
        auto started = WebViewerEndpoint::start(runtime_, std::make_shared<BeastWebPlatform>(), options);
        ASSERT_TRUE(started) << started.error();
        endpoint_ = *started;
        // Each admitted browser gets a framed link, as a viewer session runs it: it answers pings.
        endpoint_->onViewer = [this](std::shared_ptr<Connection> connection, const std::string&) {
            auto link =
                FramedLink::create(runtime_.clock(), runtime_.makeSerialQueue("test.link"), connection, {});
            // The handler is set before start(), so that an early loss is recorded too. It
            // captures the fixture, which is why TearDown ends the links while the fixture's
            // members still exist.
            link->onLoss = [this](FramedLink::Loss, const std::string& reason) {
                std::lock_guard guard(lock_);
                lossReasons_.push_back(reason);
                // Counted after the reason is stored: a test that sees losses_ at 1 and then takes
                // lock_ finds one entry in lossReasons_.
                ++losses_;
            };
            link->start();
            std::lock_guard guard(lock_);
            // The stored link lets TearDown end it, and tells a test that the browser has been
            // admitted.
            links_.push_back(link);
        };
        // run() holds its thread until stop(), and the test's own thread is busy with blocking
        // client calls, so the queue needs a thread to itself.
        mainThread_ = std::thread([this] { main_->run(); });
    }
    void TearDown() override {
        // The links go first, while the main queue and the server still run their last callbacks.
        {
            std::lock_guard guard(lock_);
            for (auto& link : links_) {
                link->end();
            }
            links_.clear();
        }
        // The pause gives callbacks set going by end() time to finish. It lies outside the locked
        // block because the loss handler takes lock_ itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        endpoint_->stop();
        endpoint_.reset();
        // stop() must come before join(), which would otherwise wait for a run() that goes on.
        main_->stop();
        mainThread_.join();
        std::filesystem::remove_all(folder_);
    }

    // Asks for the current code at each call, since a code that has opened a socket is refused the
    // next time.
    std::string withCode() { return "/socket?code=" + endpoint_->pairingCode(); }

    test::CapturedLog log_;
    // Must stay declared before runtime_: members are initialised in the order of declaration, and
    // runtime_ is built from main_.
    std::shared_ptr<HeadlessMainQueue> main_ = std::make_shared<HeadlessMainQueue>();
    SystemRuntime runtime_{main_};
    std::filesystem::path folder_;
    std::shared_ptr<WebViewerEndpoint> endpoint_;
    std::thread mainThread_;
    std::mutex lock_;
    std::vector<std::shared_ptr<FramedLink>> links_;
    // Atomic because the waiting loops read it without taking lock_.
    std::atomic<int> losses_{0};
    std::vector<std::string> lossReasons_;
};

// Whether the ping comes back from the endpoint's link on the client's socket.
void expectPong(WebSocketTestClient& client) {
    // A full round trip, so its success also proves that onViewer has run and the link is working,
    // which later steps of a test can build on.
    client.send(FrameCodec::encode(MessageType::ping, Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    auto pong = client.next();
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but goes on.
    ASSERT_TRUE(std::holds_alternative<Bytes>(pong));
    EXPECT_EQ(std::get<Bytes>(pong), FrameCodec::encode(MessageType::pong, Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(WebEndpointTest, WrongInputIsRefusedClearlyAndTheNextBrowserIsServed) {
    const Bytes ping = FrameCodec::encode(MessageType::ping, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    // Both frames are whole and valid. What is wrong is only that one WebSocket message carries
    // two of them.
    Bytes twoFrames = ping;
    twoFrames.insert(twoFrames.end(), ping.begin(), ping.end());
    // The payload alone is eight bytes, so a cut after six can't hold the whole frame.
    const Bytes halfFrame(ping.begin(), ping.begin() + 6);
    // Correctly encoded, so that its size is the only reason to refuse it.
    const Bytes oversized = FrameCodec::encode(MessageType::input, Bytes(70'000, 0));

    struct Case {
        const char* name;
        bool withCode;
        std::optional<Bytes> message;
        bool binary;
        int expected;  // the upgrade's status when not 101, else the close code
    };
    // The codes are those of the WebSocket standard: 1003 for a kind of data not accepted, 1007
    // for contents that don't fit, 1009 for a message too big. The order matters: the case with
    // the used code needs an earlier row that has spent one.
    const Case cases[] = {
        {"a text message", true, ping, false, 1003},
        {"two frames in one message", true, twoFrames, true, 1007},
        {"half a frame", true, halfFrame, true, 1007},
        {"an oversized message", true, oversized, true, 1009},
        {"an upgrade without a code", false, std::nullopt, true, 403},
        {"an upgrade with a used code", false, std::nullopt, true, 403},
    };
    // Overwritten by each row that pairs with a code, so the last row gets the code spent by the
    // oversized message.
    std::string usedCode;
    int refusedSockets = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebSocketTestClient client;
        std::string target = c.withCode ? withCode() : "/socket";
        // The row is recognised by its name, so this text and the table's must stay equal.
        // Otherwise the target stays "/socket" and the row merely repeats the one without a code.
        if (std::string_view(c.name) == "an upgrade with a used code") {
            target = "/socket?code=" + usedCode;
        } else if (c.withCode) {
            // Everything after the first '=': "/socket?code=X" gives "X".
            usedCode = target.substr(target.find('=') + 1);
        }
        const int status = client.open(endpoint_->port(), target);
        // A row without a message tests the upgrade itself. No socket comes of it, so it must not
        // be counted below.
        if (!c.message) {
            EXPECT_EQ(status, c.expected);
            continue;
        }
        ASSERT_EQ(status, 101);
        client.send(*c.message, c.binary);
        auto answer = client.next();
        // next() gives an int when the socket has ended and bytes when a message came, so a reply
        // instead of a close fails here.
        ASSERT_TRUE(std::holds_alternative<int>(answer));
        EXPECT_EQ(std::get<int>(answer), c.expected);
        // Ends at 4, one for each row with a message: each was admitted, got a link and then lost
        // it.
        ++refusedSockets;
    }
    EXPECT_FALSE(
        log_.matching("web viewer upgrade refused from 127.0.0.1: no valid pairing code or device token")
            .empty());
    EXPECT_FALSE(log_.matching("refused: a message must hold exactly one frame").empty());

    // A browser that pairs now still gets its token, its socket and the answer to its ping.
    const std::string token = pairBrowser(endpoint_->port(), endpoint_->pairingCode(), "tablet");
    ASSERT_EQ(token.size(), 64u);
    WebSocketTestClient next;
    ASSERT_EQ(next.open(endpoint_->port(), "/socket?token=" + token), 101);
    next.send(ping);
    auto pong = next.next();
    ASSERT_TRUE(std::holds_alternative<Bytes>(pong));
    EXPECT_EQ(std::get<Bytes>(pong), FrameCodec::encode(MessageType::pong, Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    // Every refused socket ended its link.
    for (int i = 0; i < 100 && losses_ < refusedSockets; ++i) {
        // The client can see the close before the link reports its loss, so the count is polled,
        // for 100 times 20 ms or about two seconds at most.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Equality also catches a loss too many: the link of the browser just served is still open and
    // must not be among them.
    EXPECT_EQ(losses_.load(), refusedSockets);
}

TEST_F(WebEndpointTest, ForgetRevokesTheTokenAndClosesTheDevicesSocket) {
    const std::string token = pairBrowser(endpoint_->port(), endpoint_->pairingCode(), "tablet");
    ASSERT_FALSE(token.empty());
    WebSocketTestClient open;
    ASSERT_EQ(open.open(endpoint_->port(), "/socket?token=" + token), 101);
    // The client's handshake can return before onViewer has stored the link. Waiting up to about a
    // second makes sure that forget() meets a running session and not one still being set up.
    for (int i = 0; i < 100; ++i) {
        std::lock_guard guard(lock_);
        if (!links_.empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    endpoint_->forget("tablet");
    // Any end of the socket passes, whatever its close code; only a message would fail.
    EXPECT_TRUE(std::holds_alternative<int>(open.next()));
    WebSocketTestClient again;
    // The token worked before forget(), so the 403 shows that it was revoked and not just that its
    // socket was closed.
    EXPECT_EQ(again.open(endpoint_->port(), "/socket?token=" + token), 403);
}

TEST_F(WebEndpointTest, ANewerSessionOfADeviceReplacesItsEarlierOneAndNoOtherDevices) {
    const std::string tablet = pairBrowser(endpoint_->port(), endpoint_->pairingCode(), "tablet");
    const std::string phone = pairBrowser(endpoint_->port(), endpoint_->pairingCode(), "phone");
    WebSocketTestClient first;
    WebSocketTestClient other;
    ASSERT_EQ(first.open(endpoint_->port(), "/socket?token=" + tablet), 101);
    ASSERT_EQ(other.open(endpoint_->port(), "/socket?token=" + phone), 101);
    // Both pongs must be in before the second tablet session opens, so that it replaces a session
    // that is really running.
    expectPong(first);
    expectPong(other);

    WebSocketTestClient second;
    ASSERT_EQ(second.open(endpoint_->port(), "/socket?token=" + tablet), 101);
    // The earlier socket closes with a code the page tells apart, its session with the reason.
    auto ended = first.next();
    // This read blocks until the endpoint closes the first socket.
    ASSERT_TRUE(std::holds_alternative<int>(ended));
    EXPECT_EQ(std::get<int>(ended), WebSocketConnection::closeReplaced);
    for (int i = 0; i < 100 && losses_ < 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    {
        std::lock_guard guard(lock_);
        // Exactly one loss: a second entry would mean that the phone's session had been ended as
        // well.
        ASSERT_EQ(lossReasons_.size(), 1u);
        EXPECT_NE(lossReasons_[0].find(WebSocketConnection::replacedReason), std::string::npos)
            << lossReasons_[0];
    }
    EXPECT_FALSE(
        log_.matching("web viewer session of 127.0.0.1 replaced by a newer one from 127.0.0.1").empty());
    // After the replacement both remaining sessions must still answer, the new one of the tablet
    // and the untouched one of the phone.
    expectPong(second);
    expectPong(other);
}

// The parts of one HTTP answer. A status of -1 means that no complete header came; head then holds
// whatever was received, for the failure message.
struct Fetched {
    int status = -1;
    std::string head;
    std::string body;
};

// GET of the target on a connection of its own.
Fetched fetched(std::uint16_t port, const std::string& target) {
    // "Connection: close" is needed because rawExchange reads until the connection ends.
    const std::string answer = test::rawExchange(
        port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const auto headEnd = answer.find("\r\n\r\n");
    // The shortest usable status line, "HTTP/1.1 200", has 12 characters. Checking for them first
    // keeps the substr and stoi below within the text.
    if (answer.size() < 12 || headEnd == std::string::npos) {
        return {-1, answer, {}};
    }
    // The status is the three characters from index 9. The head is cut before the blank line, so
    // its last header has no line end of its own.
    return {std::stoi(answer.substr(9, 3)), answer.substr(0, headEnd), answer.substr(headEnd + 4)};
}

// GET /check with the query, as the page asks after a refused upgrade: the status and the body.
std::pair<int, nlohmann::json> checked(std::uint16_t port, const std::string& query) {
    const Fetched answer = fetched(port, "/check?" + query);
    // The false turns parse exceptions off: a body that is not JSON gives a discarded value
    // instead of throwing here.
    return {answer.status, nlohmann::json::parse(answer.body, nullptr, false)};
}

TEST_F(WebEndpointTest, GuessesAreThrottledPerAddressButAValidTokenIsAlwaysAdmitted) {
    // Kept before pairing, which uses the code up; it serves below as the expired one.
    const std::string usedCode = endpoint_->pairingCode();
    const std::string token = pairBrowser(endpoint_->port(), usedCode, "tablet");
    ASSERT_EQ(token.size(), 64u);
    const std::string forged = "token=" + std::string(64, 'a');

    // Each refusal says what it was; a used code is no guess, a wrong code and a forged token are.
    struct Case {
        std::string query;
        const char* reason;
    };
    // Of these four only the last two count as guesses, which leaves the tally at two failures for
    // the loop that follows.
    for (const Case& c : {Case{"", "notPaired"}, Case{"code=" + usedCode, "expiredCode"},
                          Case{"code=WRONG234", "wrongCode"}, Case{forged, "unknownToken"}}) {
        const auto [status, body] = checked(endpoint_->port(), c.query);
        EXPECT_EQ(status, 403) << c.query;
        EXPECT_EQ(body.value("reason", ""), c.reason) << c.query << ": " << body;
        EXPECT_FALSE(body.value("error", "").empty()) << c.query;
    }
    // Four more forged tokens make six failures in a minute (a guest network, a shared NAT).
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(test::upgradeStatus(endpoint_->port(), "/socket?" + forged), 403);
    }
    // The second query carries the code valid right now and is still throttled, so a correct code
    // doesn't get an address past the limit.
    for (const std::string& query : {forged, "code=" + endpoint_->pairingCode()}) {
        const auto [status, body] = checked(endpoint_->port(), query);
        EXPECT_EQ(status, 429) << query;
        EXPECT_EQ(body.value("reason", ""), "throttled") << body;
        const int wait = body.value("retryAfter", 0);
        // The wait is at most the full minute. The lower bound allows the requests above about
        // five seconds since the first failure.
        EXPECT_TRUE(wait > 55 && wait <= 60) << body;
    }
    EXPECT_FALSE(log_.matching("web viewer upgrade refused from 127.0.0.1: too many attempts").empty());

    // The paired device on the same address is admitted all the same.
    EXPECT_EQ(checked(endpoint_->port(), "token=" + token).first, 200);
    WebSocketTestClient paired;
    // The address is still throttled at this point, so it is the token alone that lets this socket
    // in.
    ASSERT_EQ(paired.open(endpoint_->port(), "/socket?token=" + token), 101);
    expectPong(paired);
}

// The system's web platform on a network of the test's choosing; its servers listen on loopback only.
class NetworkOf final : public WebPlatform {
  public:
    // The list must hold at least one address, since networkAddress() returns its front.
    NetworkOf(std::vector<std::string> addresses, std::string host)
        : addresses_(std::move(addresses)), host_(std::move(host)) {}
    Result<std::shared_ptr<WebServer>, std::string> makeServer(WebServerOptions options) override {
        // Replaces the address asked for, because the test's invented addresses don't belong to
        // this machine and could not be bound.
        options.bindAddress = "127.0.0.1";
        return system_.makeServer(std::move(options));
    }
    Result<TlsIdentity, std::string> makeIdentity(const std::string& commonName,
                                                  const std::vector<std::string>& names,
                                                  const std::string& privateKeyPem) override {
        return system_.makeIdentity(commonName, names, privateKeyPem);
    }
    std::vector<std::string> certificateNames(const std::string& pem) override {
        return system_.certificateNames(pem);
    }
    std::optional<std::string> certificateFingerprint(const std::string& pem) override {
        return system_.certificateFingerprint(pem);
    }
    bool identityMatches(const TlsIdentity& identity) override { return system_.identityMatches(identity); }
    std::string sha256Hex(std::string_view bytes) override { return system_.sha256Hex(bytes); }
    std::vector<std::uint8_t> randomBytes(std::size_t count) override { return system_.randomBytes(count); }
    std::string networkAddress() override { return addresses_.front(); }
    std::vector<std::string> networkAddresses() override { return addresses_; }
    std::string hostName() override { return host_; }

  private:
    BeastWebPlatform system_;
    std::vector<std::string> addresses_;
    std::string host_;
};

std::string fileText(const std::filesystem::path& path) {
    // A file that can't be opened gives an empty string, not an error.
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(WebEndpointTest, TheCertificateNamesTheAddressesAndHostItIsServedOnAndIsRemadeWhenTheyChange) {
    BeastWebPlatform system;
    const auto folder = folder_ / "names";
    // Read from disk at each call, since any start may have replaced the file.
    const auto certificate = [&] { return fileText(folder / WebViewerOptions::certificateFile); };
    const auto key = [&] { return fileText(folder / WebViewerOptions::keyFile); };
    // Starts an endpoint on that network: the fingerprint it shows, which must be the stored one's.
    const auto startOn = [&](const std::string& bindAddress, std::vector<std::string> addresses) {
        WebViewerOptions options;
        options.bindAddress = bindAddress;
        options.configFolder = folder;
        options.port = 0;
        auto started =
            WebViewerEndpoint::start(runtime_, std::make_shared<NetworkOf>(addresses, "studio"), options);
        EXPECT_TRUE(started);
        // The endpoint lives only until this lambda returns, so what the next start keeps must
        // come from the files in the folder.
        const std::string shown = started ? (*started)->fingerprint() : "";
        // The fallback "none" differs from the empty string of a failed start, so that two
        // failures can't compare as equal.
        EXPECT_EQ(shown, system.certificateFingerprint(certificate()).value_or("none"));
        return shown;
    };
    using Names = std::vector<std::string>;
    const std::string first = startOn("", {"10.1.2.3", "fd00::5"});
    // The order is part of the check: the host names, then the loopback addresses, then those of
    // the network as given.
    EXPECT_EQ(system.certificateNames(certificate()),
              (Names{"localhost", "studio", "127.0.0.1", "::1", "10.1.2.3", "fd00::5"}));
    const std::string firstKey = key();

    // The same network keeps the certificate; one address of it, bound alone, is named already.
    EXPECT_EQ(startOn("", {"10.1.2.3", "fd00::5"}), first);
    // Binding one address asks for fewer names than the certificate holds, which is no reason to
    // make a new one.
    EXPECT_EQ(startOn("10.1.2.3", {"10.1.2.3", "fd00::5"}), first);

    // A new address makes a new certificate (for the same key), which names it.
    const std::string moved = startOn("", {"192.168.7.9"});
    // The new list below also shows that the addresses no longer in use have been dropped.
    EXPECT_NE(moved, first);
    EXPECT_EQ(system.certificateNames(certificate()),
              (Names{"localhost", "studio", "127.0.0.1", "::1", "192.168.7.9"}));
    EXPECT_EQ(key(), firstKey);
    EXPECT_FALSE(
        log_.matching("the web viewer's certificate does not name 192.168.7.9; making a new one").empty());
}

TEST_F(WebEndpointTest, TheWebAppManifestAndItsIconsAreServedForInstalling) {
    const auto hasType = [](const Fetched& answer, const std::string& type) {
        // Two forms are needed: a header in the middle ends with a line break, while the last one
        // ends where fetched() cut the head.
        return answer.head.find("Content-Type: " + type + "\r\n") != std::string::npos ||
               answer.head.ends_with("Content-Type: " + type);
    };
    // A PNG's size from its IHDR chunk, "WxH"; empty for anything but a PNG.
    const auto pngSize = [](const std::string& bytes) -> std::string {
        // A PNG starts with an 8-byte signature, then the first chunk's 4-byte length and 4-byte
        // type. The width thus starts at byte 16 and the height at 20, which takes 24 bytes in
        // all.
        if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
            return {};
        }
        const auto at = [&](std::size_t i) {
            // PNG numbers are big-endian: 00 00 00 B4 gives 180. The cast to uint8_t comes first
            // because char may be signed, and B4 would then be widened with its sign.
            return (std::uint32_t(std::uint8_t(bytes[i])) << 24) |
                   (std::uint32_t(std::uint8_t(bytes[i + 1])) << 16) |
                   (std::uint32_t(std::uint8_t(bytes[i + 2])) << 8) |
                   std::uint32_t(std::uint8_t(bytes[i + 3]));
        };
        return std::to_string(at(16)) + "x" + std::to_string(at(20));
    };
    const std::uint16_t port = endpoint_->port();

    const Fetched page = fetched(port, "/");
    EXPECT_NE(page.body.find(R"(<link rel="manifest" href="/manifest.webmanifest">)"), std::string::npos);
    EXPECT_NE(page.body.find(R"(<meta name="apple-mobile-web-app-capable" content="yes">)"),
              std::string::npos);
    const Fetched touchIcon = fetched(port, "/icon-180.png");
    EXPECT_NE(page.body.find(R"(href="/icon-180.png")"), std::string::npos);
    EXPECT_TRUE(hasType(touchIcon, "image/png")) << touchIcon.head;
    EXPECT_EQ(pngSize(touchIcon.body), "180x180");

    const Fetched manifest = fetched(port, "/manifest.webmanifest");
    ASSERT_EQ(manifest.status, 200);
    EXPECT_TRUE(hasType(manifest, "application/manifest+json")) << manifest.head;
    const auto json = nlohmann::json::parse(manifest.body, nullptr, false);
    ASSERT_TRUE(json.is_object()) << manifest.body;
    // What a browser needs to offer the install: names, where it starts, how it shows, and icons of
    // 192 and 512 pixels that it can load.
    EXPECT_FALSE(json.value("name", "").empty());
    EXPECT_FALSE(json.value("short_name", "").empty());
    EXPECT_EQ(json.value("start_url", ""), "/");
    EXPECT_EQ(json.value("display", ""), "fullscreen");
    std::vector<std::string> sizes;
    ASSERT_TRUE(json.contains("icons") && json["icons"].is_array());
    for (const auto& icon : json["icons"]) {
        const std::string src = icon.value("src", "");
        SCOPED_TRACE(src);
        const Fetched served = fetched(port, src);
        EXPECT_EQ(served.status, 200);
        EXPECT_EQ(icon.value("type", ""), "image/png");
        EXPECT_TRUE(hasType(served, "image/png")) << served.head;
        // Compares the size the manifest declares with the one in the image itself, so that
        // neither can change alone.
        EXPECT_EQ(pngSize(served.body), icon.value("sizes", ""));
        sizes.push_back(icon.value("sizes", ""));
    }
    // Checks the order and that there are no further icons; an empty list, which would skip the
    // loop, fails here too.
    EXPECT_EQ(sizes, (std::vector<std::string>{"192x192", "512x512"}));
}

TEST_F(WebEndpointTest, HeadAnswersWithoutABodyAndTheNextResponseFollowsOnTheSameConnection) {
    // Both requests are written at once. Only the second asks to close, so the connection has to
    // survive the HEAD and rawExchange still comes to an end.
    const std::string answer =
        test::rawExchange(endpoint_->port(),
                          "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                          "GET /check HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const auto headEnd = answer.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << answer;
    const std::string head = answer.substr(0, headEnd);
    // rfind with position 0 matches only at the very start.
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    // The length of the page it would have sent, and right after the header the next response.
    EXPECT_NE(head.find("Content-Length: " + std::to_string(webPageFile("/")->body.size())),
              std::string::npos)
        << head;
    // A body sent after the HEAD would put the page's first bytes here instead of a status line.
    // The 403 is the answer to /check without a code or token.
    EXPECT_EQ(answer.substr(headEnd + 4, 12), "HTTP/1.1 403") << answer;
}

TEST_F(WebEndpointTest, Tls12OffersOnlyForwardSecretAeadSuites) {
    // (TLS 1.3, which the browsers use, has AEAD suites only.)
    struct Case {
        const char* suites;
        bool accepted;
    };
    // The certificate's key is P-256: the ECDSA suites are the ones it could serve.
    for (const Case& c :
         {Case{"ECDHE-ECDSA-AES128-GCM-SHA256", true}, Case{"ECDHE-ECDSA-AES256-GCM-SHA384", true},
          Case{"ECDHE-ECDSA-CHACHA20-POLY1305", true}, Case{"ECDHE-ECDSA-AES128-SHA", false},
          Case{"ECDHE-ECDSA-AES256-SHA", false}, Case{"ECDHE-ECDSA-AES128-SHA256", false},
          Case{"ECDHE-ECDSA-AES256-SHA384", false}}) {
        // Each handshake offers a single suite, so it succeeds only if the endpoint takes that
        // one. All seven use ECDHE; the refused ones differ in using CBC with a separate MAC
        // instead of an AEAD cipher.
        EXPECT_EQ(test::tls12Handshakes(endpoint_->port(), c.suites), c.accepted) << c.suites;
    }
}

}  // namespace
}  // namespace orvane
