// The consumer end of one PipeWire video node (a compositor's screen-cast stream): it asks for 32-bit
// BGRx pictures of one size, which for a Mutter virtual stream is what makes Mutter create a monitor of
// that size, and hands each picture that changed to a sink. Runs on a PipeWire thread loop of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "OrvaneKit/Platform/Linux/Pixels/ChangedRegion.hpp"

struct spa_buffer;

namespace orvane::pipewire {

class PipeWireStream {
  public:
    // One picture: BGRX rows of `stride` bytes, and what changed since the picture before (the whole
    // picture where the compositor does not say). Called on the PipeWire thread.
    using Sink = std::function<void(const std::uint8_t* bgrx, int stride, int width, int height,
                                    const pixels::ChangedRegion& changed)>;

    // Connects to the node on the PipeWire daemon of $XDG_RUNTIME_DIR (or $PIPEWIRE_RUNTIME_DIR);
    // none, with the reason, when that fails. A size of 0 takes the size the node offers.
    static std::unique_ptr<PipeWireStream> connect(std::uint32_t node, int width, int height,
                                                   double refreshRate, std::string& whyNot);
    ~PipeWireStream();

    // Replaces the sink; once it returns, the old one is not called any more. A picture that came while
    // there was none is handed to the new one at once, from the caller's thread.
    void setSink(Sink sink);
    // Told once, on the PipeWire thread, when the stream fails or the compositor disconnects it
    // (`failed`: an error, with PipeWire's text; else the node went away). Set before pictures flow.
    using EndHandler = std::function<void(bool failed, const std::string& why)>;
    void setEndHandler(EndHandler handler);
    // Whether a format was agreed on, and its size.
    bool negotiated(int& width, int& height) const;
    bool broken() const;
    // Adds to `changed` what of a buffer's picture changed since the one before, by the damage
    // (SPA_META_VideoDamage) the compositor attached: for a buffer without damage, the whole picture
    // (Mutter 43 attaches none). Answers whether the picture changed.
    static bool addDamage(const spa_buffer& buffer, pixels::ChangedRegion& changed);

    struct Loop;  // the PipeWire objects and what the callbacks share

  private:
    PipeWireStream() = default;

    std::unique_ptr<Loop> loop_;
};

}  // namespace orvane::pipewire
