/*
 * Loads the framing vectors from a JSON file into plain structs, turning hexadecimal text into
 * bytes on the way. The first call of frameVectors() does the reading, and later calls answer the
 * same object.
 */
#include "tests/support/FrameVectors.hpp"

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tests/support/Hex.hpp"

namespace orvane::test {

namespace {

FrameVectors read() {
    const std::string path = std::string(ORVANE_TEST_VECTORS_DIR) + "/frames.json";
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot open " + path);
    }
    // Broken JSON throws here, and at() below throws when a key is missing, so an incomplete file
    // cannot pass as fewer checks.
    const auto json = nlohmann::json::parse(file);
    FrameVectors vectors;
    vectors.maxFrameBytes = json.at("maxFrameBytes").get<std::int64_t>();
    const auto expected = [](const nlohmann::json& each) {
        return FrameVectors::Expected{each.at("type").get<std::uint8_t>(),
                                      fromHex(each.at("payload").get<std::string>())};
    };
    for (const auto& each : json.at("frames")) {
        const auto [type, payload] = expected(each);
        vectors.frames.push_back({each.at("name").get<std::string>(), type, payload,
                                  fromHex(each.at("bytes").get<std::string>())});
    }
    for (const auto& each : json.at("streams")) {
        // The empty parts are chunks, frames and error, filled in below.
        FrameVectors::Stream stream{each.at("name").get<std::string>(),
                                    {},
                                    {},
                                    std::nullopt,
                                    each.at("buffered").get<std::int64_t>()};
        for (const auto& chunk : each.at("chunks")) {
            stream.chunks.push_back(fromHex(chunk.get<std::string>()));
        }
        for (const auto& frame : each.at("frames")) {
            stream.frames.push_back(expected(frame));
        }
        // The "error" key must be there even for a stream that ends well, where it is null. An
        // error without a "value" gets 0.
        if (const auto& error = each.at("error"); !error.is_null()) {
            stream.error =
                FrameVectors::Error{error.at("kind").get<std::string>(), error.value("value", 0LL)};
        }
        vectors.streams.push_back(std::move(stream));
    }
    for (const auto& each : json.at("messages")) {
        vectors.messages.push_back({each.at("name").get<std::string>(),
                                    fromHex(each.at("bytes").get<std::string>()),
                                    each.at("oneFrame").get<bool>()});
    }
    return vectors;
}

}  // namespace

const FrameVectors& frameVectors() {
    // Initialised once, even with several threads calling. If read() throws, the object stays
    // uninitialised and the next call tries again.
    static const FrameVectors vectors = read();
    return vectors;
}

}  // namespace orvane::test
