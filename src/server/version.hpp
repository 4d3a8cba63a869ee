#pragma once

#include <string_view>

namespace zelvo {

// The program's version, printed by -version and shown in the page's footer.
inline constexpr std::string_view version = "v0.3.1";

}  // namespace zelvo
