// The board's icon in its forms (the vector drawing, the ICO file, the PNGs of the web app
// manifest and the Apple touch icon) and the manifest itself, compiled into the program and
// served unchanged with a one-day cache lifetime. Any method is answered; the bytes never change
// at run time.
#pragma once

#include <string_view>

#include "http/routing.hpp"

namespace zelvo::resources {
extern const std::string_view faviconSVG, faviconICO, icon192PNG, icon512PNG, appleTouchIconPNG,
    webManifest;
}

namespace zelvo {

http::Handler serveFaviconSVG();
http::Handler serveFaviconICO();
http::Handler serveIcon192PNG();
http::Handler serveIcon512PNG();
http::Handler serveAppleTouchIcon();
http::Handler serveManifest();

}  // namespace zelvo
