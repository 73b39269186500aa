// The shared framing vectors (tests/vectors/frames.json), which the browser page's test reads too.
#include <gtest/gtest.h>

#include "OrvaneKit/Protocol/FrameCodec.hpp"
#include "OrvaneKit/Protocol/FrameHeader.hpp"
#include "OrvaneKit/Protocol/FrameReader.hpp"
#include "tests/support/FrameVectors.hpp"

using namespace orvane;
using test::frameVectors;
using test::FrameVectors;

namespace {

FrameError expectedError(const FrameVectors::Error& error) {
    if (error.kind == "oversize") {
        return FrameError::oversize(error.value);
    }
    if (error.kind == "unknownType") {
        return FrameError::unknownType(static_cast<std::uint8_t>(error.value));
    }
    // An unknown kind in the vectors fails the test here, but an EXPECT does not stop the
    // function, so a value is still returned.
    EXPECT_EQ(error.kind, "malformed");
    return FrameError::malformed();
}

TEST(FrameVectorsTest, EachMessageTypeEncodesToItsBytesAndReadsBack) {
    // The vectors were made for one size limit; their oversize cases only mean something if the
    // code has the same one.
    ASSERT_EQ(frameVectors().maxFrameBytes, OrvaneConstants::maxFrameBytes);
    // With an empty list the loop below would pass without checking anything.
    ASSERT_FALSE(frameVectors().frames.empty());
    for (const auto& vector : frameVectors().frames) {
        SCOPED_TRACE(vector.name);
        const auto type = messageTypeFromRaw(vector.type);
        ASSERT_TRUE(type);
        EXPECT_EQ(FrameCodec::encode(*type, vector.payload), vector.bytes);
        EXPECT_EQ(FrameHeader::frameByteCount(vector.payload.size()), std::ssize(vector.bytes));

        FrameReader reader;
        reader.append(vector.bytes);
        const auto read = reader.next();
        // This rules out an error only. If the reader wanted more bytes, the result would hold an
        // empty optional, and the comparison with a frame would fail.
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, (Frame{*type, vector.payload}));
        EXPECT_EQ(reader.bufferedByteCount(), 0);
    }
}

TEST(FrameVectorsTest, TheReaderCutsEachStreamAsItArrives) {
    ASSERT_FALSE(frameVectors().streams.empty());
    for (const auto& stream : frameVectors().streams) {
        SCOPED_TRACE(stream.name);
        FrameReader reader(frameVectors().maxFrameBytes);
        std::vector<Frame> frames;
        std::optional<FrameError> error;
        for (const auto& chunk : stream.chunks) {
            reader.append(chunk);
            // Takes out every frame that is complete after this chunk. Once an error is seen,
            // later chunks are still appended but next() is not called again.
            while (!error) {
                auto next = reader.next();
                if (!next) {
                    // Three outcomes: no value means a framing error, an empty optional means more
                    // bytes are needed, and anything else is a frame.
                    error = next.error();
                } else if (!*next) {
                    break;
                } else {
                    frames.push_back(std::move(**next));
                }
            }
        }
        std::vector<Frame> expected;
        for (const auto& frame : stream.frames) {
            expected.push_back({*messageTypeFromRaw(frame.type), frame.payload});
        }
        EXPECT_EQ(frames, expected);
        EXPECT_EQ(error, stream.error ? std::optional(expectedError(*stream.error)) : std::nullopt);
        // Bytes of an unfinished frame must still be held, in exactly the number the vector
        // states.
        EXPECT_EQ(reader.bufferedByteCount(), stream.buffered);
    }
}

}  // namespace
