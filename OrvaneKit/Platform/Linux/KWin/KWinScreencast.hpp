// One screen cast of KWin (zkde_screencast_unstable_v1) on a Wayland connection and thread of its own:
// of a virtual output that KWin adds for it and removes when the cast closes (also when this process
// dies and the connection drops), or of one of KWin's own outputs. KWin answers with a PipeWire node,
// whose pictures (shared memory, damage attached, the pointer drawn in) the cast's PipeWireStream
// takes. KWin grants the interface only to programs whose .desktop file lists it in
// X-KDE-Wayland-Interfaces.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "OrvaneKit/Platform/CaptureSource.hpp"
#include "OrvaneKit/Platform/Linux/PipeWire/PipeWireStream.hpp"

namespace orvane::kwin {

class KWinScreencast {
  public:
    // The screen-cast global's version this code speaks: 2 brought virtual outputs.
    static constexpr std::uint32_t version = 3;

    struct VirtualOutput {
        std::string name;
        int width = 0;  // logical, in points
        int height = 0;
        double scale = 1;  // pixels per point
    };

    // A cast of a new virtual output; none, with the reason, when KWin refuses or fails it.
    // `refused` (if given) tells whether KWin does not grant the interface to this program.
    static std::unique_ptr<KWinScreencast> streamVirtualOutput(const std::string& socket,
                                                               const VirtualOutput& output,
                                                               std::string& whyNot, bool* refused = nullptr);
    // A cast of KWin's output of that name.
    static std::unique_ptr<KWinScreencast> streamOutput(const std::string& socket,
                                                        const std::string& outputName, std::string& whyNot,
                                                        bool* refused = nullptr);
    ~KWinScreencast();
    KWinScreencast(const KWinScreencast&) = delete;
    KWinScreencast& operator=(const KWinScreencast&) = delete;

    pipewire::PipeWireStream& pipeWire() { return *pipeWire_; }
    std::uint32_t node() const { return node_; }
    // The pictures' size as agreed with KWin; waits up to a few seconds for the agreement.
    bool pixelSize(int& width, int& height) const;

    // How the cast ended, told once to `handler` (at once when it has ended already): KWin closed it,
    // its PipeWire stream failed or was disconnected, or the connection to KWin broke. Runs on the
    // cast's or PipeWire's thread; null stops the telling, and once that returns no call runs.
    using EndHandler = std::function<void(const CaptureSourceError&)>;
    void setEndHandler(EndHandler handler);
    // The same for the cast's owner (the virtual display), told beside the end handler.
    void setOwnerEndHandler(EndHandler handler);

    struct Connection;  // the Wayland objects and what the listeners share

  private:
    KWinScreencast() = default;
    static std::unique_ptr<KWinScreencast> start(const std::string& socket, const std::string& what,
                                                 const std::function<void(Connection&)>& request,
                                                 std::string& whyNot, bool* refused);
    void end(const CaptureSourceError& error);
    void run();

    std::unique_ptr<Connection> connection_;
    std::uint32_t node_ = 0;
    std::string what_;  // "virtual output NAME", "output NAME": for the log
    std::unique_ptr<pipewire::PipeWireStream> pipeWire_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex endMutex_;
    std::optional<CaptureSourceError> end_;
    EndHandler onEnd_;
    EndHandler onOwnerEnd_;
};

}  // namespace orvane::kwin
