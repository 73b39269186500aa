# orvane_backend_kwin_services: display services and input on KDE Plasma (KWin), the output devices, their
# order and the output management transactions, and fake input, over KWin's own Wayland protocols from
# plasma-wayland-protocols. The connection and the output model come from Wlroots/, the stylus from UInput/;
# both folders are read after this one, so what they are built from is asked for instead of their targets.
# Included by this folder's CMakeLists; a return() here ends only this file.
# The KWin interfaces the KWin backends use (the output devices and their management, which KWin 5.27
# gives every program, included): a program that opens them lists these in X-KDE-Wayland-Interfaces of its
# .desktop file, the installed programs' entries and the tests' alike.
set_property(GLOBAL PROPERTY ORVANE_KWIN_WAYLAND_INTERFACES
  "zkde_screencast_unstable_v1,org_kde_kwin_fake_input,kde_output_management_v2,kde_output_device_v2,kde_output_order_v1,kde_primary_output_v1")
pkg_check_modules(KWIN_WAYLAND_CLIENT IMPORTED_TARGET wayland-client)
pkg_check_modules(KWIN_SYSTEMD_BUS IMPORTED_TARGET libsystemd)
find_program(KWIN_WAYLAND_SCANNER wayland-scanner)
find_path(KWIN_PLASMA_PROTOCOLS kde-output-device-v2.xml PATHS /usr/share/plasma-wayland-protocols)
find_path(LIBYUV_INCLUDE_DIR libyuv.h)
find_library(LIBYUV_LIBRARY yuv)
if(NOT KWIN_WAYLAND_CLIENT_FOUND OR NOT KWIN_SYSTEMD_BUS_FOUND OR NOT KWIN_WAYLAND_SCANNER OR NOT KWIN_PLASMA_PROTOCOLS
   OR NOT LIBYUV_INCLUDE_DIR OR NOT LIBYUV_LIBRARY OR NOT EXISTS "/usr/include/linux/uinput.h")
  message(STATUS "KWin display services and input not built: need wayland-client, libsystemd, wayland-scanner, "
    "plasma-wayland-protocols and the wlroots backend")
  return()
endif()

add_library(orvane_backend_kwin_services STATIC
  KWinDisplayServices.cpp KWinDisplayServices.hpp
  KWinFakeInputPoster.cpp KWinFakeInputPoster.hpp
  KWinOutputDevices.cpp KWinOutputDevices.hpp)
orvane_wayland_protocols(orvane_backend_kwin_services "${KWIN_WAYLAND_SCANNER}"
  "${KWIN_PLASMA_PROTOCOLS}/kde-output-device-v2.xml"
  "${KWIN_PLASMA_PROTOCOLS}/kde-output-management-v2.xml"
  "${KWIN_PLASMA_PROTOCOLS}/kde-output-order-v1.xml"
  "${KWIN_PLASMA_PROTOCOLS}/kde-primary-output-v1.xml"
  "${KWIN_PLASMA_PROTOCOLS}/fake-input.xml")
target_include_directories(orvane_backend_kwin_services PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(orvane_backend_kwin_services
  PUBLIC orvane_platform orvane_runtime orvane_backend_wlroots
  PRIVATE orvane_backend_uinput PkgConfig::KWIN_WAYLAND_CLIENT PkgConfig::KWIN_SYSTEMD_BUS Threads::Threads)
