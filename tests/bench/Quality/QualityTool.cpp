// What the viewer sees against what was painted. Paints one of three contents at 60 Hz in memory (a
// page of text that scrolls for half a second, then jumps to its next screenful and stays; text
// scrolling all the time; the latency painter's moving noise) and either writes the painted pictures
// out (`source`, as BGRX for an encoder on the command line or as the luma the viewer should see), or
// runs them through the engine's encoder and decoder as a session does (`ours`: only changed pictures
// are encoded, then the refinement rule's re-encodes of the last one) and writes the luma the viewer
// shows at every 60 Hz slot. scripts/quality-bench compares both with the ffmpeg command line's
// pipeline.
//
//   orvane-quality source --content still|scroll|noise [--width W] [--height H] [--seconds S]
//                         [--format bgrx|luma]
//   orvane-quality ours   --content ... --out FILE [--refinements N] [--refinement-interval SECONDS]
//                         [--bitrate MBPS] [--preset P] [--x264-params TEXT]
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "OrvaneKit/Media/RefinementRule.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Decompressor.hpp"
#include "OrvaneKit/Platform/Linux/Pixels/PixelConverter.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "tests/bench/Latency/Painting.hpp"
#include "tests/bench/Media/SynchronousEncoder.hpp"

using namespace orvane;

namespace {

constexpr int rate = 60;
constexpr int scrollStep = 6;  // pixels per picture: a page scrolled by 360 pixels a second
// The still content scrolls for its first half second, then shows the next screenful of the page at
// once (as a page-down key does) and stays.
constexpr int stillAfter = rate / 2;

enum class Content { still, scroll, noise };

Content contentNamed(const std::string& name) {
    if (name == "still") {
        return Content::still;
    }
    if (name == "scroll") {
        return Content::scroll;
    }
    if (name == "noise") {
        return Content::noise;
    }
    throw std::runtime_error("unknown content " + name);
}

// A grey page of text, black on white, as a document or a web page shows it: a heading now and then,
// paragraphs of words set in two sizes, rendered with greyscale anti-aliasing.
class TextPage {
  public:
    TextPage(int width, int height)
        : width_(width), height_(height), grey_(std::size_t(width) * height, 255) {
        FT_Library library = nullptr;
        if (FT_Init_FreeType(&library) != 0) {
            throw std::runtime_error("no FreeType");
        }
        FT_Face regular = nullptr;
        FT_Face bold = nullptr;
        const std::string fonts = "/usr/share/fonts/truetype/dejavu/";
        if (FT_New_Face(library, (fonts + "DejaVuSans.ttf").c_str(), 0, &regular) != 0 ||
            FT_New_Face(library, (fonts + "DejaVuSans-Bold.ttf").c_str(), 0, &bold) != 0) {
            throw std::runtime_error("the DejaVu fonts are missing (fonts-dejavu-core)");
        }
        static const char* const words[] = {
            "the",     "display", "viewer",  "picture", "stream", "of",      "and",    "encoder", "a",
            "latency", "network", "screen",  "window",  "text",   "pointer", "to",     "is",      "frame",
            "quality", "bitrate", "session", "scroll",  "page",   "which",   "moves",  "still",   "in",
            "sharp",   "system",  "reads",   "changes", "every",  "second",  "pixels", "with",    "for"};
        std::mt19937 random(11);
        std::uniform_int_distribution<int> pick(0, int(std::size(words)) - 1);
        std::uniform_int_distribution<int> paragraphLines(3, 9);
        const int margin = 48;
        int y = 40;
        while (y < height_) {
            FT_Set_Pixel_Sizes(bold, 0, 22);
            std::string heading;
            for (int i = 0; i < 4; ++i) {
                heading += std::string(i ? " " : "") + words[pick(random)];
            }
            y += 30;
            draw(bold, heading, margin, y);
            y += 16;
            FT_Set_Pixel_Sizes(regular, 0, 14);
            for (int line = paragraphLines(random); line > 0 && y < height_; --line) {
                y += 19;
                std::string text;
                while (text.size() < std::size_t(width_ - 2 * margin) / 7) {
                    text += std::string(text.empty() ? "" : " ") + words[pick(random)];
                }
                draw(regular, text, margin, y);
            }
            y += 12;
        }
        FT_Done_Face(regular);
        FT_Done_Face(bold);
        FT_Done_FreeType(library);
    }

