// Display services on KDE Plasma: KWin's output devices are the displays, numbered by the output's name as
// on sway (outputDisplayID()), in KWin's output order with the primary output as the main display (unless
// it is one of ours); configurations are output management transactions. KWin 5.27's management has no
// mirroring: nothing is ever in a mirror set. Identity comes from our record for our outputs and is 0 for
// the others.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Platform/Linux/KWin/KWinOutputDevices.hpp"
#include "OrvaneKit/Platform/Linux/Wlroots/OutputRecord.hpp"
#include "OrvaneKit/Platform/Linux/Wlroots/SwayDisplayServices.hpp"

namespace orvane::kwin {

// One output management transaction. Beyond modes, KWin places and scales outputs in the same transaction.
class KWinConfiguration final : public DisplayConfiguration {
  public:
    explicit KWinConfiguration(std::shared_ptr<KWinOutputDevices> devices);

    ConfigurationResult configureMirror(DisplayID display, DisplayID mirrorOf) override;
    ConfigurationResult configureMode(DisplayID display, const DisplayModeInfo& mode) override;
    // Puts the display's top-left corner at `origin` of the layout (whole units).
    ConfigurationResult configurePosition(DisplayID display, Point origin);
    // Gives the display this scale; one that is not positive is refused at once (KWin would ignore it).
    ConfigurationResult configureScale(DisplayID display, double scale);
    // Turns the display on or off (KWin refuses to turn off its last output).
    ConfigurationResult configureEnabled(DisplayID display, bool enabled);

  protected:
    ConfigurationResult apply(ConfigureOption option) override;

  private:
    // The change of that display's output, made on first use; null for a display KWin does not list.
    OutputChange* change(DisplayID display);
    // Sets a part of that display's change: success, or unknownDisplay.
    ConfigurationResult edit(DisplayID display, const std::function<void(OutputChange&)>& set);

    std::shared_ptr<KWinOutputDevices> devices_;
    std::vector<KWinOutput> outputs_;  // as they were when the transaction began
    std::vector<OutputChange> changes_;
};

class KWinDisplayServices final : public DisplayServices {
  public:
    // `recordFolder` empty: OutputRecord::defaultFolder().
    KWinDisplayServices(std::shared_ptr<KWinOutputDevices> devices, std::string recordFolder = {});
    // With the record that the virtual displays of the same KWin keep.
    KWinDisplayServices(std::shared_ptr<KWinOutputDevices> devices, wlroots::OutputRecord record);
    ~KWinDisplayServices() override;

    std::string backendName() const override;
    // One reading of the outputs and of our record.
    DisplaySnapshot snapshot() const override;
    std::unique_ptr<DisplayConfiguration> beginConfiguration() override;
    // The same, with KWin's own steps.
    std::unique_ptr<KWinConfiguration> beginKWinConfiguration();
    std::uint64_t addReconfigurationCallback(ReconfigurationCallback callback) override;
    void removeReconfigurationCallback(std::uint64_t token) override;
    // Whether KWin grants this program its screen-cast protocol.
    bool screenCaptureAllowed() const override;

    // Our record of KWin's outputs (keyed by its socket's path) and the output devices, for the virtual
    // displays and the input of the same session.
    const wlroots::OutputRecord& record() const { return record_; }
    const std::shared_ptr<KWinOutputDevices>& devices() const { return devices_; }

  private:
    std::shared_ptr<KWinOutputDevices> devices_;
    wlroots::OutputRecord record_;
    wlroots::OutputCallbacks callbacks_;
    std::vector<KWinOutput> last_;  // touched on the devices' thread once watching
};

// The display services of the KWin at `socket` (empty: $WAYLAND_DISPLAY) with our record of its outputs;
// null, with the reason, when KWin does not answer or gives this program no output devices.
std::shared_ptr<KWinDisplayServices> openDisplayServices(const std::string& socket,
                                                         const wlroots::OutputRecord& record,
                                                         std::string& whyNot);

}  // namespace orvane::kwin
