# Helpers that keep every module's CMake short. Each engine folder is its own static library made of
# the sources in that folder, so a module that does not build does not stop the others.

# orvane_module(<target> <folder> [DEPS <targets...>])
function(orvane_module target folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  file(GLOB headers CONFIGURE_DEPENDS "${folder}/*.hpp")
  if(sources)
    add_library(${target} STATIC ${sources} ${headers})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  # The folder is the module's even while it holds only headers (see OrvaneIncludeCheck.cmake).
  set_property(TARGET ${target} PROPERTY ORVANE_FOLDER "${CMAKE_CURRENT_SOURCE_DIR}/${folder}")
endfunction()

# orvane_unit_tests(<target> <folder> [LIBS <targets...>] [LABELS <label>])
# One GoogleTest executable from the test sources of a folder, registered test by test with CTest.
function(orvane_unit_tests target folder)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} orvane_test_support GTest::gmock GTest::gtest_main)
  # gtest_discover_tests writes property values unquoted, so a test gets exactly one label: the one
  # given (such as "threaded", which the TSan run selects), else "unit".
  list(LENGTH ARG_LABELS label_count)
  if(label_count GREATER 1)
    message(FATAL_ERROR "orvane_unit_tests(${target}): give at most one label")
  elseif(label_count EQUAL 0)
    set(ARG_LABELS unit)
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${ARG_LABELS})
endfunction()

# orvane_add_subfolders(): adds every folder beside the calling CMakeLists that has a CMakeLists of
# its own, so that a new backend, test suite or tool is picked up without editing a shared file.
function(orvane_add_subfolders)
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${entry}" AND EXISTS "${entry}/CMakeLists.txt")
      add_subdirectory("${entry}")
    endif()
  endforeach()
endfunction()

# orvane_wayland_protocols(<target> <wayland-scanner> <protocol.xml...>): the client header and code of
# each Wayland protocol, generated into the target's build folder and compiled into the target, whose
# sources include them as "<protocol>-client-protocol.h".
function(orvane_wayland_protocols target scanner)
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/protocols")
  foreach(xml IN LISTS ARGN)
    get_filename_component(protocol "${xml}" NAME_WE)
    add_custom_command(
      OUTPUT "${generated}/${protocol}-client-protocol.h" "${generated}/${protocol}-protocol.c"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${generated}"
      COMMAND "${scanner}" client-header "${xml}" "${generated}/${protocol}-client-protocol.h"
      COMMAND "${scanner}" private-code "${xml}" "${generated}/${protocol}-protocol.c"
      DEPENDS "${xml}" VERBATIM)
    target_sources(${target} PRIVATE "${generated}/${protocol}-client-protocol.h"
      "${generated}/${protocol}-protocol.c")
  endforeach()
  target_include_directories(${target} PRIVATE "${generated}")
endfunction()
