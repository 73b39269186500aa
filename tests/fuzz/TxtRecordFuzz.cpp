// A viewer's TXT record read from any strings a network may carry (NUL-separated "key=value" pieces).
// What reads back is written again from a hello with those values and reads back as the same thing.
#include <string_view>

#include "OrvaneKit/Link/ViewerServiceRecord.hpp"
#include "tests/fuzz/FuzzCheck.hpp"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TxtRecord record;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('\0', at), text.size());
        record.addReceived(text.substr(at, end - at));
        at = end + 1;
    }
    const AdvertisedViewer read = readViewerServiceRecord(record);

    ViewerHello hello;
    hello.model = read.model.value_or("");
    hello.deviceID = read.id.value_or("");
    hello.pencil = read.pencil;
    hello.pixelWidth = read.pixelWidth;
    hello.pixelHeight = read.pixelHeight;
    hello.scale = read.scale;
    AdvertisedViewer again = readViewerServiceRecord(viewerServiceRecord(hello));
    // An empty model is written as an empty value, which reads back as a model of "".
    if (!read.model) {
        again.model.reset();
    }
    ORVANE_FUZZ_CHECK(again == read);
    return 0;
}
