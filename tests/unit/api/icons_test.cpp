// The compiled-in icons: the ICO file is taken apart byte by byte with an independent reader, its
// images and the PNGs of the web app manifest and the Apple touch icon are checked against the
// drawing, and the handlers are checked for their replies.

#include "api/icons.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
// Private copy of the decoder, only to look at the PNG's pixels.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace zelvo {
namespace {

using resources::appleTouchIconPNG;
using resources::faviconICO;
using resources::faviconSVG;
using resources::icon192PNG;
using resources::icon512PNG;
using resources::webManifest;

// Starts at the highest offset, which holds the most significant byte, and shifts downwards: 68 04
// 00 00 gives 0x468, or 1128. width may be at most 4. at() throws past the end, which gtest
// reports as a failed test instead of reading stray memory.
std::uint32_t readLE(std::string_view bytes, std::size_t offset, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<std::uint8_t>(bytes.at(offset + i));
    }
    return value;
}

// PNG stores its numbers most significant byte first, the opposite of ICO: 00 00 01 00 is 256.
std::uint32_t readBE32(std::string_view bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<std::uint8_t>(bytes.at(offset + i));
    }
    return value;
}

// What the directory must say about one image. dimensionByte differs from size only for 256, which
// does not fit in a byte and is stored as 0.
struct Layout {
    int size;
    std::uint8_t dimensionByte;
    std::uint32_t length;  // 0: the PNG, whose length depends on the compressor
    std::uint32_t offset;
};

// A bitmap's length is a 40-byte header, four bytes per pixel and a one-bit mask with rows padded
// to four bytes: for 16 that is 40 + 1024 + 64 = 1128. Each offset is the one before plus its
// length, so 118 + 1128 = 1246; a change in one size moves all the later offsets.
constexpr std::array<Layout, 7> kLayout{{
    {16, 16, 1128, 118},
    {24, 24, 2440, 1246},
    {32, 32, 4264, 3686},
    {48, 48, 9640, 7950},
    {64, 64, 16936, 17590},
    {128, 128, 67624, 34526},
    {256, 0, 0, 102150},
}};
// The bitmaps come first and the PNG last; tests use index < kBitmapCount to tell the two
// encodings apart.
constexpr std::size_t kBitmapCount = 6;

// The small fields are widened to int so that a failed comparison prints numbers rather than
// characters.
struct Entry {
    int width, height, paletteSize, reserved, planes, bitsPerPixel;
    std::uint32_t length, offset;
};

Entry entryAt(std::size_t index) {
    // A 6-byte header comes before the 16-byte entries, so the last of seven starts at 102 and
    // ends at 118, where the first image begins.
    const std::size_t at = 6 + 16 * index;
    return Entry{
        static_cast<int>(readLE(faviconICO, at, 1)),
        static_cast<int>(readLE(faviconICO, at + 1, 1)),
        static_cast<int>(readLE(faviconICO, at + 2, 1)),
        static_cast<int>(readLE(faviconICO, at + 3, 1)),
        static_cast<int>(readLE(faviconICO, at + 4, 2)),
        static_cast<int>(readLE(faviconICO, at + 6, 2)),
        readLE(faviconICO, at + 8, 4),
        readLE(faviconICO, at + 12, 4),
    };
}

std::string_view imageData(std::size_t index) {
    const Entry entry = entryAt(index);
    // substr throws if the offset lies beyond the file but silently shortens a length that runs
    // over, so callers still have to check the size they get.
    return faviconICO.substr(entry.offset, entry.length);
}

// Straight RGBA, top row first, whatever the encoding it came from.
struct Raster {
    // Stays 0 when decoding failed. Tests assert the size first, before they touch a pixel.
    int size = 0;
    std::vector<std::uint8_t> rgba;

    const std::uint8_t* pixel(int x, int y) const {
        // x must be below size, since a larger x lands in the next row. Only the red byte is
        // bounds-checked; the other three follow it because the buffer holds whole pixels.
        return &rgba.at((static_cast<std::size_t>(y) * size + x) * 4);
    }
    // The pixel that covers a point of the 512-unit drawing.
    const std::uint8_t* at(double ux, double uy) const {
        // Truncation picks the covering pixel: at size 16, x 344 gives 10.75 and so column 10.
        // Points must stay below 512.
        return pixel(static_cast<int>(ux * size / 512), static_cast<int>(uy * size / 512));
    }
};

