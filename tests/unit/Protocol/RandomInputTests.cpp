// Random and damaged bytes through the frame reader and every payload decoder: nothing may read out of
// bounds (the sanitizer build checks), and whatever decodes must encode back to the bytes it came from.
#include <gtest/gtest.h>

#include <random>

#include "OrvaneKit/Protocol/ClockPayload.hpp"
#include "OrvaneKit/Protocol/FrameCodec.hpp"
#include "OrvaneKit/Protocol/FrameReader.hpp"
#include "OrvaneKit/Protocol/InputEvent.hpp"
#include "OrvaneKit/Protocol/StreamConfig.hpp"
#include "OrvaneKit/Protocol/VideoPacket.hpp"
#include "OrvaneKit/Protocol/ViewerHello.hpp"
#include "tests/unit/Protocol/ProtocolTestBytes.hpp"

using namespace orvane;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Both ends of the range are included, so empty payloads occur too.
Bytes randomBytes(std::mt19937_64& random, std::size_t maxCount) {
    Bytes bytes(std::uniform_int_distribution<std::size_t>(0, maxCount)(random));
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// Payloads that are nearly valid, so the decoders get past their first checks.
Bytes damaged(std::mt19937_64& random, Bytes bytes) {
    const int edits = std::uniform_int_distribution(1, 4)(random);
    // Erasing or truncating can empty the bytes, and the position below is taken modulo their
    // size, so the loop has to stop then.
    for (int i = 0; i < edits && !bytes.empty(); ++i) {
        const std::size_t at = random() % bytes.size();
        switch (random() % 3) {
            case 0:
                bytes[at] = static_cast<std::uint8_t>(random());
                break;
            case 1:
                bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            default:
                // Cuts off everything from the chosen position, which may be 0.
                bytes.resize(at);
                break;
        }
    }
    return bytes;
}

// Offers one payload to all five decoders, whatever it was made for. Text payloads are compared as
// decoded values, since different JSON texts can mean the same; binary ones are compared byte for
// byte.
void decodeEveryWay(const Bytes& payload) {
    if (const auto hello = ViewerHello::decode(payload)) {
        EXPECT_EQ(ViewerHello::decode(hello->encoded().value()), hello);
        (void)hello->pointWidth();
        (void)hello->pointHeight();
    }
    if (const auto config = StreamConfig::decode(payload)) {
        EXPECT_EQ(StreamConfig::decode(config->encoded().value()), config);
    }
    if (const auto packet = VideoPacket::decode(payload); packet.ok()) {
        Bytes expected = payload;
        // Decoding keeps only bit 0 of the keyframe byte, so the other bits are cleared before
        // comparing. Index 8 exists because a decoded packet has at least 10 bytes.
        expected[8] &= 1;
        EXPECT_EQ(packet.value().encoded(), expected);
    }
    if (const auto event = InputEvent::decode(payload); event.ok()) {
        // Bytes after the first 29 are ignored by the decoder and so cannot come back.
        EXPECT_EQ(event.value().encoded(), Bytes(payload.begin(), payload.begin() + InputEvent::encodedSize));
    }
    if (const auto clock = ClockPayload::decode(payload)) {
        EXPECT_EQ(ClockPayload::encode(*clock), Bytes(payload.begin(), payload.begin() + 8));
    }
}

}  // namespace

TEST(RandomInputTest, DecodersTakeAnyBytes) {
    // The fixed seed repeats the same inputs in each run, so a failure can be reproduced.
    std::mt19937_64 random(20240611);
    const Bytes validPayloads[] = {
        *ViewerHello{1, "id", "Tablet", "iPad", 2732, 2048, 2, true, true, {"h264"}}.encoded(),
        *StreamConfig{"h264", 1920, 1080, {0x67, 0x42}, {0x68}}.encoded(),
        VideoPacket{7, true, {0, 0, 0, 1, 0x65}}.encoded(),
        InputEvent{InputKind::stylusDown, 0.5f, 0.5f, 1}.encoded(),
        ClockPayload::encode(42),
    };
    for (int round = 0; round < 4000; ++round) {
        decodeEveryWay(randomBytes(random, 64));
        // The five valid payloads take turns, which gives each of them 800 damaged variants.
        decodeEveryWay(damaged(random, validPayloads[round % std::size(validPayloads)]));
    }
}

TEST(RandomInputTest, ReaderTakesAnyStreamInAnyPieces) {
    std::mt19937_64 random(7);
    for (int round = 0; round < 1000; ++round) {
        // Mostly well-formed frames with random damage, in random pieces; a small limit lets random
        // lengths be accepted too.
        Bytes stream;
        // An undamaged frame has at most 40 payload bytes and so a length of at most 41. The limit
        // of 64 used in even rounds therefore refuses only lengths that damage has changed.
        for (int i = 0; i < 4; ++i) {
            const auto frame =
                FrameCodec::encode(static_cast<MessageType>(1 + random() % 7), randomBytes(random, 40));
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
        stream = damaged(random, stream);

        FrameReader reader(round % 2 == 0 ? 64 : OrvaneConstants::maxFrameBytes);
        Bytes consumed;
        std::size_t position = 0;
        bool failed = false;
        while (position < stream.size() && !failed) {
            // Pieces have 0 to 23 bytes, so empty appends and split headers both occur.
            const std::size_t count = std::min<std::size_t>(random() % 24, stream.size() - position);
            reader.append(std::span(stream).subspan(position, count));
            position += count;
            for (;;) {
                auto next = reader.next();
                if (!next.ok()) {
                    failed = true;
                    // A failed reader must give the same error again; the round then ends, even
                    // with part of the stream not yet appended.
                    EXPECT_EQ(reader.next().error(), next.error());
                    break;
                }
                if (!next.value()) {
                    break;
                }
                decodeEveryWay(next.value()->payload);
                // A frame has a single encoding, so encoding it again restores the exact bytes the
                // reader consumed.
                const auto bytes = FrameCodec::encode(*next.value());
                consumed.insert(consumed.end(), bytes.begin(), bytes.end());
            }
        }
        // This has to hold before the comparison below, which would otherwise read past the end of
        // the stream.
        ASSERT_LE(consumed.size(), position);
        EXPECT_TRUE(std::equal(consumed.begin(), consumed.end(), stream.begin()));
        // What was appended but not returned in frames must still be buffered, after an error as
        // well.
        EXPECT_EQ(reader.bufferedByteCount(), static_cast<std::int64_t>(position - consumed.size()));
    }
}

TEST(RandomInputTest, DeeplyNestedJsonDoesNotExhaustTheStack) {
    const std::size_t depth = 200'000;
    // The brackets are balanced, so the parser meets the full depth; one that recursed per level
    // could run out of stack.
    Bytes nested(depth, '[');
    nested.insert(nested.end(), depth, ']');
    EXPECT_EQ(ViewerHello::decode(nested), std::nullopt);

    // With an object outermost, the text cannot be turned away merely for starting with an array.
    Bytes inObject = test::bytesOf("{\"codecs\":");
    inObject.insert(inObject.end(), depth, '[');
    inObject.insert(inObject.end(), depth, ']');
    inObject.push_back('}');
    EXPECT_EQ(StreamConfig::decode(inObject), std::nullopt);
}
