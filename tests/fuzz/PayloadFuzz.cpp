// Every payload decoder takes any bytes without harm, and what it decodes survives a round trip: the
// encoding of a decoded payload decodes to a payload of the same encoding.
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Protocol/ClockPayload.hpp"
#include "OrvaneKit/Protocol/InputEvent.hpp"
#include "OrvaneKit/Protocol/StreamConfig.hpp"
#include "OrvaneKit/Protocol/VideoPacket.hpp"
#include "OrvaneKit/Protocol/ViewerHello.hpp"
#include "tests/fuzz/FuzzCheck.hpp"

using namespace orvane;
using Bytes = std::vector<std::uint8_t>;

namespace {

// decode → encode → decode → encode gives the first encoding again.
template <class Decode, class Encode>
void roundTrip(std::span<const std::uint8_t> payload, Decode decode, Encode encode) {
    auto first = decode(payload);
    if (!first) {
        return;
    }
    const std::optional<Bytes> encoded = encode(*first);
    if (!encoded) {
        return;  // a value the encoder refuses (text that is not UTF-8 cannot come from JSON, though)
    }
    auto second = decode(*encoded);
    ORVANE_FUZZ_CHECK(second.has_value());
    ORVANE_FUZZ_CHECK(encode(*second) == encoded);
}

template <class T>
std::optional<T> fromResult(Result<T, FrameError> result) {
    return result ? std::optional<T>(std::move(result).value()) : std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t which = input.byte();
    const auto payload = input.rest();
    switch (which % 5) {
        case 0:
            roundTrip(payload, ViewerHello::decode, [](const ViewerHello& hello) { return hello.encoded(); });
            if (auto hello = ViewerHello::decode(payload)) {
                (void)hello->pointWidth();
                (void)hello->pointHeight();
            }
            break;
        case 1:
            roundTrip(payload, StreamConfig::decode,
                      [](const StreamConfig& config) { return config.encoded(); });
            break;
        case 2:
            roundTrip(
                payload,
                [](std::span<const std::uint8_t> bytes) { return fromResult(VideoPacket::decode(bytes)); },
                [](const VideoPacket& packet) { return std::optional<Bytes>(packet.encoded()); });
            break;
        case 3:
            roundTrip(
                payload,
                [](std::span<const std::uint8_t> bytes) { return fromResult(InputEvent::decode(bytes)); },
                [](const InputEvent& event) { return std::optional<Bytes>(event.encoded()); });
            break;
        case 4:
            roundTrip(payload, ClockPayload::decode,
                      [](std::uint64_t value) { return std::optional<Bytes>(ClockPayload::encode(value)); });
            break;
    }
    return 0;
}
