/*
 * Pins the byte layout of the video, clock and input payloads by comparing encoded values with
 * literal bytes and decoding them again. Multi-byte numbers are big-endian throughout. Video and
 * input decoding report bad input as a malformed error, while clock decoding returns nullopt.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "OrvaneKit/Protocol/ClockPayload.hpp"
#include "OrvaneKit/Protocol/InputEvent.hpp"
#include "OrvaneKit/Protocol/VideoPacket.hpp"

using namespace orvane;

using Bytes = std::vector<std::uint8_t>;

TEST(VideoPacketTest, LayoutIsPtsKeyframeByteThenData) {
    const VideoPacket packet{1, true, {0xab, 0xcd}};
    const Bytes expected = {0, 0, 0, 0, 0, 0, 0, 1, 1, 0xab, 0xcd};
    EXPECT_EQ(packet.encoded(), expected);
    EXPECT_EQ(VideoPacket::decode(expected).value(), packet);

    const VideoPacket delta{0x0102030405060708, false, {0x00, 0x00, 0x00, 0x01, 0x41}};
    EXPECT_EQ(delta.encoded(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 1, 0x41}));
    EXPECT_EQ(VideoPacket::decode(delta.encoded()).value(), delta);
}

TEST(VideoPacketTest, NeedsOneDataByteAndReadsOnlyBitZeroOfTheKeyframeByte) {
    // Eight timestamp bytes and the keyframe byte make 9, which is refused for want of data; a
    // tenth byte is enough.
    EXPECT_EQ(VideoPacket::decode(Bytes(9, 0)).error(), FrameError::malformed());
    EXPECT_EQ(VideoPacket::decode(Bytes{}).error(), FrameError::malformed());
    EXPECT_EQ(VideoPacket::decode(Bytes(10, 0)).value().data, Bytes{0});

    // 0x03 has bit 0 set and 0x02 has not, so the higher bits have no influence.
    EXPECT_TRUE(VideoPacket::decode(Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xee}).value().keyframe);
    EXPECT_FALSE(VideoPacket::decode(Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0xee}).value().keyframe);
}

TEST(ClockPayloadTest, IsEightBigEndianBytes) {
    EXPECT_EQ(ClockPayload::encode(0x0102030405060708), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(ClockPayload::decode(Bytes{0xff, 0, 0, 0, 0, 0, 0, 1}), 0xff00000000000001u);
    EXPECT_EQ(ClockPayload::decode(Bytes{1, 2, 3, 4, 5, 6, 7}), std::nullopt);
    // Seven bytes are too few, but a ninth is ignored.
    EXPECT_EQ(ClockPayload::decode(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}), 0x0102030405060708u);
}

TEST(InputEventTest, LayoutIsKindThenSevenBigEndianFloats) {
    const InputEvent down{InputKind::pointerDown, 0.5f, 0.25f};
    Bytes expected = {0x02, 0x3f, 0x00, 0x00, 0x00, 0x3e, 0x80, 0x00, 0x00};
    // 0.5f is 3f000000 and 0.25f is 3e800000; the five fields left at zero fill up the 1 + 7 * 4 =
    // 29 bytes.
    expected.resize(29, 0);
    EXPECT_EQ(down.encoded(), expected);
    EXPECT_EQ(InputEvent::decode(expected).value(), down);

    // Every field in its own place, any bit pattern carried as is.
    const InputEvent stylus{InputKind::stylusMove, 1.0f,     -0.0f, 0.75f, -1.0f,
                            std::nanf(""),         INFINITY, 1e-40f};
    const Bytes encoded = stylus.encoded();
    ASSERT_EQ(encoded.size(), InputEvent::encodedSize);
    EXPECT_EQ(encoded, (Bytes{0x08, 0x3f, 0x80, 0, 0, 0x80, 0,    0, 0, 0x3f, 0x40, 0,    0,   0xbf, 0x80, 0,
                              0,    0x7f, 0xc0, 0, 0, 0x7f, 0x80, 0, 0, 0x00, 0x01, 0x16, 0xc2}));
    const InputEvent decoded = InputEvent::decode(encoded).value();
    // The event holds a NaN, which an ordinary float comparison would call unequal to itself, so
    // event equality has to accept matching NaNs.
    EXPECT_EQ(decoded, stylus);
    // Ordinary comparison also takes -0.0 for 0.0, so only the bits show that the sign survived.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(decoded.y), 0x80000000u);
}

TEST(InputEventTest, DecodesTheFirst29BytesOfKinds1To10Only) {
    Bytes payload(29, 0);
    // The counter is an int because a one-byte counter would wrap after 255 and the loop would not
    // end.
    for (int raw = 0; raw <= 255; ++raw) {
        payload[0] = static_cast<std::uint8_t>(raw);
        const auto event = InputEvent::decode(payload);
        if (raw >= 1 && raw <= 10) {
            ASSERT_TRUE(event.ok()) << raw;
            EXPECT_EQ(rawValue(event.value().kind), raw);
        } else {
            ASSERT_FALSE(event.ok()) << raw;
            EXPECT_EQ(event.error(), FrameError::malformed());
        }
    }
    // Kind 1 is valid, so only the missing 29th byte can cause this error.
    EXPECT_EQ(InputEvent::decode(Bytes(28, 1)).error(), FrameError::malformed());

    Bytes longer = InputEvent{InputKind::scroll, 0.5f, 0.5f, 0, 0, 0, 3.0f, -4.0f}.encoded();
    longer.push_back(0xff);
    EXPECT_EQ(InputEvent::decode(longer).value(),
              (InputEvent{InputKind::scroll, 0.5f, 0.5f, 0, 0, 0, 3.0f, -4.0f}));
}
