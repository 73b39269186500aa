/*
 * Claims a Unix socket for as long as an ExtenderClaim object lives. take() either binds the path
 * and starts a thread that answers one-line requests, or connects to the process already listening
 * there and sends it a line. In the first case serve() runs on its own thread and touches only the
 * listener, the wake pipe and its local client map, so no lock is needed. The destructor wakes and
 * joins that thread before it closes the descriptors the thread uses.
 */
#include "tools/cli/ExtenderClaim.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace orvane::cli {

namespace {

// The length check keeps room for the terminating zero: with the 108-byte sun_path of Linux, a
// path of 107 bytes passes and 108 bytes are copied, while one of 108 gives nullopt.
std::optional<sockaddr_un> unixAddress(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

int unixSocket() {
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// A listening socket bound to the path, or -1 with errno set.
int bindAndListen(const sockaddr_un& address) {
    const int fd = unixSocket();
    if (fd < 0) {
        return -1;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
        // close() may overwrite errno, and take() decides by EADDRINUSE whether to try the
        // existing socket, so the first error is carried across.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    // Only this user may ask, as with the application's own socket.
    ::chmod(address.sun_path, S_IRUSR | S_IWUSR);
    return fd;
}

// A connection to whoever listens on the path, or -1.
int connectTo(const sockaddr_un& address) {
    const int fd = unixSocket();
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return -1;
}

// MSG_NOSIGNAL turns a peer that has gone into a failed send instead of a SIGPIPE that would end
// the process. A partial send counts as failure too.
bool sendAll(int fd, const std::string& text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

std::string answerTo(const std::string& request) {
    if (request == "role") {
        return "extend";
    }
    if (request == "program") {
        return ExtenderClaim::programName;
    }
    if (request == "describe") {
        return std::string(ExtenderClaim::programName) + " extend (pid " + std::to_string(::getpid()) + ")";
    }
    // Not a copy of the application: it neither comes to the front nor quits when asked.
    return "unknown request";
}

}  // namespace

std::unique_ptr<ExtenderClaim> ExtenderClaim::take(const std::string& socketPath) {
    const auto address = unixAddress(socketPath);
    if (!address) {
        return nullptr;
    }
    int listener = bindAndListen(*address);
    if (listener < 0 && errno == EADDRINUSE) {
        // A successful connect means a live process owns the path, so the socket file is left
        // alone, and a failed send gives up instead of replacing it.
        if (const int held = connectTo(*address); held >= 0) {
            if (!sendAll(held, "extender\n")) {
                ::close(held);
                return nullptr;
            }
            return std::unique_ptr<ExtenderClaim>(new ExtenderClaim(socketPath, -1, held));
        }
        // Nobody answers on a socket that a killed process left behind: it goes.
        ::unlink(socketPath.c_str());
        listener = bindAndListen(*address);
    }
    if (listener < 0) {
        return nullptr;
    }
    return std::unique_ptr<ExtenderClaim>(new ExtenderClaim(socketPath, listener, -1));
}

ExtenderClaim::ExtenderClaim(std::string path, int listener, int connection)
    : path_(std::move(path)), listener_(listener), connection_(connection) {
    // The thread starts in the constructor body, after every member is initialised, because
    // serve() reads listener_ and wake_ at once. An object that only holds a connection gets
    // neither pipe nor thread.
    if (listener_ >= 0 && ::pipe2(wake_, O_CLOEXEC) == 0) {
        thread_ = std::thread([this] { serve(); });
    }
}

ExtenderClaim::~ExtenderClaim() {
    if (thread_.joinable()) {
        const char stop = 0;
        (void)::write(wake_[1], &stop, 1);
        thread_.join();
    }
    for (int fd : {wake_[0], wake_[1], connection_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // Only the listening side removes the file; with a connection, the path belongs to the other
    // process.
    if (listener_ >= 0) {
        ::unlink(path_.c_str());
        ::close(listener_);
    }
}

void ExtenderClaim::serve() {
    std::map<int, std::string> clients;  // descriptor → the part of a line read so far
    while (true) {
        // The list is rebuilt each round with fixed places: 0 is the wake pipe, 1 the listener,
        // and clients start at 2. A client accepted in this round is first polled in the next one.
        std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const auto& [fd, partial] : clients) {
            watched.push_back({fd, POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (watched[0].revents != 0) {
            break;
        }
        if (watched[1].revents & POLLIN) {
            if (const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); client >= 0) {
                clients.emplace(client, std::string());
            }
        }
        for (std::size_t i = 2; i < watched.size(); ++i) {
            if (watched[i].revents == 0) {
                continue;
            }
            const int fd = watched[i].fd;
            char buffer[256];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            std::string& partial = clients[fd];
            if (got > 0) {
                partial.append(buffer, static_cast<std::size_t>(got));
            }
            // One read may hold several requests or only part of one. For "role\nprog" the loop
            // answers "role" and leaves "prog" until the rest arrives.
            for (auto end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
                std::string request = partial.substr(0, end);
                partial.erase(0, end + 1);
                if (!request.empty() && request.back() == '\r') {
                    request.pop_back();
                }
                (void)sendAll(fd, answerTo(request) + "\n");
            }
            // Complete lines are already gone from the buffer here, so the limit applies to a
            // single unfinished line. End of stream or an error also drops the client.
            if (got <= 0 || partial.size() > 4096) {
                ::close(fd);
                clients.erase(fd);
            }
        }
    }
    for (const auto& [fd, partial] : clients) {
        ::close(fd);
    }
}

}  // namespace orvane::cli
