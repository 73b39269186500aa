/*
 * Pins the frame format, a four-byte big-endian length and a type byte followed by the payload,
 * along with the type numbers, error texts and protocol constants that go with it. The length
 * counts the type byte and the payload but not its own four bytes.
 */
#include <gtest/gtest.h>

#include "OrvaneKit/Protocol/FrameCodec.hpp"
#include "OrvaneKit/Protocol/FrameError.hpp"
#include "OrvaneKit/Protocol/OrvaneConstants.hpp"
#include "tests/unit/Protocol/ProtocolTestBytes.hpp"

using namespace orvane;

TEST(FrameCodecTest, WritesBigEndianLengthThenTypeThenPayload) {
    const std::vector<std::uint8_t> clock = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<std::uint8_t> ping = FrameCodec::encode(MessageType::ping, clock);
    // Eight payload bytes and the type byte give the length 9.
    EXPECT_EQ(ping, (std::vector<std::uint8_t>{0, 0, 0, 9, 5, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(FrameCodec::encode(Frame{MessageType::ping, clock}), ping);

    // A frame without payload still has length 1, for its type.
    EXPECT_EQ(FrameCodec::encode(MessageType::bye, {}), (std::vector<std::uint8_t>{0, 0, 0, 1, 7}));

    // Adding the type byte makes the length 0x010203, whose bytes all differ, so a wrong byte
    // order would show. The second 3 in the expected header is the video type.
    const auto payload = test::filled(0x010203 - 1, 0);
    const auto video = FrameCodec::encode(MessageType::video, payload);
    ASSERT_EQ(video.size(), payload.size() + 5);
    EXPECT_EQ(std::vector<std::uint8_t>(video.begin(), video.begin() + 5),
              (std::vector<std::uint8_t>{0, 1, 2, 3, 3}));
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), video.begin() + 5));
}

TEST(FrameCodecTest, MessageTypesAreTheBytesOneToSeven) {
    EXPECT_EQ(messageTypeFromRaw(0), std::nullopt);
    for (int raw = 1; raw <= 7; ++raw) {
        const auto type = messageTypeFromRaw(static_cast<std::uint8_t>(raw));
        ASSERT_TRUE(type.has_value()) << raw;
        EXPECT_EQ(rawValue(*type), raw);
    }
    EXPECT_EQ(messageTypeFromRaw(8), std::nullopt);
    EXPECT_EQ(messageTypeFromRaw(255), std::nullopt);
    EXPECT_EQ(describe(MessageType::pong), "pong");
}

TEST(FrameCodecTest, ErrorsDescribeThemselvesWithTheirValue) {
    EXPECT_EQ(describe(FrameError::unknownType(8)), "unknownType(8)");
    // One byte more than the 64 MiB limit in maxFrameBytes.
    EXPECT_EQ(describe(FrameError::oversize(67'108'865)), "oversize(67108865)");
    EXPECT_EQ(describe(FrameError::malformed()), "malformed");
}

TEST(FrameCodecTest, ProtocolConstants) {
    EXPECT_EQ(OrvaneConstants::bonjourType, "_orvane._tcp");
    EXPECT_EQ(OrvaneConstants::protocolVersion, 1);
    EXPECT_EQ(OrvaneConstants::maxFrameBytes, 0x4000000);
}
