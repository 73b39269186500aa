// A WebSocket client over TLS for the endpoint's tests, as a browser talks to it (certificates are
// not checked). Kept apart from the tests: Boost.Asio and standalone Asio do not meet in one unit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace orvane::test {

class WebSocketTestClient {
  public:
    using Bytes = std::vector<std::uint8_t>;
    WebSocketTestClient();
    ~WebSocketTestClient();

    // Connects to 127.0.0.1 and asks for the upgrade: the answer's HTTP status, 101 once open.
    int open(std::uint16_t port, const std::string& target);
    void send(const Bytes& bytes, bool binary = true);
    // One binary message in `count` frames of `bytesEach` bytes, the last one final only when
    // `finish`; how many frames went out before the endpoint stopped taking them.
    std::size_t sendFragments(std::size_t count, std::size_t bytesEach, bool finish);
    // Reads that wait longer than this fail (next() gives -1); none by default.
    void setReadTimeout(int seconds);
    // The next binary message, or the close code once the endpoint closed (-1 for another error).
    std::variant<Bytes, int> next();

  private:
    struct Core;
    std::unique_ptr<Core> core_;
};

// The status of an upgrade request sent as plain HTTP.
int upgradeStatus(std::uint16_t port, const std::string& target);
// POST /pair with the code as a browser sends it: the token, or "" when refused.
std::string pairBrowser(std::uint16_t port, const std::string& code, const std::string& device,
                        const std::string& name = {});

// Sends the text as it is over TLS and gives all that comes back until the endpoint closes.
std::string rawExchange(std::uint16_t port, const std::string& text);
// The first bytes a TLS client sends: its ClientHello record.
std::vector<std::uint8_t> clientHello();
// Whether a TLS 1.2 handshake offering only these suites (OpenSSL's names) succeeds.
bool tls12Handshakes(std::uint16_t port, const std::string& suites);

}  // namespace orvane::test
