# favicon.ico is generated from web/favicon.svg at build time: rsvg-convert renders one PNG per
# size, and the host tool icogen packs them (bitmaps up to 128 pixels, a PNG at 256).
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
