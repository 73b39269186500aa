/*
 * Checks the helpers that read typed values from JSON and write JSON text. Readers return nullopt
 * for a value of the wrong type or range, and writing returns nullopt for content that JSON cannot
 * carry. Parsing and writing must also give the same numbers under any process locale.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "OrvaneKit/Protocol/JsonFields.hpp"
#include "tests/support/DecimalCommaLocale.hpp"

using namespace orvane;

TEST(JsonFieldsTest, IntegerFieldsAcceptWholeNumbersInTheSigned64BitRangeOnly) {
    // The value decides, not the notation: "2.0" and "1e2" are whole and pass. 9223372036854775808
    // is 2^63, one more than the largest signed integer.
    const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
        {"2", 2},
        {"-7", -7},
        {"2.0", 2},
        {"2.5", std::nullopt},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"1e19", std::nullopt},
        {"1e2", 100},
        {"\"2\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(json::asInt64(nlohmann::json::parse(text)), expected) << text;
    }
}

TEST(JsonFieldsTest, IntegerLiteralsJustBelowTheRangeDoNotReadAsTheLowestInteger) {
    // Parsed on its own, such a literal becomes the double -2^63, exactly the lowest integer.
    const auto document = json::parseObject(std::string_view(
        R"({"below":-9223372036854775809,"further":-9223372036854776832,"lowest":-9223372036854775808.0})"));
    ASSERT_TRUE(document.has_value());
    // -2^63 - 1 and -2^63 - 1024 both round to the double -2^63, so the double alone cannot tell
    // them from "lowest", which is accepted.
    EXPECT_EQ(json::asInt64(json::member(*document, "below")), std::nullopt);
    EXPECT_EQ(json::asInt64(json::member(*document, "further")), std::nullopt);
    EXPECT_EQ(json::asInt64(json::member(*document, "lowest")), INT64_MIN);
    // As a floating-point field the same literal is still usable, with rounding.
    EXPECT_NEAR(*json::asDouble(json::member(*document, "below")), -9.223372036854775808e18, 4096);
}

TEST(JsonFieldsTest, FloatFieldsAcceptIntegersButNoOtherType) {
    EXPECT_EQ(json::asDouble(nlohmann::json::parse("2")), 2.0);
    EXPECT_EQ(json::asDouble(nlohmann::json::parse("0.1")), 0.1);
    EXPECT_EQ(json::asDouble(nlohmann::json::parse("\"0.1\"")), std::nullopt);
    EXPECT_EQ(json::asDouble(nlohmann::json::parse("false")), std::nullopt);
    // One element that is not a string rejects the whole array, while an empty array is a valid
    // empty list.
    EXPECT_EQ(json::asStringArray(nlohmann::json::parse("[\"h264\", 1]")), std::nullopt);
    EXPECT_EQ(json::asStringArray(nlohmann::json::parse("[]")), std::vector<std::string>{});
}

TEST(JsonFieldsTest, ParsesOnlyObjectsAndWritesOnlyFiniteNumbers) {
    EXPECT_TRUE(json::parseObject(std::string_view("{\"a\":1}")).has_value());
    // Besides other top-level types, this covers truncated and empty text, text after the object
    // and a byte that is not valid UTF-8.
    for (std::string_view bad : {"[1]", "1", "\"x\"", "{", "", "{\"a\":1} x", "{\"a\":\xff}"}) {
        EXPECT_FALSE(json::parseObject(bad).has_value()) << bad;
    }
    // Keys come out sorted, and 2.0 keeps its fraction so that it reads back as a floating-point
    // number.
    EXPECT_EQ(json::writeCompact({{"scale", 2.0}, {"n", 3}}), "{\"n\":3,\"scale\":2.0}");
    EXPECT_EQ(json::writeCompact({{"scale", std::nan("")}}), std::nullopt);
    EXPECT_EQ(json::writeCompact({{"scale", INFINITY}}), std::nullopt);
    EXPECT_EQ(json::writeCompact({{"name", "\xff"}}), std::nullopt);
}

TEST(JsonFieldsTest, NumbersDoNotDependOnTheProcessLocale) {
    test::DecimalCommaLocale locale;
    // Without an active decimal-comma locale the checks below would pass without proving anything.
    ASSERT_TRUE(locale.active());
    EXPECT_EQ(json::asDouble(json::parseObject(std::string_view("{\"v\":2.5}"))->at("v")), 2.5);
    EXPECT_EQ(json::writeCompact({{"v", 2.5}}), "{\"v\":2.5}");
}
