/*
 * Checks Base64 in both directions against known pairs, then checks that the decoder refuses every
 * listed text that the encoder would not have written.
 */
#include <gtest/gtest.h>

#include "OrvaneKit/Runtime/Base64.hpp"

using namespace orvane;

namespace {
std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}
}  // namespace

TEST(Base64Test, RoundTripsTheStandardVectors) {
    // Lengths 0 to 6 cover two, one and no padding signs; the last pair needs the slash of the
    // standard alphabet.
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(bytesOf(plain)), encoded);
        EXPECT_EQ(base64Decode(encoded), bytesOf(plain)) << encoded;
    }
}

TEST(Base64Test, RefusesAnythingButCanonicalPaddedText) {
    // Zh== has the right shape, but h leaves a set bit that belongs to no byte; only Zg== is
    // canonical.
    for (std::string_view bad : {"Zg", "Zg=", "Zm9", "Z===", "Zg==Zg==", "Zm9v\n", "Zm-v", "Zm_v",
                                 "Zh==", "Zm9=", "=Zm9", "Zm=v", " Zm9"}) {
        EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
    }
}
