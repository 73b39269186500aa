/*
 * Turns a request for a display into a KWin screen cast and ties their lifetimes together.
 * Creating the handle only reserves an output name; the first applySettings that succeeds records
 * the identity, starts the cast, waits for its picture size and then enters it in the session.
 * Later calls can only confirm the same pixel size. A failed start takes the record entry back, so
 * another attempt can follow under the same name.
 */
#include "OrvaneKit/Platform/Linux/KWin/KWinVirtualDisplayBackend.hpp"

#include <unistd.h>

#include <algorithm>

#include "OrvaneKit/Platform/Linux/Wlroots/SwayOutputs.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::kwin {

namespace {

class KWinVirtualDisplay final : public VirtualDisplayHandle {
  public:
    // name_ asks the member session_, since the parameter has been moved from; session_ must
    // therefore stay declared before name_.
    KWinVirtualDisplay(std::shared_ptr<KWinScreencastSession> session, VirtualDisplayDescriptor descriptor)
        : session_(std::move(session)),
          descriptor_(std::move(descriptor)),
          name_(session_->newOutputName()) {}

    ~KWinVirtualDisplay() override {
        if (!cast_) {
            return;
        }
        session_->remove(displayID());
        // Cleared before the cast goes, so that closing it here does not post the termination
        // handler.
        cast_->setOwnerEndHandler(nullptr);
        cast_.reset();
        forget();
    }

    DisplayID displayID() const override { return wlroots::outputDisplayID(name_); }

    bool applySettings(const VirtualDisplaySettings& settings) override {
        if (settings.modes.empty()) {
            return false;
        }
        const auto& mode = settings.modes.front();
        // A scale of 0 counts as 1. A mode of 1280x800 at scale 2 calls for pictures of 2560x1600
        // pixels, while KWin is given the 1280x800 points and the scale separately.
        const std::uint32_t scale = std::max<std::uint32_t>(settings.scale, 1);
        const int width = static_cast<int>(mode.width * scale),
                  height = static_cast<int>(mode.height * scale);
        if (cast_) {
            // The output's size is its cast's, fixed when KWin made it.
            int w = 0, h = 0;
            if (cast_->pixelSize(w, h) && w == width && h == height) {
                return true;
            }
            kitLog(LogLevel::error, "kwin: output %s runs %dx%d and cannot change to %dx%d", name_.c_str(), w,
                   h, width, height);
            return false;
        }
        // The identity is on record before the output appears, for whoever lists it first.
        const int self = ::getpid();
        session_->record().update([&](std::vector<wlroots::OwnedOutput>& entries) {
            // Drops an entry of the same name first, so the record holds one per output.
            std::erase_if(entries, [&](const wlroots::OwnedOutput& e) { return e.name == name_; });
            entries.push_back({name_, self, descriptor_.vendorID, descriptor_.productID,
                               descriptor_.serialNum, descriptor_.name});
            return true;
        });
        std::string why;
        std::shared_ptr<KWinScreencast> cast = KWinScreencast::streamVirtualOutput(
            session_->socket(),
            {name_, static_cast<int>(mode.width), static_cast<int>(mode.height), static_cast<double>(scale)},
            why);
        int w = 0, h = 0;
        if (cast && !cast->pixelSize(w, h)) {
            why = "its PipeWire stream agreed on no size";
            cast.reset();
        }
        if (!cast) {
            kitLog(LogLevel::error, "kwin: no virtual output of %ux%u points at scale %u: %s", mode.width,
                   mode.height, scale, why.c_str());
            forget();
            return false;
        }
        // A different size is only logged: the display stays up with what KWin gave, and later
        // calls are compared with that actual size.
        if (w != width || h != height) {
            kitLog(LogLevel::error, "kwin: virtual output %s gives %dx%d pictures, not %dx%d", name_.c_str(),
                   w, h, width, height);
        }
        cast_ = std::move(cast);
        session_->add(displayID(), cast_);
        // KWin that ends the cast by itself ends the display.
        cast_->setOwnerEndHandler([descriptor = descriptor_](const CaptureSourceError&) {
            // Runs on the cast's or PipeWire's thread, so it works on its own copy of the
            // descriptor instead of this object and posts the handler to the owner's queue rather
            // than calling it here.
            if (descriptor.terminationHandler && descriptor.queue) {
                descriptor.queue->post(descriptor.terminationHandler);
            }
        });
        kitLog(LogLevel::info,
               "kwin: virtual output %s of %dx%d pixels (%ux%u points at scale %u) for \"%s\"", name_.c_str(),
               w, h, mode.width, mode.height, scale, descriptor_.name.c_str());
        return true;
    }

  private:
    void forget() {
        session_->record().update([&](std::vector<wlroots::OwnedOutput>& entries) {
            return std::erase_if(entries, [&](const wlroots::OwnedOutput& e) { return e.name == name_; }) > 0;
        });
    }

    std::shared_ptr<KWinScreencastSession> session_;
    VirtualDisplayDescriptor descriptor_;
    std::string name_;
    // Null until applySettings succeeds; both it and the destructor take a set pointer to mean
    // that the output exists.
    std::shared_ptr<KWinScreencast> cast_;
};

}  // namespace

std::unique_ptr<VirtualDisplayHandle> KWinVirtualDisplayBackend::createDisplay(
    const VirtualDisplayDescriptor& descriptor) {
    return std::make_unique<KWinVirtualDisplay>(session_, descriptor);
}

}  // namespace orvane::kwin
