/*
 * Speaks the i3-ipc protocol over a Unix stream socket. Each request is written as one framed
 * message, and replies are read back header first, then as many payload bytes as the header
 * announces. run() builds on request(), which builds on send() and receive(); nextEvent() waits
 * with poll() before it calls receive(). A failed transfer or a header with the wrong magic closes
 * the descriptor through drop(), after which calls return failure at once, since nothing here
 * reconnects. Nothing in this code locks, so callers that share a connection must take turns.
 */
#include "OrvaneKit/Platform/Linux/Wlroots/SwayIpc.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orvane::wlroots {

namespace {

// Spelled out as characters so that there is no terminating NUL: sizeof gives 6, and headerSize
// comes to 6 + 8 = 14 bytes.
constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t headerSize = sizeof(magic) + 8;
// Events carry this bit in their type.
constexpr std::uint32_t eventBit = 0x80000000u;

// Moves all `size` bytes with `step` (a send or a read), going on after interruptions.
template <typename Buffer, typename Step>
bool transferAll(Buffer* data, std::size_t size, Step step) {
    // A size of 0 succeeds without calling `step`, which is how a message with an empty payload
    // passes.
    while (size > 0) {
        const ssize_t n = step(data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero from read() means that the peer closed the connection, so an end in mid-message
        // counts as failure just as an error does.
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    // MSG_NOSIGNAL turns a write to a closed socket into an error return; without it SIGPIPE would
    // by default end the process.
    return transferAll(data, size,
                       [fd](const char* at, std::size_t left) { return ::send(fd, at, left, MSG_NOSIGNAL); });
}

bool readAll(int fd, char* data, std::size_t size) {
    return transferAll(data, size, [fd](char* at, std::size_t left) { return ::read(fd, at, left); });
}

}  // namespace

std::unique_ptr<SwayIpc> SwayIpc::connect(std::string path, std::string& whyNot) {
    if (path.empty()) {
        const char* env = std::getenv("SWAYSOCK");
        if (!env || !*env) {
            whyNot = "SWAYSOCK is not set";
            return nullptr;
        }
        path = env;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path of exactly sizeof(sun_path) characters is refused too, because the copy below also
    // needs room for the terminating NUL.
    if (path.size() >= sizeof(address.sun_path)) {
        whyNot = "the IPC socket path is too long";
        return nullptr;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        whyNot = std::string("socket: ") + std::strerror(errno);
        return nullptr;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        whyNot = "cannot reach " + path + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<SwayIpc>(new SwayIpc(fd, std::move(path)));
}

SwayIpc::~SwayIpc() {
    drop();
}

// Can be called repeatedly: the descriptor is closed once, and the -1 left behind is what lost()
// reports and what the other methods test.
void SwayIpc::drop() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool SwayIpc::send(Type type, const std::string& payload) {
    if (fd_ < 0) {
        return false;
    }
    std::string message(magic, sizeof(magic));
    const auto length = static_cast<std::uint32_t>(payload.size());
    const auto code = static_cast<std::uint32_t>(type);
    message.append(reinterpret_cast<const char*>(&length), 4);
    message.append(reinterpret_cast<const char*>(&code), 4);
    message += payload;
    // After a partial write the peer would take the next message for the rest of this one, so the
    // connection cannot be used again.
    if (!writeAll(fd_, message.data(), message.size())) {
        drop();
        return false;
    }
    return true;
}

std::optional<std::pair<std::uint32_t, std::string>> SwayIpc::receive() {
    char header[headerSize];
    // A wrong magic means that the stream is no longer at a message boundary, and with no way to
    // find the next one the connection is given up.
    if (fd_ < 0 || !readAll(fd_, header, sizeof(header)) || std::memcmp(header, magic, sizeof(magic)) != 0) {
        drop();
        return std::nullopt;
    }
    std::uint32_t length = 0;
    std::uint32_t type = 0;
    std::memcpy(&length, header + sizeof(magic), 4);
    std::memcpy(&type, header + sizeof(magic) + 4, 4);
    std::string payload(length, '\0');
    if (!readAll(fd_, payload.data(), payload.size())) {
        drop();
        return std::nullopt;
    }
    return std::pair{type, std::move(payload)};
}

std::optional<nlohmann::json> SwayIpc::request(Type type, const std::string& payload) {
    if (!send(type, payload)) {
        return std::nullopt;
    }
    while (auto message = receive()) {
        if (message->first & eventBit) {
            continue;  // an event of a subscription made on this socket: not the reply
        }
        auto json = nlohmann::json::parse(message->second, nullptr, false);
        // The message was read whole, so the stream is still in step and the connection stays
        // open; only this reply is lost.
        if (json.is_discarded()) {
            return std::nullopt;
        }
        return json;
    }
    return std::nullopt;
}

bool SwayIpc::run(const std::string& command, std::string& error) {
    const auto reply = request(Type::runCommand, command);
    if (!reply || !reply->is_array()) {
        error = "no answer from sway";
        return false;
    }
    // One command string can yield several results; the first that failed, or that lacks
    // "success", supplies the error text.
    for (const auto& result : *reply) {
        if (!result.value("success", false)) {
            error = result.value("error", std::string("sway refused \"") + command + "\"");
            return false;
        }
    }
    return true;
}

std::optional<nlohmann::json> SwayIpc::nextEvent(std::chrono::milliseconds timeout) {
    if (fd_ < 0) {
        return std::nullopt;
    }
    pollfd watched{fd_, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(timeout.count()));
    // A timeout and a failed or interrupted poll() both end here with the descriptor still open,
    // so lost() stays false and the caller may simply call again.
    if (ready <= 0) {
        return std::nullopt;
    }
    auto message = receive();
    if (!message) {
        return std::nullopt;
    }
    auto json = nlohmann::json::parse(message->second, nullptr, false);
    if (json.is_discarded()) {
        // An unreadable event becomes an empty object rather than none, so that the caller does
        // not take it for a timeout.
        return nlohmann::json::object();
    }
    return json;
}

}  // namespace orvane::wlroots
