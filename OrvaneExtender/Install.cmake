# cmake --install puts both programs, the desktop entry, the icon and the AppStream metainfo in their
# places under the prefix; cpack -G DEB packages the same, with Debian package names as dependencies.
include(GNUInstallDirs)
install(TARGETS orvane-extender RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The front end is defined after this folder (tools/ comes later): its rule is added once the whole
# project has been read.
function(orvane_install_cli)
  if(TARGET orvane-extender-cli)
    install(TARGETS orvane-extender-cli RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL orvane_install_cli)
install(FILES resources/orvane-extender.desktop DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES resources/orvane-extender.svg DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
foreach(size IN LISTS app_icon_sizes)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/orvane-extender.png"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()
install(FILES resources/org.orvane.OrvaneExtender.metainfo.xml DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

set(CPACK_PACKAGE_NAME "orvane-extender")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "OrvaneExtender developers <dev@orvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Use other devices on the network as displays")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
# The libraries the programs link, by their Debian 12 package names, and the services they talk to.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libqt6widgets6, libqt6openglwidgets6, libqt6opengl6, libqt6network6, libqt6gui6, libqt6core6, qt6-qpa-plugins, libqt6svg6, \
libavahi-client3, avahi-daemon, libavcodec59, libavutil57, libswscale6, libx264-164, libyuv0, \
libx11-6, libxext6, libxrandr2, libxtst6, libxdamage1, libxfixes3, libxss1, libsystemd0, libicu72, \
zlib1g, libgl1, libstdc++6, libc6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri")
include(CPack)
