# What `make install` and the Debian package put on the system, from packaging/ and the build:
# the program, the desktop entry, the icon in the hicolor theme, the man page, the systemd user
# units (the board's sockets and service, the reminder's service and timer), and the
# documentation.
include(GNUInstallDirs)
# Installing (and packaging) takes what is built; the tests need not be built for it.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The board's fixed address when the user enables zelvo.socket: a port below Linux's ephemeral
# range that IANA has not assigned.
set(ZELVO_SOCKET_PORT 29470)
# The network listener's port (zelvo's -lan-port default), held by zelvo-lan.socket.
set(ZELVO_LAN_PORT 29471)
set(ZELVO_MAINTAINER "zelvo developers <zelvo-dev@example.org>" CACHE STRING
    "Maintainer of the Debian package, as Name <address>")
# systemd reads user units from lib/systemd/user under /usr and /usr/local alike; Debian's
# multiarch libdir is not the place.
set(ZELVO_USER_UNITDIR lib/systemd/user)

find_program(GZIP gzip REQUIRED)
set(ZELVO_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)

# The man page and the changelog carry the version; both are installed compressed, as Debian
# wants them, without a time stamp in the gzip header.
string(TIMESTAMP ZELVO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${ZELVO_PACKAGING}/changelog.in ${ZELVO_GEN}/changelog @ONLY)
configure_file(${ZELVO_PACKAGING}/zelvo.1.in ${ZELVO_GEN}/zelvo.1 @ONLY)
foreach(doc zelvo.1 changelog)
  add_custom_command(
    OUTPUT ${ZELVO_GEN}/${doc}.gz
    COMMAND ${GZIP} -9 -n -c ${ZELVO_GEN}/${doc} > ${ZELVO_GEN}/${doc}.gz
    DEPENDS ${ZELVO_GEN}/${doc}
    COMMENT "Compressing ${doc}")
endforeach()
add_custom_target(zelvo_docs ALL DEPENDS ${ZELVO_GEN}/zelvo.1.gz ${ZELVO_GEN}/changelog.gz)
configure_file(${ZELVO_PACKAGING}/zelvo.socket.in ${ZELVO_GEN}/zelvo.socket @ONLY)
configure_file(${ZELVO_PACKAGING}/zelvo-lan.socket.in ${ZELVO_GEN}/zelvo-lan.socket @ONLY)

install(TARGETS zelvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${ZELVO_PACKAGING}/zelvo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ZELVO_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME zelvo.svg)
foreach(png ${ZELVO_ICON_PNGS})
  string(REGEX MATCH "[0-9]+\\.png$" size ${png})
  string(REPLACE ".png" "" size ${size})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME zelvo.png)
endforeach()
install(FILES ${ZELVO_GEN}/zelvo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md ${ZELVO_PACKAGING}/copyright ${ZELVO_GEN}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The services name the program by its installed path, which is known only when installing:
# /usr/local for `make install`, /usr inside the Debian package.
install(CODE "
  set(ZELVO_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${ZELVO_PACKAGING}/zelvo.service.in\" \"${ZELVO_GEN}/installed/zelvo.service\" @ONLY)
  configure_file(\"${ZELVO_PACKAGING}/zelvo-remind.service.in\"
                 \"${ZELVO_GEN}/installed/zelvo-remind.service\" @ONLY)
")
install(FILES ${ZELVO_GEN}/zelvo.socket ${ZELVO_GEN}/zelvo-lan.socket
              ${ZELVO_GEN}/installed/zelvo.service
              ${ZELVO_GEN}/installed/zelvo-remind.service ${ZELVO_PACKAGING}/zelvo-remind.timer
        DESTINATION ${ZELVO_USER_UNITDIR})

# --- the Debian package: `make package` ----------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Staged with DESTDIR, so that CMAKE_INSTALL_PREFIX reads /usr while the package is made.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT ${ZELVO_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZELVO_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS systemd)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "personal to-do board served on 127.0.0.1")
set(CPACK_PACKAGE_DESCRIPTION "zelvo keeps one board of tasks in a JSON file under your configuration
directory and serves it to your web browser on the loopback address only.
The board (in Korean) has three columns, quick add with inline tags,
priority and due date, drag and drop, keyboard commands, subtasks, undo,
light and dark themes, and Markdown export.

It starts from the application menu, or on demand at a fixed address
through the systemd user socket zelvo.socket, and ends by itself ten
minutes after the last board tab was closed.")
include(CPack)
