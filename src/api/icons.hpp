// The board's icon in its two forms, compiled into the program and served unchanged with a
// one-day cache lifetime. Any method is answered; the bytes never change at run time.
#pragma once

#include <string_view>

#include "http/routing.hpp"

namespace zelvo::resources {
extern const std::string_view faviconSVG, faviconICO;
}

namespace zelvo {

http::Handler serveFaviconSVG();
http::Handler serveFaviconICO();

}  // namespace zelvo
