/*
 * Plays the browser's side of the endpoint's protocols with blocking calls on loopback.
 * WebSocketTestClient keeps one WebSocket over TLS over TCP: open() must succeed before anything
 * is sent or read, and next() reports either a message or how the socket ended. The free functions
 * share no state with it; those that talk to a port make a new TLS connection for each call.
 * open() falls back on one of them, upgradeStatus(), to learn why an upgrade was declined.
 */
#include "tests/integration/Browser/WebSocketTestClient.hpp"

#include <sys/socket.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cctype>
#include <nlohmann/json.hpp>

namespace orvane::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The order of the members matters: ws is built from io and tls, and is destroyed before them.
struct WebSocketTestClient::Core {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_client};
    websocket::stream<beast::ssl_stream<tcp::socket>> ws{io, tls};
};

WebSocketTestClient::WebSocketTestClient() : core_(std::make_unique<Core>()) {}
// Defined here, where Core is complete, because the unique_ptr needs its full type to delete it.
WebSocketTestClient::~WebSocketTestClient() = default;

// Returns 101 or the status of the refusal. Failures of the TCP connection or the TLS handshake
// throw instead. A refused upgrade reaches the endpoint twice, the second time through
// upgradeStatus(), which counts wherever attempts are limited.
int WebSocketTestClient::open(std::uint16_t port, const std::string& target) {
    auto& ws = core_->ws;
    ws.next_layer().next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws.next_layer().handshake(asio::ssl::stream_base::client);
    websocket::response_type response;
    beast::error_code error;
    ws.handshake(response, "127.0.0.1", target, error);
    if (!error) {
        return 101;
    }
    // This Beast leaves the response of a declined handshake empty: ask again as plain HTTP.
    return upgradeStatus(port, target);
}

void WebSocketTestClient::send(const Bytes& bytes, bool binary) {
    core_->ws.binary(binary);
    core_->ws.write(asio::buffer(bytes));
}

std::size_t WebSocketTestClient::sendFragments(std::size_t count, std::size_t bytesEach, bool finish) {
    auto& ws = core_->ws;
    ws.binary(true);
    // With automatic fragmenting off, each write_some below goes out as one frame of the size
    // asked for.
    ws.auto_fragment(false);
    const Bytes bytes(bytesEach, 0x5a);
    std::size_t sent = 0;
    beast::error_code error;
    while (sent < count && !error) {
        // Only the last frame may carry the end of the message, and only with finish set;
        // otherwise the message stays open.
        ws.write_some(finish && sent + 1 == count, asio::buffer(bytes), error);
        // A failed write is not counted, so a result below count tells how many frames went out
        // before the connection failed.
        sent += error ? 0 : 1;
    }
    return sent;
}

void WebSocketTestClient::setReadTimeout(int seconds) {
    const timeval timeout{seconds, 0};
    ::setsockopt(core_->ws.next_layer().next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout,
                 sizeof timeout);
}

std::variant<WebSocketTestClient::Bytes, int> WebSocketTestClient::next() {
    beast::flat_buffer buffer;
    beast::error_code error;
    core_->ws.read(buffer, error);
    if (error) {
        // The close code means something only after a proper closing handshake; any other end of
        // the connection gives -1.
        return error == websocket::error::closed ? int(core_->ws.reason().code) : -1;
    }
    const auto* data = static_cast<const std::uint8_t*>(buffer.cdata().data());
    return Bytes(data, data + buffer.size());
}

namespace {

// Sends one request on its own connection and reads one whole response. Failures throw.
template <class Request>
http::response<http::string_body> httpExchange(std::uint16_t port, const Request& request) {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_client};
    beast::ssl_stream<tcp::socket> stream(io, tls);
    stream.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    stream.handshake(asio::ssl::stream_base::client);
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response;
}

}  // namespace

std::string rawExchange(std::uint16_t port, const std::string& text) {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_client};
    beast::ssl_stream<tcp::socket> stream(io, tls);
    stream.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    stream.handshake(asio::ssl::stream_base::client);
    asio::write(stream, asio::buffer(text));
    std::string answer;
    beast::error_code error;
    char buffer[4096];
    while (!error) {
        // Returns only once the connection has ended or failed, so the text must make the server
        // close it. Bytes read up to then are kept.
        answer.append(buffer, stream.read_some(asio::buffer(buffer), error));
    }
    return answer;
}

std::vector<std::uint8_t> clientHello() {
    asio::ssl::context tls{asio::ssl::context::tls_client};
    SSL* ssl = SSL_new(tls.native_handle());
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    // The SSL object takes ownership of both memory buffers here, so SSL_free releases them too.
    SSL_set_bio(ssl, in, out);
    SSL_set_connect_state(ssl);
    SSL_do_handshake(ssl);  // wants to read the answer: the hello is written by then
    std::vector<std::uint8_t> hello(static_cast<std::size_t>(BIO_ctrl_pending(out)));
    BIO_read(out, hello.data(), static_cast<int>(hello.size()));
    SSL_free(ssl);
    return hello;
}

bool tls12Handshakes(std::uint16_t port, const std::string& suites) {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_client};
    // Without this cap the two sides could agree on TLS 1.3, whose suites the list set below
    // doesn't govern.
    SSL_CTX_set_max_proto_version(tls.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(tls.native_handle(), suites.c_str());
    beast::ssl_stream<tcp::socket> stream(io, tls);
    stream.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    beast::error_code error;
    stream.handshake(asio::ssl::stream_base::client, error);
    return !error;
}

int upgradeStatus(std::uint16_t port, const std::string& target) {
    http::request<http::empty_body> request(http::verb::get, target, 11);
    // Set by hand so that the answer can be read as ordinary HTTP, refusal status included. After
    // a 101 the connection is simply dropped.
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::sec_websocket_version, "13");
    request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    return httpExchange(port, request).result_int();
}

std::string pairBrowser(std::uint16_t port, const std::string& code, const std::string& device,
                        const std::string& name) {
    std::string encodedName;
    for (unsigned char c : name) {
        static constexpr char digits[] = "0123456789ABCDEF";
        // Encodes byte by byte: a space, 0x20, becomes digits[2] and digits[0], "%20". The code
        // and device are inserted as they are, so they must already fit a URL.
        encodedName +=
            std::isalnum(c) ? std::string(1, char(c)) : std::string{'%', digits[c >> 4], digits[c & 15]};
    }
    http::request<http::empty_body> request(
        http::verb::post, "/pair?code=" + code + "&device=" + device + "&name=" + encodedName, 11);
    request.set(http::field::host, "127.0.0.1");
    const auto response = httpExchange(port, request);
    const auto body = nlohmann::json::parse(response.body(), nullptr, false);
    // Any other status, or a body without a token, gives the empty string, which callers check
    // for.
    return response.result_int() == 200 && body.is_object() && body.contains("token")
               ? body["token"].get<std::string>()
               : "";
}

}  // namespace orvane::test