// Reads the colour part only; the mask after it has its own test. With size 16, stored row 0
// becomes y 15.
Raster decodeBitmap(std::string_view data, int size) {
    Raster raster;
    raster.size = size;
    raster.rgba.resize(static_cast<std::size_t>(size) * size * 4);
    for (int row = 0; row < size; ++row) {
        const int y = size - 1 - row;  // stored bottom row first
        for (int x = 0; x < size; ++x) {
            const std::size_t from = 40 + (static_cast<std::size_t>(row) * size + x) * 4;
            std::uint8_t* to = &raster.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            // The file holds blue, green, red, alpha, so the first and third bytes change places.
            to[0] = static_cast<std::uint8_t>(data.at(from + 2));
            to[1] = static_cast<std::uint8_t>(data.at(from + 1));
            to[2] = static_cast<std::uint8_t>(data.at(from + 0));
            to[3] = static_cast<std::uint8_t>(data.at(from + 3));
        }
    }
    return raster;
}

Raster decodePng(std::string_view data) {
    int width = 0, height = 0, channels = 0;
    // The final 4 asks for RGBA whatever the file holds; channels receives the file's own count
    // and is not used.
    stbi_uc* pixels =
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(data.data()),
                              static_cast<int>(data.size()), &width, &height, &channels, 4);
    Raster raster;
    // Failure and a non-square image both return the empty raster, so callers notice either
    // through its size. Freeing a null pointer does nothing.
    if (pixels == nullptr || width != height) {
        stbi_image_free(pixels);
        return raster;
    }
    raster.size = width;
    // The pixels are copied into the vector because stb's buffer is released on the next line.
    raster.rgba.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
    stbi_image_free(pixels);
    return raster;
}

