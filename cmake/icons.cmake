# favicon.ico is generated from web/favicon.svg at build time: rsvg-convert renders one PNG per
# size, and the host tool icogen packs them (bitmaps up to 128 pixels, a PNG at 256). The web app
# manifest's icons (192 and 512 pixels) and the Apple touch icon (180) are rendered the same way.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)

add_executable(icogen tools/icogen.cpp)
# icogen runs during the build, so a sanitizer build must not hand it the sanitizer runtimes:
# LeakSanitizer, for one, refuses to run under ptrace and would fail the whole build.
foreach(property COMPILE_OPTIONS LINK_OPTIONS)
  get_target_property(options icogen ${property})
  if(options)
    list(FILTER options EXCLUDE REGEX "^-f(no-)?sanitize")
    set_target_properties(icogen PROPERTIES ${property} "${options}")
  endif()
endforeach()

set(ZELVO_ICON_SVG ${CMAKE_SOURCE_DIR}/web/favicon.svg)
set(ZELVO_ICON_PNGS "")
foreach(size 16 24 32 48 64 128 256)
  set(png ${ZELVO_GEN}/favicon-${size}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${ZELVO_ICON_SVG}
    DEPENDS ${ZELVO_ICON_SVG}
    COMMENT "Rendering favicon at ${size} pixels"
    VERBATIM)
  list(APPEND ZELVO_ICON_PNGS ${png})
endforeach()

add_custom_command(
  OUTPUT ${ZELVO_GEN}/favicon.ico
  COMMAND icogen ${ZELVO_GEN}/favicon.ico ${ZELVO_ICON_PNGS}
  DEPENDS icogen ${ZELVO_ICON_PNGS} ${ZELVO_ICON_SVG}
  COMMENT "Packing favicon.ico"
  VERBATIM)
zelvo_embed(faviconICO ${ZELVO_GEN}/favicon.ico)

# The manifest's icons keep the tile's transparent margin, as the browser shows them as drawn.
foreach(size 192 512)
  set(png ${ZELVO_GEN}/icon-${size}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${ZELVO_ICON_SVG}
    DEPENDS ${ZELVO_ICON_SVG}
    COMMENT "Rendering the app icon at ${size} pixels"
    VERBATIM)
  zelvo_embed(icon${size}PNG ${png})
endforeach()

# iOS fills transparent pixels with black and rounds the corners itself: its icon is the same
# drawing cropped to the tile, with the tile's gradient behind the rounded corners.
set(ZELVO_APPLE_ICON_SVG ${CMAKE_SOURCE_DIR}/web/apple-touch-icon.svg)
add_custom_command(
  OUTPUT ${ZELVO_GEN}/apple-touch-icon.png
  COMMAND ${RSVG_CONVERT} -w 180 -h 180 -o ${ZELVO_GEN}/apple-touch-icon.png ${ZELVO_APPLE_ICON_SVG}
  DEPENDS ${ZELVO_APPLE_ICON_SVG} ${ZELVO_ICON_SVG}
  COMMENT "Rendering the Apple touch icon"
  VERBATIM)
zelvo_embed(appleTouchIconPNG ${ZELVO_GEN}/apple-touch-icon.png)
