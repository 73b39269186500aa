// The monitor role's engine as the user interface sees it: it describes this computer as a viewer
// (the hello), owns the viewer server and the video decoder, feeds the decoder straight from the
// server's queue, and publishes on the main queue what the monitor windows show: a status line,
// whether a stream is showing, the connected computer's address and why the last stream ended. While a
// computer is connected it keeps the display awake.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "OrvaneKit/Media/VideoDecoder.hpp"
#include "OrvaneKit/Monitor/ViewerServer.hpp"
#include "OrvaneKit/Platform/System.hpp"
#include "OrvaneKit/Platform/Transport.hpp"
#include "OrvaneKit/Platform/VideoSurface.hpp"
#include "OrvaneKit/Runtime/Observable.hpp"
#include "OrvaneKit/Settings/UserDefaults.hpp"

namespace orvane {

class ViewerModel final : public std::enable_shared_from_this<ViewerModel> {
  public:
    // What the model is built on. The runtime outlives the model.
    struct Platform {
        Runtime* runtime = nullptr;
        std::shared_ptr<Transport> transport;
        std::shared_ptr<System> system;
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<VideoSurface> surface;  // becomes the decoder's display layer
        H264DecompressorFactory decompressors;
    };

    // The user-defaults key of this computer's viewer identity.
    static constexpr std::string_view deviceIDKey = "Orvane.deviceID";

    static constexpr std::string_view startingText = "Starting\u2026";
    static constexpr std::string_view waitingText = "Waiting for a computer to connect";
    static constexpr std::string_view connectingText = "Connecting\u2026";
    static constexpr std::string_view stoppedText = "Stopped";
    static constexpr std::string_view byePrefix = "The computer ended the connection: ";
    static constexpr std::string_view awakeReason = "Showing another computer's display";

    // Builds the server (not started yet) with a hello provider that always answers `hello`, or
    // currentDeviceHello() when none is given.
    static std::shared_ptr<ViewerModel> create(Platform platform, const StreamSettings& settings,
                                               bool advertise,
                                               std::optional<ViewerHello> hello = std::nullopt);
    ~ViewerModel();
    ViewerModel(const ViewerModel&) = delete;
    ViewerModel& operator=(const ViewerModel&) = delete;

    // What a computer without a name or a known model calls itself in its hello and TXT record.
    static constexpr std::string_view unnamedComputer = "Linux computer";
    // This computer as a viewer: the stored device ID, the computer's name (unnamedComputer without one),
    // the hardware model (unnamedComputer when unknown), and the screen's pixels (points times scale,
    // truncated); the main screen when none is given, 1920 x 1080 at scale 1 without any.
    static ViewerHello currentDeviceHello(const System& system, UserDefaults& defaults,
                                          std::optional<ScreenInfo> screen = std::nullopt);
    // The ID under deviceIDKey, or a new UUID when there is none; written back on every read.
    static std::string storedDeviceID(UserDefaults& defaults);

    // Starts the server; a failure is ignored (the status then stays "Starting…").
    void start();
    // Starts a new listener when the last one failed.
    void resume();
    // Passes an event to the server for the current computer.
    void send(const InputEvent& event);

    // Written on the main queue only; observers are told before and after each change.
    Observable<std::string> statusText{std::string(startingText)};
    Observable<bool> isStreaming{false};
    // The address and port of the computer that streams now (or connects): another one that takes
    // over replaces it, and counts in takeovers.
    Observable<std::string> macName;
    Observable<std::string> lastEndReason;
    Observable<int> takeovers{0};

    const std::string& deviceName() const { return deviceName_; }
    const std::shared_ptr<VideoDecoder>& decoder() const { return decoder_; }
    const std::shared_ptr<ViewerServer>& server() const { return server_; }
    // Whether the display is being kept awake (main queue).
    bool isKeepingDisplayAwake() const { return awake_ != nullptr; }

  private:
    struct Private {};

  public:
    ViewerModel(Private, Platform platform, const StreamSettings& settings, bool advertise,
                ViewerHello hello);

  private:
    void installCallbacks();
    void apply(const ViewerServerState& state);
    // Runs the change on the main queue with the model, if it still exists then.
    template <class Change>
    void onMain(Change change);

    const Platform platform_;
    const std::shared_ptr<VideoDecoder> decoder_;
    const std::string deviceName_;
    const std::shared_ptr<ViewerServer> server_;
    std::unique_ptr<SystemActivity> awake_;  // main queue only
};

}  // namespace orvane
