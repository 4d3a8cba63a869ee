// Build-time packer for favicon.ico: reads square RGBA renderings of the icon, one per size, and
// writes them into one ICO file in the order given. Sizes below 256 become 32-bit bitmaps with an
// AND mask; the 256-pixel image becomes an embedded PNG, since that is the only form browsers and
// Windows accept at that size.
//
//   icogen OUTPUT.ico IMAGE.png...

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kMaxSize = 256;
constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kBitmapHeaderSize = 40;

// Straight (not premultiplied) RGBA, top row first, as stb_image delivers a PNG.
struct Image {
    int size = 0;
    std::vector<std::uint8_t> rgba;

    std::uint8_t channel(int x, int y, int c) const {
        return rgba[(static_cast<std::size_t>(y) * size + x) * 4 + c];
    }
};

struct Encoded {
    int size;
    Bytes data;
};

void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

struct StbFree {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

std::optional<Image> loadImage(const std::string& path, std::string& error) {
    int width = 0;
    int height = 0;
    int channels = 0;
    const std::unique_ptr<stbi_uc, StbFree> pixels(
        stbi_load(path.c_str(), &width, &height, &channels, 4));
    if (!pixels) {
        error = path + ": " + stbi_failure_reason();
        return std::nullopt;
    }
    if (width != height || width < 1 || width > kMaxSize) {
        error = path + ": " + std::to_string(width) + "x" + std::to_string(height) +
                " is not a square of 1 to 256 pixels";
        return std::nullopt;
    }
    Image image;
    image.size = width;
    const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
    image.rgba.assign(pixels.get(), pixels.get() + bytes);
    return image;
}

std::size_t maskRowBytes(int size) {
    return static_cast<std::size_t>((size + 31) / 32) * 4;
}

void appendBitmapHeader(Bytes& out, int size) {
    put32(out, kBitmapHeaderSize);
    put32(out, static_cast<std::uint32_t>(size));
    put32(out, static_cast<std::uint32_t>(2 * size));  // colour part and mask stacked
    put16(out, 1);                                     // planes
    put16(out, 32);                                    // bits per pixel
    put32(out, 0);                                     // no compression
    put32(out, static_cast<std::uint32_t>(4 * size * size));
    put32(out, 0);  // horizontal resolution
    put32(out, 0);  // vertical resolution
    put32(out, 0);  // colours used
    put32(out, 0);  // important colours
}

void appendColourRows(Bytes& out, const Image& image) {
    for (int y = image.size - 1; y >= 0; --y) {
        for (int x = 0; x < image.size; ++x) {
            out.push_back(image.channel(x, y, 2));
            out.push_back(image.channel(x, y, 1));
            out.push_back(image.channel(x, y, 0));
            out.push_back(image.channel(x, y, 3));
        }
    }
}

// Readers that ignore alpha fall back on the mask, so it marks exactly the fully transparent
// pixels; partly transparent edge pixels stay visible for them.
void appendMaskRows(Bytes& out, const Image& image) {
    const std::size_t rowBytes = maskRowBytes(image.size);
    for (int y = image.size - 1; y >= 0; --y) {
        Bytes row(rowBytes, 0);
        for (int x = 0; x < image.size; ++x) {
            if (image.channel(x, y, 3) == 0) {
                row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
}

Bytes encodeBitmap(const Image& image) {
    Bytes out;
    const auto s = static_cast<std::size_t>(image.size);
    out.reserve(kBitmapHeaderSize + 4 * s * s + s * maskRowBytes(image.size));
    appendBitmapHeader(out, image.size);
    appendColourRows(out, image);
    appendMaskRows(out, image);
    return out;
}

void appendToBytes(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    const auto* p = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

// Re-encoded from the decoded pixels rather than copied from the renderer's file, so the PNG
// carries only IHDR, IDAT and IEND and no background or colour-space chunks.
std::optional<Bytes> encodePng(const Image& image, std::string& error) {
    Bytes out;
    stbi_write_png_compression_level = 9;
    const int ok = stbi_write_png_to_func(appendToBytes, &out, image.size, image.size, 4,
                                          image.rgba.data(), image.size * 4);
    if (!ok) {
        error = "cannot encode the " + std::to_string(image.size) + "-pixel PNG";
        return std::nullopt;
    }
    return out;
}

std::optional<Encoded> encodeImage(const Image& image, std::string& error) {
    if (image.size < kMaxSize) {
        return Encoded{image.size, encodeBitmap(image)};
    }
    auto png = encodePng(image, error);
    if (!png) {
        return std::nullopt;
    }
    return Encoded{image.size, std::move(*png)};
}

Bytes assembleIco(const std::vector<Encoded>& images) {
    Bytes out;
    put16(out, 0);  // reserved
    put16(out, 1);  // icon
    put16(out, static_cast<std::uint16_t>(images.size()));
    std::size_t offset = kHeaderSize + kEntrySize * images.size();
    for (const Encoded& image : images) {
        const auto dimension = static_cast<std::uint8_t>(image.size == kMaxSize ? 0 : image.size);
        out.push_back(dimension);  // width
        out.push_back(dimension);  // height
        out.push_back(0);          // palette size
        out.push_back(0);          // reserved
        put16(out, 1);             // planes
        put16(out, 32);            // bits per pixel
        put32(out, static_cast<std::uint32_t>(image.data.size()));
        put32(out, static_cast<std::uint32_t>(offset));
        offset += image.data.size();
    }
    for (const Encoded& image : images) {
        out.insert(out.end(), image.data.begin(), image.data.end());
    }
    return out;
}

// Writes beside the target and renames, so an interrupted build never leaves a truncated icon
// that the next build would embed as up to date.
bool writeFile(const std::filesystem::path& path, const Bytes& bytes, std::string& error) {
    std::filesystem::path temp = path;
    temp += ".tmp";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        file.close();
        if (!file) {
            error = temp.string() + ": write failed";
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        error = path.string() + ": " + ec.message();
        return false;
    }
    return true;
}

std::optional<Bytes> buildIco(const std::vector<std::string>& inputs, std::string& error) {
    std::vector<Encoded> images;
    for (const std::string& path : inputs) {
        const auto image = loadImage(path, error);
        if (!image) {
            return std::nullopt;
        }
        auto encoded = encodeImage(*image, error);
        if (!encoded) {
            return std::nullopt;
        }
        images.push_back(std::move(*encoded));
    }
    return assembleIco(images);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: icogen OUTPUT.ico IMAGE.png...\n";
        return 2;
    }
    const std::vector<std::string> inputs(argv + 2, argv + argc);
    std::string error;
    const auto ico = buildIco(inputs, error);
    if (!ico || !writeFile(argv[1], *ico, error)) {
        std::cerr << "icogen: " << error << "\n";
        return 1;
    }
    return 0;
}
