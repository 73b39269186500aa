/*
 * Checks that tokens issued to paired devices can be recognised again, replaced and revoked, and
 * that the file behind them holds only hashes. The fixture hands DeviceTokens a file path, a fake
 * hash and a predictable byte source, so results are repeatable. Calling make() again stands for a
 * restart: the new object knows only what the earlier one wrote to the file.
 */
#include "OrvaneKit/Web/DeviceTokens.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvane {
namespace {

namespace fs = std::filesystem;

struct DeviceTokensTest : ::testing::Test {
    void SetUp() override {
        // The process ID keeps test processes running side by side out of each other's folder.
        // Removing it first clears leftovers from an earlier run with the same ID.
        folder = fs::temp_directory_path() / ("orvane-tokens-" + std::to_string(::getpid()));
        fs::remove_all(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    DeviceTokens make() {
        // The shared counter lives on in copies of the function, so tokens from one object differ.
        // Each make() starts again at 7, so the first byte is 20, then 33, wrapping past 255.
        auto next = std::make_shared<std::uint8_t>(7);
        return DeviceTokens(
            file(),
            [](std::string_view bytes) { return "hash-" + std::string(bytes.rbegin(), bytes.rend()); },
            [next](std::size_t count) {
                std::vector<std::uint8_t> bytes(count);
                for (auto& byte : bytes) {
                    byte = static_cast<std::uint8_t>((*next) += 13);
                }
                return bytes;
            });
    }
    fs::path file() const { return folder / "web-devices.json"; }
    std::string stored() const {
        std::ifstream in(file());
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    fs::path folder;
};

TEST_F(DeviceTokensTest, OnlyTheHashIsStoredOwnerOnlyAndSurvivesAReload) {
    std::string token;
    {
        // The inner scope destroys the issuing object before the file is examined and reloaded.
        DeviceTokens tokens = make();
        token = tokens.issue("tablet-1", "Browser on iPad");
        EXPECT_EQ(token.size(), 64u);
    }
    EXPECT_EQ(stored().find(token), std::string::npos);
    EXPECT_NE(stored().find("tablet-1"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The mask drops the file-type bits, leaving read and write for the owner and nothing for
    // anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    DeviceTokens reloaded = make();
    EXPECT_EQ(reloaded.deviceFor(token), "tablet-1");
    ASSERT_EQ(reloaded.entries().size(), 1u);
    EXPECT_EQ(reloaded.entries()[0].name, "Browser on iPad");
    EXPECT_EQ(reloaded.deviceFor(""), std::nullopt);
    // One character short of a valid token must not match, so a partial token is worth nothing.
    EXPECT_EQ(reloaded.deviceFor(token.substr(1)), std::nullopt);
}

TEST_F(DeviceTokensTest, PairingAgainReplacesAndForgetRevokes) {
    DeviceTokens tokens = make();
    const std::string old = tokens.issue("tablet-1");
    const std::string renewed = tokens.issue("tablet-1");
    const std::string phone = tokens.issue("phone");
    EXPECT_EQ(tokens.deviceFor(old), std::nullopt);
    EXPECT_EQ(tokens.deviceFor(renewed), "tablet-1");

    EXPECT_TRUE(tokens.forget("tablet-1"));
    EXPECT_FALSE(tokens.forget("tablet-1"));
    // A fresh object reads the file, which proves that the revocation was written out and not just
    // applied in memory.
    EXPECT_EQ(make().deviceFor(renewed), std::nullopt);
    EXPECT_EQ(make().deviceFor(phone), "phone");
}

TEST_F(DeviceTokensTest, AnUnreadableFileCountsAsNoDevices) {
    fs::create_directories(folder);
    // The closing brace is absent, and the entries are of the wrong type as well. Loading has to
    // end with no devices instead of an exception.
    std::ofstream(file()) << "{\"devices\": [{\"device\": 3}, \"x\"]";
    EXPECT_TRUE(make().entries().empty());
}

}  // namespace
}  // namespace orvane
