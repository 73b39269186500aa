/*
 * Checks the memory layout of a picture with a luma and a chroma plane, and the pool that lends
 * such pictures up to a fixed number.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "OrvaneKit/Platform/PixelBuffer.hpp"

using namespace orvane;

// Chroma halves round up so the odd last row keeps its colour: 1025 / 2 gives 513.
TEST(PixelBufferTest, PlanesHoldAnOddSizedPictureWithAlignedRows) {
    PixelBuffer picture(1366, 1025);
    EXPECT_EQ(picture.chromaWidth(), 683);
    EXPECT_EQ(picture.chromaHeight(), 513);
    EXPECT_EQ(picture.lumaStride() % 64, 0);
    EXPECT_GE(picture.lumaStride(), 1366);
    EXPECT_GE(picture.chromaStride(), 2 * 683);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(picture.luma()) % 64, 0u);
    picture.fill(16, 128, 128);  // touches every byte of both planes: ASan checks the bounds
    // The last pixel of each plane: for chroma, row 512, pair 682, second byte.
    EXPECT_EQ(picture.luma()[picture.lumaStride() * 1024 + 1365], 16);
    EXPECT_EQ(picture.chroma()[picture.chromaStride() * 512 + 2 * 682 + 1], 128);
}

TEST(PixelBufferTest, PoolLimitsBuffersInFlightAndReusesThem) {
    auto pool = PixelBufferPool::create(64, 32, 2);
    auto first = pool->acquire();
    auto second = pool->acquire();
    ASSERT_TRUE(first && second);
    // With both buffers lent out, the pool returns null instead of exceeding its limit.
    EXPECT_EQ(pool->acquire(), nullptr);
    EXPECT_EQ(pool->outstanding(), 2u);
    const PixelBuffer* reused = first.get();
    first.reset();
    auto third = pool->acquire();
    EXPECT_EQ(third.get(), reused);

    // A buffer that outlives its pool is freed, not handed back.
    pool.reset();
    third.reset();
    second.reset();
}
