// The stored records load from any text: the stream settings and the per-viewer display options. What
// loads is written back and loads again as the same record.
#include <string_view>

#include "OrvaneKit/Displays/DisplayOptions.hpp"
#include "OrvaneKit/Settings/StreamSettings.hpp"
#include "tests/fuzz/FuzzCheck.hpp"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const bool settings = input.byte() % 2 == 0;
    const auto text = input.rest();
    if (settings) {
        const auto loaded = StreamSettings::decode(text);
        if (loaded) {
            if (const auto written = loaded->encode()) {
                const auto again = StreamSettings::decode(*written);
                ORVANE_FUZZ_CHECK(again.has_value());
                ORVANE_FUZZ_CHECK(again->encode() == written);
            }
        }
        return 0;
    }
    const auto map = ViewerDisplayOptions::decodeMap(text);
    if (map) {
        if (const auto written = ViewerDisplayOptions::encodeMap(*map)) {
            const auto again = ViewerDisplayOptions::decodeMap(std::string_view(*written));
            ORVANE_FUZZ_CHECK(again.has_value());
            ORVANE_FUZZ_CHECK(ViewerDisplayOptions::encodeMap(*again) == written);
        }
    }
    return 0;
}