// The CRC-32 that PNG uses, worked out bit by bit without a table, so it shares no code with the
// encoder that wrote the file.
std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) {
            // 0 - 1 wraps to all ones and 0 - 0 stays 0, so the polynomial is applied only when
            // the bit shifted out was set.
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

TEST(FaviconIco, HeaderAndDirectoryFollowTheLayout) {
    // Header and seven entries take 118 bytes; without them the reads below would throw.
    ASSERT_GE(faviconICO.size(), 6u + 16u * kLayout.size());
    // The three header words are a reserved 0, type 1 for an icon, and the number of images.
    EXPECT_EQ(readLE(faviconICO, 0, 2), 0u);
    EXPECT_EQ(readLE(faviconICO, 2, 2), 1u);
    EXPECT_EQ(readLE(faviconICO, 4, 2), kLayout.size());

    // Carried forward from the lengths the file itself states, so the check still works for the
    // PNG, whose length is not fixed in kLayout.
    std::uint32_t expectedOffset = 118;
    for (std::size_t i = 0; i < kLayout.size(); ++i) {
        SCOPED_TRACE("image " + std::to_string(kLayout[i].size));
        const Entry entry = entryAt(i);
        EXPECT_EQ(entry.width, kLayout[i].dimensionByte);
        EXPECT_EQ(entry.height, kLayout[i].dimensionByte);
        EXPECT_EQ(entry.paletteSize, 0);
        EXPECT_EQ(entry.reserved, 0);
        EXPECT_EQ(entry.planes, 1);
        EXPECT_EQ(entry.bitsPerPixel, 32);
        EXPECT_EQ(entry.offset, kLayout[i].offset);
        EXPECT_EQ(entry.offset, expectedOffset) << "images must lie back to back";
        if (kLayout[i].length != 0) {
            EXPECT_EQ(entry.length, kLayout[i].length);
        }
        expectedOffset = entry.offset + entry.length;
    }
    EXPECT_EQ(faviconICO.size(), expectedOffset) << "the last image must end the file";
}

TEST(FaviconIco, BitmapHeadersDescribeColourAndMask) {
    struct Field {
        const char* name;
        std::size_t offset;
        int width;
        std::uint32_t expected;
    };
    for (std::size_t i = 0; i < kBitmapCount; ++i) {
        const auto s = static_cast<std::uint32_t>(kLayout[i].size);
        SCOPED_TRACE("bitmap " + std::to_string(s));
        const std::string_view data = imageData(i);
        // The header gives twice the real height because it counts the colour rows and the mask
        // rows together: 32 for the 16-pixel image. The image size counts colour only, 4 * 16 * 16
        // = 1024.
        const std::array<Field, 11> fields{{
            {"header size", 0, 4, 40},
            {"width", 4, 4, s},
            {"height of colour part plus mask", 8, 4, 2 * s},
            {"planes", 12, 2, 1},
            {"bits per pixel", 14, 2, 32},
            {"compression", 16, 4, 0},
            {"image size", 20, 4, 4 * s * s},
            {"horizontal resolution", 24, 4, 0},
            {"vertical resolution", 28, 4, 0},
            {"colours used", 32, 4, 0},
            {"important colours", 36, 4, 0},
        }};
        for (const Field& field : fields) {
            EXPECT_EQ(readLE(data, field.offset, field.width), field.expected) << field.name;
        }
    }
}

TEST(FaviconIco, MaskBitsMarkExactlyTheTransparentPixels) {
    for (std::size_t i = 0; i < kBitmapCount; ++i) {
        const int s = kLayout[i].size;
        SCOPED_TRACE("bitmap " + std::to_string(s));
        const std::string_view data = imageData(i);
        const Raster raster = decodeBitmap(data, s);
        // One bit per pixel, rounded up to whole 32-bit words: 48 pixels need (48 + 31) / 32 = 2
        // words, so 8 bytes with 16 bits of padding. 16 pixels still take 4 bytes.
        const std::size_t rowBytes = static_cast<std::size_t>((s + 31) / 32) * 4;
        const std::size_t maskStart = 40 + static_cast<std::size_t>(4 * s * s);
        // Exact equality means nothing follows the mask, and it keeps the unchecked bits[] below
        // within range.
        ASSERT_EQ(data.size(), maskStart + rowBytes * s);
        int transparent = 0;
        for (int row = 0; row < s; ++row) {
            // Mask rows are stored bottom first, like the colour rows.
            const int y = s - 1 - row;
            const std::string_view bits = data.substr(maskStart + row * rowBytes, rowBytes);
            for (std::size_t bit = 0; bit < rowBytes * 8; ++bit) {
                // The leftmost pixel is the top bit of its byte: bit 10 sits in byte 1 and is
                // shifted down by 5.
                const bool set = (static_cast<std::uint8_t>(bits[bit / 8]) >> (7 - bit % 8)) & 1;
                if (bit >= static_cast<std::size_t>(s)) {
                    ASSERT_FALSE(set) << "padding bit " << bit << " in row " << row;
                    continue;
                }
                // Only alpha 0 counts as transparent. A smoothed edge pixel with alpha 1 must have
                // its mask bit clear.
                const bool clear = raster.pixel(static_cast<int>(bit), y)[3] == 0;
                transparent += clear;
                ASSERT_EQ(set, clear) << "pixel (" << bit << ", " << y << ")";
            }
        }
        // Without this, an image with no transparent pixel and an empty mask would pass.
        EXPECT_GT(transparent, 0) << "the corners outside the rounded tile are transparent";
    }
}

TEST(FaviconIco, PngCarriesOnlyHeaderDataAndEndChunks) {
    const std::string_view png = imageData(kLayout.size() - 1);
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));

    std::vector<std::string> chunks;
    std::size_t at = 8;
    // A chunk spends 12 bytes besides its data: length, type and checksum, four each. IHDR with 13
    // bytes of data therefore runs from 8 to 33.
    while (at + 12 <= png.size()) {
        const std::uint32_t length = readBE32(png, at);
        // Must come before the checksum is read, since the length is taken straight from the file.
        ASSERT_LE(at + 12 + length, png.size()) << "chunk overruns the image";
        const std::string type(png.substr(at + 4, 4));
        // The checksum covers type and data but not the length field, hence 4 + length bytes
        // starting at the type.
        EXPECT_EQ(readBE32(png, at + 8 + length), crc32(png.substr(at + 4, 4 + length)))
            << type << " checksum";
        if (type == "IHDR") {
            ASSERT_EQ(length, 13u);
            EXPECT_EQ(readBE32(png, at + 8), 256u);
            EXPECT_EQ(readBE32(png, at + 12), 256u);
            const std::array<int, 5> expected{8, 6, 0, 0,
                                              0};  // depth, RGBA, deflate, filter, no interlace
            for (std::size_t f = 0; f < expected.size(); ++f) {
                EXPECT_EQ(static_cast<std::uint8_t>(png[at + 16 + f]), expected[f])
                    << "IHDR byte " << 8 + f;
            }
        }
        chunks.push_back(type);
        at += 12 + length;
    }
    // The loop also stops when fewer than 12 bytes remain, so a short tail is caught here.
    EXPECT_EQ(at, png.size()) << "bytes after the last chunk";
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front(), "IHDR");
    EXPECT_EQ(chunks.back(), "IEND");
    // With at least three chunks, the first and last already checked, this loop sees one or more
    // IDAT and rejects any other kind in between.
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i], "IDAT") << "chunk " << i;
    }
}

