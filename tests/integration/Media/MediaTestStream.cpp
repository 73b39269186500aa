/*
 * Builds synthetic pictures, runs them through the real VideoEncoder and collects what it reports,
 * so that tests can decode the stream and measure it against its source. encodePattern hands
 * patternPicture to encodePictures, whose callbacks append configs and packets to one event list
 * under a mutex; the EncodedStream methods then read that list back in order. Because
 * patternPicture depends only on size and index, a test can rebuild the source of a decoded
 * picture at will and compare the two with lumaPSNR. TemporaryFolder and runCommand let tests hand
 * results to command-line tools.
 */
#include "tests/integration/Media/MediaTestStream.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "FrontEnd/SessionServices.hpp"
#include "OrvaneKit/Media/VideoEncoder.hpp"
#include "OrvaneKit/Platform/NALU.hpp"

namespace orvane::test {

std::shared_ptr<PixelBuffer> patternPicture(int width, int height, int index) {
    auto picture = std::make_shared<PixelBuffer>(width, height);
    const int squareSize = std::max(8, height / 6);
    // The max(1, ...) avoids a division by zero when the picture is no wider than the square. At
    // 640 x 360 the square is 60 wide, so picture 7 has its left edge at 49, and picture 83 wraps
    // round to 581 % 580 = 1.
    const int squareLeft = (index * 7) % std::max(1, width - squareSize);
    const int squareTop = height / 3;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture->luma() + static_cast<std::size_t>(y) * picture->lumaStride();
        for (int x = 0; x < width; ++x) {
            const bool inSquare = x >= squareLeft && x < squareLeft + squareSize && y >= squareTop &&
                                  y < squareTop + squareSize;
            // The mask keeps the ramp within 40 to 167, even once 3 * index makes the sum
            // negative, so the square at 235 stands out against every stripe. The stripes move
            // three pixels per picture.
            row[x] = inSquare ? 235 : static_cast<std::uint8_t>(40 + ((x + y / 2 - 3 * index) & 127));
        }
    }
    for (int y = 0; y < picture->chromaHeight(); ++y) {
        std::uint8_t* row = picture->chroma() + static_cast<std::size_t>(y) * picture->chromaStride();
        for (int x = 0; x < picture->chromaWidth(); ++x) {
            // Two interleaved bytes per chroma sample: the first follows the column and stays
            // within 96 to 159, the second follows the row and stays within 97 to 160.
            row[2 * x] = static_cast<std::uint8_t>(96 + ((x + index) & 63));
            row[2 * x + 1] = static_cast<std::uint8_t>(160 - ((y + index) & 63));
        }
    }
    return picture;
}

std::vector<StreamConfig> EncodedStream::configs() const {
    std::vector<StreamConfig> found;
    for (const StreamEvent& event : events) {
        if (auto* config = std::get_if<StreamConfig>(&event)) {
            found.push_back(*config);
        }
    }
    return found;
}

std::vector<VideoPacket> EncodedStream::packets() const {
    std::vector<VideoPacket> found;
    for (const StreamEvent& event : events) {
        if (auto* packet = std::get_if<VideoPacket>(&event)) {
            found.push_back(*packet);
        }
    }
    return found;
}

std::vector<std::uint8_t> EncodedStream::annexB() const {
    std::vector<std::uint8_t> out;
    auto append = [&out](const std::vector<std::uint8_t>& unit) {
        out.insert(out.end(), NALU::startCode.begin(), NALU::startCode.end());
        out.insert(out.end(), unit.begin(), unit.end());
    };
    // Keeping the event order puts a config's parameter sets ahead of the packets reported after
    // it, which a decoder needs before it can read them.
    for (const StreamEvent& event : events) {
        if (auto* config = std::get_if<StreamConfig>(&event)) {
            append(config->sps);
            append(config->pps);
        } else {
            auto converted = NALU::avccToAnnexB(std::get<VideoPacket>(event).data, 4);
            EXPECT_TRUE(converted.has_value()) << "a packet that is not 4-byte length-prefixed";
            out.insert(out.end(), converted->begin(), converted->end());
        }
    }
    return out;
}

std::uint64_t patternPts(int index) {
    // Multiplying before dividing rounds each stamp on its own, so the error stays below 1 ns and
    // does not add up: picture 7 gets 1'000'000'000 + 116'666'666.
    return 1'000'000'000ULL + static_cast<std::uint64_t>(index) * 1'000'000'000ULL / 60;
}

EncodedStream encodePattern(int width, int height, int count, const StreamSettings& settings,
                            const std::set<int>& forced, const std::string& encoderName) {
    return encodePictures(
        width, height, count, settings, [=](int index) { return patternPicture(width, height, index); },
        forced, encoderName);
}

EncodedStream encodePictures(int width, int height, int count, const StreamSettings& settings,
                             const PictureMaker& picture, const std::set<int>& forced,
                             const std::string& encoderName, const std::set<int>& refinements) {
    auto made = VideoEncoder::create(width, height, settings, frontend::h264CompressorFactory(), encoderName);
    // ASSERT macros do not compile in a function that returns a value, so the failure is recorded
    // here and an empty stream goes back.
    EXPECT_TRUE(made.ok());
    if (!made) {
        return {};
    }
    auto encoder = made.value();
    // The callbacks share ownership of the stream and the mutex, so both live as long as the
    // encoder keeps the callbacks.
    auto stream = std::make_shared<EncodedStream>();
    auto mutex = std::make_shared<std::mutex>();
    encoder->onConfig = [stream, mutex](const StreamConfig& config) {
        std::lock_guard lock(*mutex);
        stream->events.emplace_back(config);
        stream->callbackThreads.insert(std::this_thread::get_id());
    };
    encoder->onPacket = [stream, mutex](const VideoPacket& packet) {
        std::lock_guard lock(*mutex);
        stream->events.emplace_back(packet);
        stream->callbackThreads.insert(std::this_thread::get_id());
    };
    for (int index = 0; index < count; ++index) {
        if (forced.count(index) != 0) {
            encoder->forceKeyframe();
        }
        // The empty list makes no claim about which parts stayed the same, so the whole picture
        // counts as changed.
        encoder->encode(picture(index), patternPts(index), {}, refinements.count(index) != 0);
    }
    encoder->invalidate();
    // Taken only after invalidate, because the callbacks lock the same mutex and one still
    // finishing a picture would otherwise be blocked.
    std::lock_guard lock(*mutex);
    return *stream;
}

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-media-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real folder name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "no temporary folder";
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // The overload with an error code does not throw, which matters in a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TemporaryFolder::write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    const std::string path = file(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushing here makes a failed write show up as a test failure, before another tool reads the
    // file.
    EXPECT_TRUE(out.flush()) << path;
    return path;
}

CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    std::array<char, 4096> chunk{};
    // Reads until the command closes its output; the explicit length keeps zero bytes in the text.
    while (std::size_t read = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
        result.output.append(chunk.data(), read);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

double lumaPSNR(const PixelBuffer& a, const PixelBuffer& b) {
    const int width = std::min(a.width(), b.width());
    const int height = std::min(a.height(), b.height());
    double squares = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double difference =
                double(a.luma()[y * a.lumaStride() + x]) - b.luma()[y * b.lumaStride() + x];
            squares += difference * difference;
        }
    }
    const double meanSquare = squares / (static_cast<double>(width) * height);
    // Identical planes would divide by zero, so they get a fixed 99 dB. A mean square of 1 gives
    // about 48.1 dB, and the 35 dB that tests ask for allows about 20.6.
    return meanSquare == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / meanSquare);
}

}  // namespace orvane::test
