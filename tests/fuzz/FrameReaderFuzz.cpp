// The frame reader fed one byte stream in pieces of the fuzzer's choosing must cut exactly the frames,
// and stop at exactly the failure, that it cuts from the same stream given whole.
#include <algorithm>
#include <optional>
#include <vector>

#include "OrvaneKit/Protocol/FrameReader.hpp"
#include "tests/fuzz/FuzzCheck.hpp"

using namespace orvane;

namespace {

struct Outcome {
    std::vector<Frame> frames;
    std::optional<FrameError> failure;
};

// Takes every frame the buffered bytes hold; answers false once the reader failed.
bool drain(FrameReader& reader, Outcome& outcome) {
    for (;;) {
        const std::int64_t before = reader.bufferedByteCount();
        auto next = reader.next();
        if (!next) {
            outcome.failure = next.error();
            ORVANE_FUZZ_CHECK(reader.bufferedByteCount() == before);  // a failure consumes nothing
            auto again = reader.next();
            ORVANE_FUZZ_CHECK(!again && again.error() == next.error());
            return false;
        }
        if (!next.value()) {
            return true;
        }
        const Frame& frame = *next.value();
        ORVANE_FUZZ_CHECK(reader.bufferedByteCount() ==
                          before - static_cast<std::int64_t>(frame.payload.size()) - 5);
        ORVANE_FUZZ_CHECK(reader.offset() >= 0 &&
                          reader.offset() <= static_cast<std::int64_t>(reader.buffer().size()));
        outcome.frames.push_back(frame);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    // A small limit as well as the kit's, so that oversize frames are within the fuzzer's reach.
    const std::int64_t limit = input.byte() % 2 == 0 ? OrvaneConstants::maxFrameBytes : 300;
    std::vector<std::size_t> splits;
    for (std::uint8_t count = input.byte() % 16; count > 0; --count) {
        splits.push_back(input.byte());
    }
    // Empty pieces are fed too, but something must move the stream on.
    if (std::all_of(splits.begin(), splits.end(), [](std::size_t piece) { return piece == 0; })) {
        splits.push_back(1);
    }
    const auto stream = input.rest();

    Outcome whole;
    FrameReader one(limit);
    one.append(stream);
    drain(one, whole);

    Outcome pieces;
    FrameReader many(limit);
    std::size_t at = 0;
    for (std::size_t i = 0; at < stream.size(); ++i) {
        const std::size_t piece = std::min<std::size_t>(splits[i % splits.size()], stream.size() - at);
        many.append(stream.subspan(at, piece));
        at += piece;
        if (!drain(many, pieces)) {
            break;
        }
    }
    ORVANE_FUZZ_CHECK(pieces.frames == whole.frames);
    ORVANE_FUZZ_CHECK(pieces.failure == whole.failure);
    return 0;
}