// Every image, bitmap or PNG, must show the drawing the right way up, with straight alpha and
// the right channel order.
class FaviconImage : public ::testing::TestWithParam<std::size_t> {
  protected:
    Raster raster() const {
        const std::size_t index = GetParam();
        const std::string_view data = imageData(index);
        // A bitmap gets its size from kLayout, while the PNG reports its own; the size assertions
        // in the tests below therefore matter mainly for the PNG, where a failed decode gives 0.
        return index < kBitmapCount ? decodeBitmap(data, kLayout[index].size) : decodePng(data);
    }
};

TEST_P(FaviconImage, CornersAreTransparentAndTheTileCentreOpaque) {
    const Raster r = raster();
    ASSERT_EQ(r.size, kLayout[GetParam()].size);
    const int last = r.size - 1;
    for (const auto& [x, y] : {std::pair{0, 0}, {last, 0}, {0, last}, {last, last}}) {
        EXPECT_EQ(r.pixel(x, y)[3], 0) << "corner (" << x << ", " << y << ")";
    }
    // The middle half in each direction, rows and columns 4 to 11 at size 16. ASSERT stops at the
    // first bad pixel instead of reporting thousands.
    for (int y = r.size / 4; y < r.size * 3 / 4; ++y) {
        for (int x = r.size / 4; x < r.size * 3 / 4; ++x) {
            ASSERT_EQ(r.pixel(x, y)[3], 255) << "(" << x << ", " << y << ")";
        }
    }
}

TEST_P(FaviconImage, ShowsTheDiscLowerRightAndTheGradientBesideTheBars) {
    const Raster r = raster();
    ASSERT_EQ(r.size, kLayout[GetParam()].size);
    // Above the check mark on the disc: plain white. Flipped either way this point would fall
    // on a half-transparent bar.
    const std::uint8_t* disc = r.at(344, 280);
    // Even at size 16, the pixel covering this point spans 320 to 352 by 256 to 288, which lies
    // wholly inside the disc of radius 100 around (344, 348), so no edge smoothing can tint it.
    // The int vector makes a failure print numbers.
    EXPECT_EQ(std::vector<int>(disc, disc + 4), (std::vector<int>{255, 255, 255, 255}));
    // Left of the bars: the gradient, indigo near its start, so blue well above red and green.
    const std::uint8_t* tile = r.at(40, 256);
    // The gradient runs from 6366f1 to 8b5cf6, so red stays between 99 and 139 and blue between
    // 241 and 246. Swapping the two channels would break both limits below.
    EXPECT_EQ(tile[3], 255);
    EXPECT_GE(tile[2], 220) << "blue";
    EXPECT_LE(tile[0], 140) << "red";
    EXPECT_LE(tile[1], 140) << "green";
}

