/*
 * Pins the JSON form of StreamConfig from both sides: encoding must give one exact string, and
 * decoding must give back an equal struct or std::nullopt. The field refusals start from that one
 * good document and change a single field through configWith, so a failure points at that field.
 */
#include <gtest/gtest.h>

#include "OrvaneKit/Protocol/StreamConfig.hpp"
#include "tests/unit/Protocol/ProtocolTestBytes.hpp"

using namespace orvane;

namespace {

const StreamConfig fullHd{"h264", 1920, 1080, {0x67, 0x42, 0x00, 0x2a, 0xff}, {0x68, 0xce, 0x06}};
constexpr std::string_view fullHdText =
    R"({"codec":"h264","height":1080,"pps":"aM4G","sps":"Z0IAKv8=","width":1920})";

// Swaps the first match of from in the good document. If from does not occur, the EXPECT names it
// and replace then throws std::out_of_range, so a stale edit cannot pass unnoticed.
std::vector<std::uint8_t> configWith(std::string_view from, std::string_view to) {
    std::string text(fullHdText);
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    return test::bytesOf(text);
}

}  // namespace

TEST(StreamConfigTest, CarriesParameterSetsAsPaddedBase64) {
    const auto encoded = fullHd.encoded();
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(std::string(encoded->begin(), encoded->end()), fullHdText);
    EXPECT_EQ(StreamConfig::decode(*encoded), fullHd);

    // An empty pps is a parameter set of zero bytes and is accepted, unlike a missing one.
    const auto empty = StreamConfig::decode(configWith(R"("pps":"aM4G")", R"("pps":"","level":"4.2")"));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->pps.empty());
}

TEST(StreamConfigTest, FailsOnAnyMissingMistypedOrUndecodableField) {
    // Edits that drop a key take one comma along, so the text stays valid JSON and only the field
    // can cause the refusal. The negative height is one below the smallest int64.
    const std::pair<std::string_view, std::string_view> edits[] = {
        {R"("codec":"h264",)", ""},
        {R"(,"width":1920)", ""},
        {R"("height":1080,)", ""},
        {R"("sps":"Z0IAKv8=",)", ""},
        {R"("pps":"aM4G",)", ""},
        {R"("codec":"h264")", R"("codec":264)"},
        {R"("width":1920)", R"("width":1920.5)"},
        {R"("height":1080)", R"("height":"1080")"},
        {R"("height":1080)", R"("height":-9223372036854775809)"},
        {R"("sps":"Z0IAKv8=")", R"("sps":"Z0IAKv8")"},    // padding missing
        {R"("sps":"Z0IAKv8=")", R"("sps":"Z0IA Kv8=")"},  // not in the alphabet
        {R"("pps":"aM4G")", R"("pps":"aM-_")"},           // URL-safe alphabet
        {R"("pps":"aM4G")", R"("pps":"a=4G")"},           // padding inside
        {R"("pps":"aM4G")", R"("pps":[104])"},
    };
    for (const auto& [from, to] : edits) {
        EXPECT_EQ(StreamConfig::decode(configWith(from, to)), std::nullopt) << from << " -> " << to;
    }
    EXPECT_EQ(StreamConfig::decode(test::bytesOf("[1920,1080]")), std::nullopt);
}
