#include "tools/cli/ApplicationRole.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace orvane::cli {

namespace {

// Closes the descriptor however the question ends.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

}  // namespace

std::string applicationSocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat folder {};
    if (runtime && *runtime && ::stat(runtime, &folder) == 0 && S_ISDIR(folder.st_mode)) {
        return std::string(runtime) + "/orvane-extender.socket";
    }
    return "/tmp/orvane-extender-" + std::to_string(::getuid()) + ".socket";
}

namespace {

// The one-line answer of whoever listens on the socket, or none when nobody answers within a second.
std::optional<std::string> ask(const std::string& socketPath, std::string_view question) {
    sockaddr_un address{};
    if (socketPath.size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const Descriptor socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0 ||
        ::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return std::nullopt;  // no copy runs (or a killed one left its socket)
    }
    const std::string request = std::string(question) + "\n";
    if (::send(socket.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return std::nullopt;
    }
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd ready{socket.fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        char buffer[64];
        const ssize_t got = ::recv(socket.fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return std::nullopt;
        }
        line.append(buffer, static_cast<std::size_t>(got));
    }
    line.resize(line.find('\n'));
    return line;
}

}  // namespace

std::optional<std::string> runningApplicationRole(const std::string& socketPath) {
    // Another command-line extender may hold the socket: it is not the application.
    if (ask(socketPath, "program") == "orvane-extender-cli") {
        return std::nullopt;
    }
    return ask(socketPath, "role");
}

}  // namespace orvane::cli