TEST_P(FaviconImage, EdgePixelsKeepTheTileColourUnscaledByAlpha) {
    const Raster r = raster();
    ASSERT_EQ(r.size, kLayout[GetParam()].size);
    int edgePixels = 0;
    for (int y = 0; y < r.size; ++y) {
        for (int x = 0; x < r.size; ++x) {
            const std::uint8_t* p = r.pixel(x, y);
            // Colour multiplied by alpha would give a blue of about 121 at alpha 128, far below
            // 200. Opaque pixels look the same either way and tell nothing, and fainter ones than
            // 32 are not judged.
            if (p[3] >= 32 && p[3] < 255) {
                ++edgePixels;
                ASSERT_GE(p[2], 200) << "blue at (" << x << ", " << y << ") alpha " << int{p[3]};
            }
        }
    }
    EXPECT_GT(edgePixels, 0) << "the tile's edge should be smoothed";
}

// Range leaves out its end, so the parameters are 0 to 6. The image size becomes the test's
// suffix, which has to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(EverySize, FaviconImage, ::testing::Range<std::size_t>(0, kLayout.size()),
                         [](const auto& info) { return std::to_string(kLayout[info.param].size); });

// The PNGs rendered for phones. `from` and `span`: the square of the 512-unit drawing that the
// image shows (all of it, or the tile alone for the Apple icon).
struct AppIconCase {
    const char* name;
    std::string_view png;
    int size;
    double from, span;
    bool transparentCorners;
};

class AppIcon : public ::testing::TestWithParam<AppIconCase> {};

TEST_P(AppIcon, ShowsTheDrawingAtItsSize) {
    const AppIconCase& c = GetParam();
    const Raster r = decodePng(c.png);
    ASSERT_EQ(r.size, c.size);
    // Maps drawing units to pixels through the crop. For the Apple icon, (344 - 16) * 180 / 480 =
    // 123 and (280 - 16) * 180 / 480 = 99; with from 0 and span 512 it matches Raster::at.
    const auto at = [&](double ux, double uy) {
        return r.pixel(static_cast<int>((ux - c.from) * c.size / c.span),
                       static_cast<int>((uy - c.from) * c.size / c.span));
    };
    const std::uint8_t* disc = at(344, 280);
    EXPECT_EQ(std::vector<int>(disc, disc + 4), (std::vector<int>{255, 255, 255, 255}));
    const std::uint8_t* tile = at(40, 256);
    EXPECT_EQ(tile[3], 255);
    EXPECT_GE(tile[2], 220) << "blue";
    EXPECT_LE(tile[0], 140) << "red";
    // iOS paints transparent pixels black: its icon's corners are the tile's gradient instead.
    const int last = r.size - 1;
    for (const auto& [x, y] : {std::pair{0, 0}, {last, 0}, {0, last}, {last, last}}) {
        const std::uint8_t* p = r.pixel(x, y);
        if (c.transparentCorners) {
            EXPECT_EQ(p[3], 0) << "corner (" << x << ", " << y << ")";
        } else {
            EXPECT_EQ(p[3], 255) << "corner (" << x << ", " << y << ")";
            // The gradient's blue never drops below 241, so a corner filled with black or another
            // dark colour fails here.
            EXPECT_GE(p[2], 200) << "blue at corner (" << x << ", " << y << ")";
        }
    }
}

