/*
 * Feeds byte streams to the frame reader and checks which frames, waits and errors come out. Bytes
 * go in through append(), and next() hands out complete frames in stream order until it needs more
 * input or fails. The tests follow the count of unconsumed bytes alongside, since a wait or an
 * error must leave it unchanged. The last test also looks at the internal buffer and offset to pin
 * when consumed bytes are discarded.
 */
#include <gtest/gtest.h>

#include "OrvaneKit/Protocol/FrameCodec.hpp"
#include "OrvaneKit/Protocol/FrameReader.hpp"
#include "tests/unit/Protocol/ProtocolTestBytes.hpp"

using namespace orvane;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Frames that a connection might carry, with one large enough that reading the stream compacts.
std::vector<Frame> sampleFrames() {
    // The empty bye payload covers the shortest possible frame, with length 1.
    return {
        {MessageType::hello, test::bytesOf("{\"name\":\"Tablet\"}")},
        {MessageType::bye, {}},
        {MessageType::video, test::filled(70'000, 3)},
        {MessageType::ping, test::filled(8, 9)},
        {MessageType::input, test::filled(29, 1)},
        {MessageType::video, test::filled(300, 5)},
        {MessageType::pong, test::filled(8, 9)},
    };
}

Bytes streamOf(const std::vector<Frame>& frames) {
    Bytes stream;
    for (const auto& frame : frames) {
        const auto bytes = FrameCodec::encode(frame);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    return stream;
}

// Builds only the five header bytes. The length includes the type, so header(3, type) announces
// two payload bytes.
Bytes header(std::uint32_t length, std::uint8_t type) {
    return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), type};
}

// Every frame the reader holds now; fails the test on a reader failure.
std::vector<Frame> drain(FrameReader& reader) {
    // A successful but empty result means that more bytes are needed and ends the loop normally.
    // An error has to end it too, because the reader repeats the same error on further calls.
    std::vector<Frame> frames;
    for (;;) {
        auto next = reader.next();
        if (!next.ok()) {
            ADD_FAILURE() << describe(next.error());
            return frames;
        }
        if (!next.value()) {
            return frames;
        }
        frames.push_back(std::move(*next.value()));
    }
}

std::int64_t encodedSize(const std::vector<Frame>& frames) {
    std::int64_t size = 0;
    for (const auto& frame : frames) {
        // The 5 is the four length bytes plus the type byte.
        size += static_cast<std::int64_t>(frame.payload.size()) + 5;
    }
    return size;
}

}  // namespace

TEST(FrameReaderTest, ReturnsEachFrameOnceHoweverTheStreamIsSplit) {
    const auto frames = sampleFrames();
    const auto stream = streamOf(frames);
    // Chunk sizes used in turn until the stream is used up; 0 is an empty append.
    const std::vector<std::vector<std::size_t>> splits = {
        {stream.size()}, {1}, {1, 2, 3, 1}, {50, 50, 5}, {4, 0, 50, 0}, {5}, {65'536}, {17, 40'000},
    };
    for (const auto& split : splits) {
        SCOPED_TRACE(::testing::PrintToString(split));
        FrameReader reader;
        std::vector<Frame> received;
        std::size_t position = 0;
        // The chunk sizes repeat until the stream is used up. A size of 0 does not advance the
        // position, so a split needs at least one other size or the loop would not end.
        for (std::size_t turn = 0; position < stream.size(); ++turn) {
            // The last chunk is cut to what is left of the stream.
            const std::size_t count = std::min(split[turn % split.size()], stream.size() - position);
            reader.append(std::span(stream).subspan(position, count));
            position += count;
            for (auto& frame : drain(reader)) {
                received.push_back(std::move(frame));
            }
            // Nothing is consumed before its frame is complete, nothing twice.
            ASSERT_EQ(reader.bufferedByteCount(),
                      static_cast<std::int64_t>(position) - encodedSize(received));
        }
        EXPECT_EQ(received, frames);
        EXPECT_EQ(reader.bufferedByteCount(), 0);
    }
}

TEST(FrameReaderTest, LengthFieldFailuresArriveWithTheFourLengthBytes) {
    struct Case {
        Bytes bytes;
        std::optional<FrameError> expected;  // none: waiting for more
    };
    // A length of 0 is malformed because the type byte alone makes it 1. The row of 0xff bytes has
    // to come out as 4294967295, so the length must be read as unsigned.
    const Case cases[] = {
        {{0, 0, 0}, std::nullopt},
        {{0, 0, 0, 0}, FrameError::malformed()},
        {{0x04, 0, 0, 0}, std::nullopt},  // exactly the 64 MiB limit
        {{0x04, 0, 0, 1}, FrameError::oversize(67'108'865)},
        {{0xff, 0xff, 0xff, 0xff}, FrameError::oversize(4'294'967'295)},
        {{0, 0, 0, 2, 0}, std::nullopt},  // the type is judged once the frame is complete
    };
    for (const auto& [bytes, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        FrameReader reader;
        reader.append(bytes);
        // The second call shows that neither waiting nor failing changes the reader: the result is
        // the same and all bytes remain buffered.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto next = reader.next();
            if (expected) {
                ASSERT_FALSE(next.ok());
                EXPECT_EQ(next.error(), *expected);
            } else {
                ASSERT_TRUE(next.ok());
                EXPECT_FALSE(next.value().has_value());
            }
            EXPECT_EQ(reader.bufferedByteCount(), static_cast<std::int64_t>(bytes.size()));
        }
    }
}

TEST(FrameReaderTest, UnknownTypeIsReportedOnlyOnceTheWholeFrameIsThereAndStays) {
    for (const std::uint8_t type : {0, 8, 255}) {
        FrameReader reader;
        const Frame good{MessageType::ping, test::filled(8, 1)};
        reader.append(FrameCodec::encode(good));
        // The good frame in front shows that a later bad type does not hold back earlier frames.
        auto bad = header(3, type);
        reader.append(bad);
        reader.append(Bytes{'a'});

        const auto first = reader.next();
        ASSERT_TRUE(first.ok() && first.value().has_value());
        EXPECT_EQ(*first.value(), good);
        ASSERT_TRUE(reader.next().ok()) << "one payload byte is still missing";

        reader.append(Bytes{'b'});
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto next = reader.next();
            ASSERT_FALSE(next.ok());
            EXPECT_EQ(next.error(), FrameError::unknownType(type));
            // Five header bytes and two payload bytes of the bad frame stay buffered; the 13 bytes
            // of the good frame are gone.
            EXPECT_EQ(reader.bufferedByteCount(), 7);
        }
    }
}

TEST(FrameReaderTest, AcceptsALengthEqualToItsLimit) {
    FrameReader small(10);
    // The header alone is enough for the error, so an oversized frame is refused before its
    // payload arrives.
    small.append(header(11, 1));
    EXPECT_EQ(small.next().error(), FrameError::oversize(11));

    FrameReader reader;
    ASSERT_EQ(reader.maxFrameBytes(), 67'108'864);
    // The type byte counts towards the limit, so the largest payload is one byte smaller than the
    // limit.
    const Frame largest{MessageType::video, test::filled(67'108'864 - 1, 2)};
    reader.append(FrameCodec::encode(largest));
    const auto next = reader.next();
    ASSERT_TRUE(next.ok() && next.value().has_value());
    EXPECT_EQ(*next.value(), largest);
}

TEST(FrameReaderTest, CompactsOnlyPast64KiBConsumedWhenConsumedBytesAreTheLargerPart) {
    struct Case {
        const char* what;
        std::vector<std::size_t> frameSizes;  // encoded sizes of the frames appended together
        std::size_t trailing;                 // bytes of an unfinished frame appended after them
        std::vector<std::int64_t> offsets;    // offset after each next()
    };
    // The offset returns to 0 when it is above 65,536 and also more than half of the buffer. In
    // the last row the buffer holds 200,025 bytes: 80,010 consumed is under half, 120,015 is over
    // and compacts. That leaves 80,010 bytes, where 40,005 is too little and the final 80,010
    // compacts again.
    const Case cases[] = {
        {"64 KiB consumed exactly", {65'536}, 10, {65'536}},
        {"just over 64 KiB and over half", {65'537}, 10, {0}},
        {"consumed exactly half", {40'000, 40'000, 80'000}, 0, {40'000, 80'000, 0}},
        {"again after compacting",
         {40'005, 40'005, 40'005, 40'005, 40'005},
         0,
         {40'005, 80'010, 0, 40'005, 0}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        std::vector<Frame> frames;
        for (const auto size : testCase.frameSizes) {
            // Five bytes are taken off for the header, so the encoded frame has exactly the listed
            // size.
            frames.push_back({MessageType::video, test::filled(size - 5, static_cast<std::uint8_t>(size))});
        }
        auto stream = streamOf(frames);
        if (testCase.trailing > 0) {
            // The header announces 100 bytes but the frame is cut to 10, so it stays incomplete
            // and its bytes remain as the tail.
            auto unfinished = header(100, 3);
            unfinished.resize(testCase.trailing);
            stream.insert(stream.end(), unfinished.begin(), unfinished.end());
        }

        FrameReader reader;
        reader.append(stream);
        std::int64_t buffered = static_cast<std::int64_t>(stream.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const auto next = reader.next();
            ASSERT_TRUE(next.ok() && next.value().has_value());
            EXPECT_EQ(*next.value(), frames[i]);
            buffered -= static_cast<std::int64_t>(testCase.frameSizes[i]);
            EXPECT_EQ(reader.offset(), testCase.offsets[i]) << "after frame " << i;
            EXPECT_EQ(reader.bufferedByteCount(), buffered);
            // Compaction must shrink the buffer and the offset by the same amount, which keeps
            // this difference equal to the unconsumed bytes.
            EXPECT_EQ(static_cast<std::int64_t>(reader.buffer().size()) - reader.offset(), buffered);
        }
        // What stays after compaction is the unconsumed tail itself.
        EXPECT_TRUE(std::equal(reader.buffer().begin() + reader.offset(), reader.buffer().end(),
                               stream.end() - buffered));
    }
}
