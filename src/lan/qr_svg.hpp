// A QR code as SVG markup, encoded by libqrencode and drawn from its module matrix.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvo::lan {

// nullopt when the text cannot be encoded.
std::optional<std::string> qrSvg(std::string_view text);

}  // namespace zelvo::lan