    int height() const { return height_; }
    const std::uint8_t* row(int y) const { return grey_.data() + std::size_t(y) * width_; }

  private:
    void draw(FT_Face face, const std::string& text, int x, int baseline) {
        for (const char c : text) {
            if (FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_RENDER) != 0) {
                continue;
            }
            const FT_GlyphSlot glyph = face->glyph;
            const FT_Bitmap& bitmap = glyph->bitmap;
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                const int py = baseline - glyph->bitmap_top + int(row);
                for (unsigned column = 0; column < bitmap.width; ++column) {
                    const int px = x + glyph->bitmap_left + int(column);
                    if (px < 0 || px >= width_ || py < 0 || py >= height_) {
                        continue;
                    }
                    const int coverage = bitmap.buffer[row * bitmap.pitch + column];
                    std::uint8_t& pixel = grey_[std::size_t(py) * width_ + px];
                    pixel = static_cast<std::uint8_t>(std::min<int>(pixel, 255 - coverage * 225 / 255));
                }
            }
            x += int(glyph->advance.x >> 6);
        }
    }

    int width_;
    int height_;
    std::vector<std::uint8_t> grey_;
};

// Paints picture `index` as BGRX and says whether it differs from the one before.
class Painter {
  public:
    Painter(Content content, int width, int height, int pictures)
        : content_(content), width_(width), height_(height), pixels_(std::size_t(width) * height * 4) {
        if (content == Content::noise) {
            noise_ = std::make_unique<latency::MovingNoise>(width);
        } else {
            page_ = std::make_unique<TextPage>(width, 2 * height + scrollStep * pictures);
        }
    }

    bool changes(int index) const { return content_ != Content::still || index <= stillAfter; }

    const std::uint8_t* paint(int index) {
        if (noise_) {
            latency::drawPicture(pixels_.data(), std::ptrdiff_t(width_) * 4, width_, height_,
                                 static_cast<std::uint32_t>(index), *noise_);
            return pixels_.data();
        }
        const int offset = content_ != Content::still ? scrollStep * index
                           : index < stillAfter       ? scrollStep * index
                                                      : scrollStep * stillAfter + height_;
        for (int y = 0; y < height_; ++y) {
            const std::uint8_t* grey = page_->row(y + offset);
            std::uint8_t* out = pixels_.data() + std::size_t(y) * width_ * 4;
            for (int x = 0; x < width_; ++x) {
                out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = grey[x];
                out[4 * x + 3] = 255;
            }
        }
        return pixels_.data();
    }

  private:
    Content content_;
    int width_;
    int height_;
    std::vector<std::uint8_t> pixels_;
    std::unique_ptr<latency::MovingNoise> noise_;
    std::unique_ptr<TextPage> page_;
};

// The video-range luma of a grey BGRX pixel: what a viewer should show for it.
std::uint8_t lumaOf(std::uint8_t grey) {
    return static_cast<std::uint8_t>((grey * 219 + 127) / 255 + 16);
}

void writeAll(std::FILE* out, const std::uint8_t* bytes, std::size_t size) {
    if (std::fwrite(bytes, 1, size, out) != size) {
        throw std::runtime_error("write failed");
    }
}

void writeLuma(std::FILE* out, const PixelBuffer& picture) {
    for (int y = 0; y < picture.height(); ++y) {
        writeAll(out, picture.luma() + std::size_t(y) * picture.lumaStride(), std::size_t(picture.width()));
    }
}

