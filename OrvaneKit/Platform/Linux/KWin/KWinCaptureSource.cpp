/*
 * Turns displays into capture streams fed by KWin's screen casts. makeStream() first asks the
 * session whether the display is one of our virtual outputs, whose cast already runs, and
 * otherwise looks up the name of KWin's own output so that the stream can open a cast for it on
 * start. Either way start() connects the cast's PipeWire stream to a PictureFeed, which serves the
 * delegate, and routes the cast's end to that feed. stop() undoes both, and the destructor calls
 * it.
 */
#include "OrvaneKit/Platform/Linux/KWin/KWinCaptureSource.hpp"

#include <atomic>

#include "OrvaneKit/Platform/Linux/PipeWire/PictureFeed.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::kwin {

namespace {

// One stream over one cast, whose ownership depends on the constructor. For a virtual output the
// stream holds the cast weakly, so capturing does not keep that output alive. For KWin's own
// output, recording_ owns the cast that start() opens, and cast_ points at the same object so that
// the rest of the code treats both alike.
class KWinCaptureStream final : public CaptureStream {
  public:
    // A stream of our virtual output's cast.
    KWinCaptureStream(std::weak_ptr<KWinScreencast> cast, DisplayID display,
                      const CaptureStreamConfiguration& configuration,
                      std::weak_ptr<CaptureStreamDelegate> delegate, std::shared_ptr<Queue> sampleQueue)
        : cast_(std::move(cast)),
          display_(display),
          configuration_(configuration),
          feed_(configuration, std::move(delegate), std::move(sampleQueue)) {}
    // A stream of KWin's own output `outputName`, cast when it starts.
    KWinCaptureStream(std::shared_ptr<KWinScreencastSession> session, std::string outputName,
                      DisplayID display, const CaptureStreamConfiguration& configuration,
                      std::weak_ptr<CaptureStreamDelegate> delegate, std::shared_ptr<Queue> sampleQueue)
        : KWinCaptureStream({}, display, configuration, std::move(delegate), std::move(sampleQueue)) {
        // A set session_ is what tells start() to open a cast itself; the other constructor leaves
        // it null.
        session_ = std::move(session);
        outputName_ = std::move(outputName);
    }

    // The end handler holds a bare pointer to this stream, so it must be taken off the cast before
    // the members go.
    ~KWinCaptureStream() override { stop(); }

    Result<void, CaptureSourceError> start() override {
        // The flag is set before anything can fail, so a failed start uses the stream up as well:
        // another try needs a new stream from makeStream().
        if (started_.exchange(true)) {
            return failure(
                CaptureSourceError{CaptureSourceError::Code::startFailed, "a stream starts only once"});
        }
        if (session_) {
            std::string why;
            bool refused = false;
            // The refused flag separates KWin's denial, reported as notAllowed, from other
            // failures, reported as startFailed.
            recording_ = KWinScreencast::streamOutput(session_->socket(), outputName_, why, &refused);
            if (!recording_) {
                return failure(CaptureSourceError{
                    refused ? CaptureSourceError::Code::notAllowed : CaptureSourceError::Code::startFailed,
                    "cannot cast output " + outputName_ + ": " + why});
            }
            cast_ = recording_;
        }
        // A virtual output may have been removed between makeStream() and start(); the lock then
        // yields null. While it succeeds, it keeps the cast alive through the rest of this method.
        auto cast = cast_.lock();
        if (!cast) {
            return failure(
                CaptureSourceError{CaptureSourceError::Code::displayGone, "the virtual output is gone"});
        }
        kitLog(LogLevel::info,
               "capture of display %u through KWin's screen cast (node %u) into %dx%d pictures", display_,
               cast->node(), configuration_.width, configuration_.height);
        feed_.attach(cast->pipeWire());
        cast->setEndHandler([this](const CaptureSourceError& error) { feed_.reportStop(this, error); });
        return {};
    }

    void stop() override {
        // Without a start there is nothing to undo. started_ stays true, so a stopped stream
        // cannot be started again, and the destructor repeats these steps after an explicit
        // stop().
        if (auto cast = cast_.lock(); cast && started_) {
            // The handler goes first, so that an end of the cast during the detaching is not
            // routed to the feed.
            cast->setEndHandler(nullptr);
            feed_.detach(cast->pipeWire());
        }
    }

  private:
    std::weak_ptr<KWinScreencast> cast_;
    std::shared_ptr<KWinScreencastSession> session_;  // with outputName_: KWin's output to cast
    std::string outputName_;
    std::shared_ptr<KWinScreencast> recording_;
    DisplayID display_;
    CaptureStreamConfiguration configuration_;
    pipewire::PictureFeed feed_;
    std::atomic<bool> started_{false};
};

}  // namespace

Result<std::vector<CaptureDisplay>, CaptureSourceError> KWinCaptureSource::displays() {
    const DisplaySnapshot snapshot = services_->snapshot();
    std::vector<CaptureDisplay> displays;
    for (const DisplayID id : snapshot.onlineDisplays()) {
        displays.push_back({id, snapshot.bounds(id)});
    }
    return displays;
}

Result<std::shared_ptr<CaptureStream>, CaptureSourceError> KWinCaptureSource::makeStream(
    const CaptureDisplay& display, const CaptureStreamConfiguration& configuration,
    std::weak_ptr<CaptureStreamDelegate> delegate, std::shared_ptr<Queue> sampleQueue) {
    // NV12 keeps one colour pair for each 2x2 block of pixels, so a 2x2 picture holds exactly one
    // and anything narrower or lower has no whole block.
    if (configuration.width < 2 || configuration.height < 2 || configuration.pixelFormat != pixelFormat420v) {
        return failure(CaptureSourceError{CaptureSourceError::Code::unsupportedConfiguration,
                                          "pictures must be NV12 of at least 2x2"});
    }
    if (auto cast = session_->virtualOutput(display.displayID)) {
        return std::shared_ptr<CaptureStream>(std::make_shared<KWinCaptureStream>(
            cast, display.displayID, configuration, std::move(delegate), std::move(sampleQueue)));
    }
    // The outputs are read afresh because the CaptureDisplay may come from an earlier displays()
    // call. A display without a connector name cannot be cast, and empty bounds count as not
    // shown.
    const DisplaySnapshot snapshot = services_->snapshot();
    const std::string output = snapshot.connectorName(display.displayID);
    if (output.empty() || snapshot.bounds(display.displayID) == Rect{}) {
        return failure(CaptureSourceError{CaptureSourceError::Code::displayGone,
                                          "display " + std::to_string(display.displayID) + " is not shown"});
    }
    return std::shared_ptr<CaptureStream>(std::make_shared<KWinCaptureStream>(
        session_, output, display.displayID, configuration, std::move(delegate), std::move(sampleQueue)));
}

}  // namespace orvane::kwin
