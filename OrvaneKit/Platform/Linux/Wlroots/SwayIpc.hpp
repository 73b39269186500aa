// A connection to sway's IPC socket ($SWAYSOCK): requests with their JSON replies, or a subscription
// whose events are read one at a time. Each message is the magic "i3-ipc", a 32-bit length and a
// 32-bit type in host order, then the JSON payload.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvane::wlroots {

class SwayIpc {
  public:
    enum class Type : std::uint32_t {
        runCommand = 0,
        subscribe = 2,
        getOutputs = 3,
        getTree = 4,
        getVersion = 7
    };

    // None, with the reason, when the socket cannot be reached. An empty path means $SWAYSOCK.
    static std::unique_ptr<SwayIpc> connect(std::string path, std::string& whyNot);
    ~SwayIpc();
    SwayIpc(const SwayIpc&) = delete;
    SwayIpc& operator=(const SwayIpc&) = delete;

    // The reply's JSON; none when the connection broke or the reply was not JSON.
    std::optional<nlohmann::json> request(Type type, const std::string& payload = {});
    // Runs sway commands; true when every one succeeded, else `error` holds the first failure's text.
    bool run(const std::string& command, std::string& error);

    // After subscribing: the next event's JSON, or none when nothing came within `timeout` or the
    // connection broke (lost() tells which).
    std::optional<nlohmann::json> nextEvent(std::chrono::milliseconds timeout);
    bool lost() const { return fd_ < 0; }

    const std::string& path() const { return path_; }

  private:
    SwayIpc(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    bool send(Type type, const std::string& payload);
    // The next message of any type; none on a broken connection.
    std::optional<std::pair<std::uint32_t, std::string>> receive();
    void drop();

    int fd_;
    std::string path_;
};

}  // namespace orvane::wlroots
