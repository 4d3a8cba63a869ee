#include "lan/qr_svg.hpp"

#include <qrencode.h>

#include <memory>

namespace zelvo::lan {

namespace {

constexpr int quietZone = 4;  // modules of white around the code, as scanners expect

}  // namespace

std::optional<std::string> qrSvg(std::string_view text) {
    const std::string input(text);
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(input.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code) {
        return std::nullopt;
    }
    const int width = code->width;
    const int size = width + 2 * quietZone;
    const std::string side = std::to_string(size);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + side + " " +
                      side + "\" shape-rendering=\"crispEdges\" role=\"img\">" + "<rect width=\"" +
                      side + "\" height=\"" + side + "\" fill=\"#fff\"/>" +
                      "<path fill=\"#000\" d=\"";
    // One path, one unit square per dark module (the low bit of each of libqrencode's bytes).
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x) {
            if ((code->data[y * width + x] & 1) != 0) {
                svg += 'M';
                svg += std::to_string(x + quietZone);
                svg += ' ';
                svg += std::to_string(y + quietZone);
                svg += "h1v1h-1z";
            }
        }
    }
    svg += "\"/></svg>";
    return svg;
}

}  // namespace zelvo::lan
