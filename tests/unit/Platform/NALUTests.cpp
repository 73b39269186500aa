/*
 * Checks the conversion of H.264 data between its start-code form (Annex B) and its
 * length-prefixed form (AVCC), and the reading of unit types and keyframes from it. Most tests
 * walk a table whose rows carry a name or size that is printed on failure. Functions that can
 * refuse their input answer with an optional, so the tables keep "refused" apart from "nothing in
 * it". The last test ties both directions together by splitting, converting and splitting again
 * over a complete set of short inputs.
 */
#include <gtest/gtest.h>

#include <string>

#include "OrvaneKit/Platform/NALU.hpp"

using namespace orvane;
using Bytes = NALU::Bytes;
using Units = std::vector<Bytes>;

TEST(NALUTest, SplitsStartCodeDataIntoUnits) {
    const struct {
        const char* name;
        Bytes data;
        // In the row where 0x88 is followed by four zeros and a 1, the start code takes the last
        // three zeros, so one zero stays with the unit: {0x65, 0x88, 0}.
        Units expected;
    } cases[] = {
        {"too short", {0, 1}, {}},
        {"no start code", {0x67, 0x42, 0, 0, 2, 0x68}, {}},
        {"start code alone", {0, 0, 0, 1}, {}},
        {"4- then 3-byte start code",
         {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE},
         {{0x67, 0x42}, {0x68, 0xCE}}},
        {"4-byte start codes take one zero byte of the unit before",
         {0, 0, 1, 0x65, 0x88, 0, 0, 0, 0, 1, 0x41},
         {{0x65, 0x88, 0}, {0x41}}},
        {"two start codes in a row make no empty unit",
         {0, 0, 0, 1, 0, 0, 0, 1, 0x65, 0, 0, 1, 0, 0, 1},
         {{0x65}}},
        {"bytes before the first start code are dropped", {0x99, 0x98, 0, 0, 1, 0x09, 0xF0}, {{0x09, 0xF0}}},
        {"start code at the very end", {0, 0, 1, 0x67, 0, 0, 1}, {{0x67}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NALU::splitAnnexB(c.data), c.expected) << c.name;
    }
}

TEST(NALUTest, WritesLengthPrefixesOfTheGivenSize) {
    const Bytes annexB = {0, 0, 0, 1, 0x65, 1, 2, 3, 4};
    const struct {
        int lengthSize;
        // The unit is five bytes long, so each accepted size must write the value 5 big-endian
        // into that many bytes. Sizes of zero or less give nullopt instead of an empty result.
        std::optional<Bytes> expected;
    } cases[] = {
        {4, Bytes{0, 0, 0, 5, 0x65, 1, 2, 3, 4}},
        {2, Bytes{0, 5, 0x65, 1, 2, 3, 4}},
        {1, Bytes{5, 0x65, 1, 2, 3, 4}},
        {6, Bytes{0, 0, 0, 0, 0, 5, 0x65, 1, 2, 3, 4}},
        {0, std::nullopt},
        {-4, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NALU::annexBToAVCC(annexB, c.lengthSize), c.expected) << c.lengthSize;
    }
    // Empty input is valid: the optional holds an empty byte string and is not nullopt.
    EXPECT_EQ(NALU::annexBToAVCC(Bytes{}, 4), Bytes{});

    // Below 4 bytes only the low bytes of the length are kept.
    Bytes longUnit = {0, 0, 1};
    // The three start code bytes stay in front, so the unit itself is 0x1234 bytes long. With a
    // 1-byte prefix only 0x34 is written, and the call still succeeds.
    longUnit.resize(3 + 0x1234, 0x41);
    const auto truncated = NALU::annexBToAVCC(longUnit, 1);
    ASSERT_TRUE(truncated.has_value());
    EXPECT_EQ(truncated->front(), 0x34);
}

TEST(NALUTest, SplitsLengthPrefixedDataOrRefusesMalformedData) {
    const struct {
        const char* name;
        Bytes data;
        int lengthSize;
        // One malformed length refuses the whole input, even when good units came before it. In
        // the 9-byte row 0xFF is shifted out and the other eight bytes read as 1, so one byte
        // follows.
        std::optional<Units> expected;
    } cases[] = {
        {"empty data", {}, 4, Units{}},
        {"zero length gives an empty unit", {0, 0, 0, 0}, 4, Units{{}}},
        {"two units", {0, 0, 0, 2, 0x67, 0x42, 0, 0, 0, 1, 0x68}, 4, Units{{0x67, 0x42}, {0x68}}},
        {"unit longer than the rest", {0, 0, 0, 5, 1, 2, 3}, 4, std::nullopt},
        {"cut-off length field", {0, 0, 0, 1, 0x65, 0, 0}, 4, std::nullopt},
        {"2-byte lengths", {0, 1, 0x65, 0, 2, 0x41, 0x9A}, 2, Units{{0x65}, {0x41, 0x9A}}},
        {"negative 8-byte length", {0x80, 0, 0, 0, 0, 0, 0, 1, 0x65}, 8, std::nullopt},
        {"huge 8-byte length", {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x65}, 8, std::nullopt},
        {"9-byte lengths drop their top byte", {0xFF, 0, 0, 0, 0, 0, 0, 0, 1, 0x65}, 9, Units{{0x65}}},
        {"length size 0 would never advance", {0, 0, 0, 1, 0x65}, 0, std::nullopt},
        {"negative length size", {0, 0, 0, 1, 0x65}, -1, std::nullopt},
        {"length size 0 on empty data", {}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NALU::splitAVCC(c.data, c.lengthSize), c.expected) << c.name;
    }
}

// Unit by unit, the units before a malformed one are still read (the video decoder checks those).
TEST(NALUTest, ReadsUnitByUnitUpToMalformedData) {
    // Three entries: length 1 with 0x67 at bytes 0 to 4, length 0 at bytes 5 to 8, then length 9
    // at bytes 9 to 12 with only one byte behind it.
    const Bytes data{0, 0, 0, 1, 0x67, 0, 0, 0, 0, 0, 0, 0, 9, 0x65};
    std::size_t position = 0;
    const auto first = NALU::nextAVCCUnit(data, position, 4);
    ASSERT_TRUE(first);
    EXPECT_EQ(Bytes(first->begin(), first->end()), Bytes{0x67});
    EXPECT_EQ(first->data(), data.data() + 4);  // a view, not a copy
    // The position moves past the four length bytes and the one payload byte, ready for the next
    // call.
    EXPECT_EQ(position, 5u);
    const auto empty = NALU::nextAVCCUnit(data, position, 4);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(position, 9u);
    EXPECT_EQ(NALU::nextAVCCUnit(data, position, 4), std::nullopt);  // 9 bytes announced, 1 there
    // A refused read leaves the position on the length field it could not use.
    EXPECT_EQ(position, 9u);
    // From here two bytes remain, fewer than the four a length needs.
    position = 12;
    EXPECT_EQ(NALU::nextAVCCUnit(data, position, 4), std::nullopt);  // a cut-off length field
    EXPECT_EQ(NALU::nextAVCCUnit(data, position, 0), std::nullopt);
    EXPECT_EQ(position, 12u);
}

TEST(NALUTest, ConvertsLengthPrefixedDataToStartCodes) {
    // A zero-length unit still becomes a bare start code, whereas splitAnnexB would make no unit
    // of it.
    EXPECT_EQ(NALU::avccToAnnexB(Bytes{0, 0, 0, 0}, 4), Bytes({0, 0, 0, 1}));
    EXPECT_EQ(NALU::avccToAnnexB(Bytes{}, 4), Bytes{});
    EXPECT_EQ(NALU::avccToAnnexB(Bytes{0, 0, 0, 1, 0x67, 0, 0, 0, 2, 0x65, 0x88}, 4),
              Bytes({0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x65, 0x88}));
    EXPECT_EQ(NALU::avccToAnnexB(Bytes{0, 0, 0, 9, 0x65}, 4), std::nullopt);
    EXPECT_EQ(NALU::avccToAnnexB(Bytes{0, 0, 0, 1, 0x65}, 0), std::nullopt);
}

TEST(NALUTest, UnitTypesAndKeyframes) {
    // The type is the low five bits of the first byte: 0x65 & 0x1F is 5, and 0xFF gives the
    // highest value, 31.
    EXPECT_EQ(NALU::type(Bytes{0x65, 0x88}), 5);
    EXPECT_EQ(NALU::type(Bytes{0x67}), 7);
    EXPECT_EQ(NALU::type(Bytes{0xFF}), 31);
    EXPECT_EQ(NALU::type(Bytes{}), std::nullopt);
    EXPECT_EQ(NALU::typeOfHeader(0xE7), NALU::Type::sps);  // the forbidden and priority bits do not count

    const struct {
        const char* name;
        Bytes avcc;
        int lengthSize;
        // An IDR unit is not enough for true: in the row with malformed data after it, the three
        // bytes left over cannot hold a 4-byte length, and the answer is false.
        bool keyframe;
    } cases[] = {
        {"parameter sets only", {0, 0, 0, 2, 0x67, 0x42, 0, 0, 0, 1, 0x68}, 4, false},
        {"parameter sets and an IDR slice",
         {0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x68, 0, 0, 0, 2, 0x65, 0x88},
         4,
         true},
        {"non-IDR slice", {0, 0, 0, 2, 0x41, 0x9A}, 4, false},
        {"IDR with the forbidden bit set still has type 5", {0, 0, 0, 1, 0xE5}, 4, true},
        {"empty unit then IDR", {0, 0, 0, 0, 0, 0, 0, 1, 0x65}, 4, true},
        {"malformed after an IDR", {0, 0, 0, 1, 0x65, 0, 0, 9}, 4, false},
        {"empty data", {}, 4, false},
        {"length size 0", {0, 0, 0, 1, 0x65}, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NALU::isKeyframe(c.avcc, c.lengthSize), c.keyframe) << c.name;
    }
}

// Every byte string up to 7 bytes over an alphabet that makes start codes, lengths and types: under
// the sanitizers this shows that no input reads out of bounds, and it checks that converting start
// codes to length prefixes keeps the units.
TEST(NALUTest, EveryShortInputSplitsSafelyAndConvertsWithoutLoss) {
    const std::uint8_t alphabet[] = {0x00, 0x01, 0x65, 0x80};
    for (std::size_t length = 0; length <= 7; ++length) {
        std::size_t combinations = 1;
        for (std::size_t k = 0; k < length; ++k) {
            // Ends as 4 to the power of length. For length 0 it stays 1, so the empty input is
            // tried as well.
            combinations *= std::size(alphabet);
        }
        for (std::size_t index = 0; index < combinations; ++index) {
            Bytes data(length);
            // Reads index as a base-4 number, lowest digit first, so each index makes a different
            // string. For length 2, index 6 gives digits 2 and 1, which is {0x65, 0x01}.
            for (std::size_t k = 0, rest = index; k < length; ++k, rest /= std::size(alphabet)) {
                data[k] = alphabet[rest % std::size(alphabet)];
            }
            const auto units = NALU::splitAnnexB(data);
            for (const auto& unit : units) {
                ASSERT_FALSE(unit.empty());
            }
            for (int lengthSize : {1, 2, 4, 8}) {
                // No unit here is longer than four bytes, so even a 1-byte prefix holds its length
                // and the round trip must be exact.
                ASSERT_EQ(NALU::splitAVCC(*NALU::annexBToAVCC(data, lengthSize), lengthSize), units);
                const auto split = NALU::splitAVCC(data, lengthSize);
                const auto converted = NALU::avccToAnnexB(data, lengthSize);
                // The same bytes read as length-prefixed data: both functions must agree on what
                // is malformed.
                ASSERT_EQ(split.has_value(), converted.has_value());
                (void)NALU::isKeyframe(data, lengthSize);
            }
        }
    }
}