int runSource(const latency::Arguments& arguments, int width, int height, int pictures, Content content) {
    const bool luma = arguments.text("format", "bgrx") == "luma";
    Painter painter(content, width, height, pictures);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
    for (int index = 0; index < pictures; ++index) {
        const std::uint8_t* pixels = painter.paint(index);
        if (!luma) {
            writeAll(stdout, pixels, std::size_t(width) * height * 4);
            continue;
        }
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                row[x] = lumaOf(pixels[(std::size_t(y) * width + x) * 4 + 1]);
            }
            writeAll(stdout, row.data(), row.size());
        }
    }
    return 0;
}

int runOurs(const latency::Arguments& arguments, int width, int height, int pictures, Content content) {
    const std::string outPath = arguments.text("out");
    RefinementRule rule;
    rule.pictures = static_cast<int>(arguments.number("refinements", rule.pictures));
    rule.interval = seconds(arguments.number("refinement-interval", toSeconds(rule.interval)));
    FFmpegH264Compressor::Tuning tuning;
    tuning.preset = arguments.text("preset", tuning.preset);
    tuning.x264Params = arguments.text("x264-params", tuning.x264Params);
    StreamSettings settings;
    settings.bitrateMbps = arguments.number("bitrate", settings.bitrateMbps);

    std::FILE* out = std::fopen(outPath.c_str(), "wb");
    if (out == nullptr) {
        throw std::runtime_error("cannot write " + outPath);
    }
    bench::SynchronousEncoder encoder(width, height, tuning, 0, settings);
    if (!encoder.ok()) {
        throw std::runtime_error("no encoder");
    }
    Painter painter(content, width, height, pictures);
    pixels::PixelConverter converter;
    auto picture = std::make_shared<PixelBuffer>(width, height);
    std::unique_ptr<FFmpegH264Decompressor> decompressor;
    std::shared_ptr<const PixelBuffer> shown;
    const auto slot = std::chrono::nanoseconds(1'000'000'000 / rate);
    Duration changedAt{};
    int refined = 0;
    int encoded = 0;
    std::size_t bytes = 0;
    for (int index = 0; index < pictures; ++index) {
        const Duration now = slot * index;
        bool encode = painter.changes(index);
        const bool refinement = !encode;
        if (encode) {
            converter.convert(painter.paint(index), width * 4, width, height, *picture);
            changedAt = now;
            refined = 0;
        } else if (refined < rule.pictures && now >= changedAt + rule.interval * (refined + 1)) {
            ++refined;
            encode = true;
        }
        if (encode) {
            const VideoPacket packet =
                encoder.encode(picture, static_cast<std::uint64_t>(now.count()), refinement);
            ++encoded;
            bytes += packet.data.size();
            if (!decompressor) {
                const StreamConfig config = encoder.config();
                decompressor = FFmpegH264Decompressor::create(config.sps, config.pps);
                if (!decompressor) {
                    throw std::runtime_error("no decompressor");
                }
            }
            (void)decompressor->decode(packet.data,
                                       [&](std::shared_ptr<const PixelBuffer> decoded) { shown = decoded; });
        }
        if (!shown) {
            throw std::runtime_error("the first picture did not decode");
        }
        writeLuma(out, *shown);
    }
    std::fclose(out);
    std::fprintf(stderr, "encoded %d of %d pictures, %.2f Mb/s over the run\n", encoded, pictures,
                 double(bytes) * 8 / 1e6 / (double(pictures) / rate));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: orvane-quality source|ours --content still|scroll|noise ...\n");
        return 2;
    }
    try {
        const std::string verb = argv[1];
        const latency::Arguments arguments(argc, argv);
        const int width = static_cast<int>(arguments.number("width", 1920));
        const int height = static_cast<int>(arguments.number("height", 1080));
        const int pictures = static_cast<int>(std::lround(arguments.number("seconds", 2) * rate));
        const Content content = contentNamed(arguments.text("content", "still"));
        if (verb == "source") {
            return runSource(arguments, width, height, pictures, content);
        }
        if (verb == "ours") {
            return runOurs(arguments, width, height, pictures, content);
        }
        std::fprintf(stderr, "orvane-quality: unknown verb %s\n", verb.c_str());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvane-quality: %s\n", error.what());
        return 1;
    }
}
