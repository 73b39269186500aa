// One connection to the Wayland compositor ($WAYLAND_DISPLAY) for a backend's own thread: the
// globals it offers, its outputs with their names (wl_output 4), and waiting for events with a
// time limit that another thread can cut short.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_output;
struct wl_interface;

namespace orvane::wlroots {

class WaylandClient {
  public:
    struct Global {
        std::uint32_t name = 0;
        std::string interface;
        std::uint32_t version = 0;
    };
    struct Output {
        wl_output* proxy = nullptr;
        std::string name;
    };

    // None, with the reason, when no compositor answers. An empty socket name means $WAYLAND_DISPLAY.
    static std::unique_ptr<WaylandClient> connect(const std::string& socket, std::string& whyNot);
    ~WaylandClient();
    WaylandClient(const WaylandClient&) = delete;
    WaylandClient& operator=(const WaylandClient&) = delete;

    wl_display* display() const { return display_; }
    // Binds the first global of that interface at the highest version up to `maxVersion`; nullptr
    // when the compositor offers none. `bound` receives the version.
    void* bind(const wl_interface* interface, std::uint32_t maxVersion, std::uint32_t* bound = nullptr);
    bool offers(const char* interface) const;
    // Every global offered now, in the order the compositor announced them.
    const std::vector<Global>& globals() const { return globals_; }
    // Binds that one global (an interface the compositor offers once per object, such as one per output).
    void* bind(const Global& global, const wl_interface* interface, std::uint32_t maxVersion);
    // Called for each global announced or withdrawn from now on (during dispatch()); those offered
    // before are in globals().
    void watchGlobals(std::function<void(const Global& global, bool added)> watcher) {
        globalWatcher_ = std::move(watcher);
    }
    // The version of the first global of that interface; 0 when the compositor offers none.
    std::uint32_t version(const char* interface) const;

    const std::vector<Output>& outputs() const { return outputs_; }
    wl_output* output(const std::string& name) const;

    // Sends what is queued, waits up to `timeout` for events (or for wake()) and dispatches them.
    // False once the connection broke.
    bool dispatch(std::chrono::milliseconds timeout);
    bool roundtrip();
    // Makes a running dispatch() return at once; safe from any thread.
    void wake();
    // Why the connection broke: the protocol error the compositor sent, or the system error.
    std::string failure() const;

    // Listener entry points of the C library; not for callers.
    void addGlobal(std::uint32_t name, const char* interface, std::uint32_t version);
    void removeGlobal(std::uint32_t name);
    void nameOutput(wl_output* proxy, const char* name);

  private:
    WaylandClient(wl_display* display, int wakeFd) : display_(display), wakeFd_(wakeFd) {}

    wl_display* display_;
    int wakeFd_;
    wl_registry* registry_ = nullptr;
    std::vector<Global> globals_;
    std::function<void(const Global&, bool)> globalWatcher_;
    std::vector<Output> outputs_;
};

}  // namespace orvane::wlroots
