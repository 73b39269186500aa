# cmake --install puts both programs, their desktop entries, the icon and the AppStream metainfo in their
# places under the prefix; cpack -G DEB packages the same, with Debian package names as dependencies.
include(GNUInstallDirs)
# KWin grants its screen casts, fake input and output management only to a program that an installed
# desktop entry lists them for and names by its full path (the first word of Exec=): the entries are
# written with the prefix they are installed under (cpack's /usr, or cmake --install's).
function(orvane_install_desktop_entry template)
  include(GNUInstallDirs)  # also where a deferred call runs
  get_filename_component(entry "${template}" NAME_WLE)
  set(source "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/resources/${template}")
  set(written "${PROJECT_BINARY_DIR}/OrvaneExtender/${entry}")
  install(CODE "
    set(bindir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    configure_file(\"${source}\" \"${written}\" @ONLY)
    file(INSTALL \"${written}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")")
endfunction()
install(TARGETS orvane-extender RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The front end is defined after this folder (tools/ comes later): its rule is added once the whole
# project has been read.
function(orvane_install_cli)
  if(TARGET orvane-extender-cli)
    install(TARGETS orvane-extender-cli RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
    orvane_install_desktop_entry(orvane-extender-cli.desktop.in)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL orvane_install_cli)
orvane_install_desktop_entry(orvane-extender.desktop.in)
install(FILES resources/orvane-extender.svg DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
foreach(size IN LISTS app_icon_sizes)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/orvane-extender.png"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()
install(FILES resources/org.orvane.OrvaneExtender.metainfo.xml DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# What Debian's policy asks of every package: a copyright file and a changelog (a native package's, gzip
# -9n so that two builds give the same bytes) under /usr/share/doc.
set(package_doc "${CMAKE_CURRENT_BINARY_DIR}/package-doc")
file(MAKE_DIRECTORY "${package_doc}")
configure_file(resources/copyright "${package_doc}/copyright" COPYONLY)
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${package_doc}/changelog"
  "orvane-extender (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- OrvaneExtender developers <dev@orvane.invalid>  ${changelog_date}\n")
execute_process(COMMAND gzip -9nf "${package_doc}/changelog" RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip failed on the package changelog")
endif()
install(FILES "${package_doc}/copyright" "${package_doc}/changelog.gz"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/orvane-extender")

set(CPACK_PACKAGE_NAME "orvane-extender")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "OrvaneExtender developers <dev@orvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Use other devices on the network as displays")
set(CPACK_PACKAGE_DESCRIPTION
  "OrvaneExtender extends or mirrors this computer's screen to other devices on\n\
the local network over H.264, and posts their pointer and pen input back:\n\
another computer running it in its monitor role, or a tablet or phone with a\n\
browser. It finds viewers by DNS-SD, runs on X11, sway and GNOME, and can\n\
itself show another computer's screen.")
# Debug information stays out of the package.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
# The shared libraries the programs link come from dpkg-shlibdeps, run on the installed programs, so the
# list cannot fall behind the code. By hand only what no program links but they need at run time: Qt's
# platform and image plugins (its SVG plugin draws the scalable icon; Wayland sessions want Qt's Wayland
# platform), and the mDNS daemon that browsing and advertising talk to. Recommended: what only some
# desktops need (PipeWire carries the screen on GNOME, software OpenGL for the monitor window).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6, qt6-wayland, avahi-daemon")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire, wireplumber, libgl1-mesa-dri")
include(CPack)