// The Apple crop of 16 and 480 is the tile's own rectangle in the SVG, which removes the
// transparent margin. The names end up in test names, where gtest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Phones, AppIcon,
    ::testing::Values(AppIconCase{"manifest192", icon192PNG, 192, 0, 512, true},
                      AppIconCase{"manifest512", icon512PNG, 512, 0, 512, true},
                      AppIconCase{"apple180", appleTouchIconPNG, 180, 16, 480, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaviconSvg, DrawsTheDesign) {
    // Matched as exact text in any order, so even a change of spacing or attribute order in the
    // SVG must be repeated here. The rect fragment needs the longer raw-string delimiter because
    // url(#g) followed by a quote would end a plain one.
    const std::array<std::string_view, 10> fragments{
        R"(width="512" height="512" viewBox="0 0 512 512")",
        R"(<linearGradient id="g" x1="0" y1="0" x2="1" y2="1">)",
        R"(<stop offset="0" stop-color="#6366f1"/>)",
        R"(<stop offset="1" stop-color="#8b5cf6"/>)",
        R"svg(<rect x="16" y="16" width="480" height="480" rx="112" fill="url(#g)"/>)svg",
        R"(<circle cx="344" cy="348" r="100" fill="#fff"/>)",
        R"(d="M298 348l36 36 62-74")",
        R"(stroke="#7c5cf0" stroke-width="34")",
        R"(stroke-linecap="round" stroke-linejoin="round")",
        "</svg>",
    };
    for (const std::string_view fragment : fragments) {
        EXPECT_NE(faviconSVG.find(fragment), std::string_view::npos) << fragment;
    }
    // Nothing may come before the root element, not even an XML declaration.
    EXPECT_EQ(faviconSVG.substr(0, 4), "<svg");
}

// make is the function that builds the handler, not the handler itself, so a test can build
// several and compare what they return.
struct HandlerCase {
    const char* name;
    std::function<http::Handler()> make;
    std::string_view contentType;
    std::string_view body;
};

class IconHandler : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(IconHandler, AnswersEveryMethodWithTheWholeFileAndFixedHeaders) {
    const HandlerCase& c = GetParam();
    const http::Handler handler = c.make();
    for (const char* method : {"GET", "HEAD", "POST", "DELETE"}) {
        SCOPED_TRACE(method);
        // The method and the query must make no difference: each method gets status 200 and the
        // full body, HEAD included.
        const http::Request request{method, "/favicon", "v=2", std::nullopt, {}, {}};
        const auto exchange = handler(request);
        ASSERT_NE(exchange, nullptr);
        // Refusing the body does not end the exchange; finish() must still give the normal reply.
        EXPECT_FALSE(exchange->onBody("ignored")) << "icons take no request body";
        const http::Reply reply = exchange->finish();
        EXPECT_EQ(reply.status, 200);
        EXPECT_FALSE(reply.close);
        // The loop below indexes the headers, so their number is fixed first. Their order is
        // checked as well, and an added header fails the test.
        ASSERT_EQ(reply.headers.size(), 3u);
        const std::array<std::pair<std::string_view, std::string_view>, 3> expected{{
            {"Content-Type", c.contentType},
            {"Cache-Control", "public, max-age=86400"},
            {"X-Content-Type-Options", "nosniff"},
        }};
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(reply.headers[i].name, expected[i].first);
            EXPECT_EQ(reply.headers[i].value, expected[i].second);
        }
        ASSERT_NE(reply.body, nullptr);
        EXPECT_FALSE(reply.body->empty());
        EXPECT_EQ(reply.bodyView(), c.body);
    }
}

TEST_P(IconHandler, SharesOneBodyAcrossRequestsAndHandlers) {
    const HandlerCase& c = GetParam();
    const http::Request request{"GET", "/favicon", "", std::nullopt, {}, {}};
    const http::Reply first = c.make()(request)->finish();
    const http::Reply second = c.make()(request)->finish();
    // Compares addresses, not contents: a copy made per handler or per request would fail. Both
    // replies are still alive here, so equal addresses cannot come from reused memory, and each
    // reply has outlived the temporary handler and exchange it came from.
    EXPECT_EQ(first.body.get(), second.body.get());
}

// Each serving function is paired with the resource it must return, so a handler wired to the
// wrong image fails the body comparison even where the content type is the same.
INSTANTIATE_TEST_SUITE_P(
    Icons, IconHandler,
    ::testing::Values(HandlerCase{"svg", serveFaviconSVG, "image/svg+xml", faviconSVG},
                      HandlerCase{"ico", serveFaviconICO, "image/x-icon", faviconICO},
                      HandlerCase{"png192", serveIcon192PNG, "image/png", icon192PNG},
                      HandlerCase{"png512", serveIcon512PNG, "image/png", icon512PNG},
                      HandlerCase{"apple", serveAppleTouchIcon, "image/png", appleTouchIconPNG},
                      HandlerCase{"manifest", serveManifest, "application/manifest+json",
                                  webManifest}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvo
