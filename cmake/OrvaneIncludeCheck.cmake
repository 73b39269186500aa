# orvane_check_includes(): a step of the default build that fails when a source includes a header of a
# folder its target does not link (directly or through what it links publicly), when a file of the
# platform layer reaches into the engine, or when a shipped target compiles or links anything from
# tests/. Call it once, after every target is defined. The configure step writes down what each target
# links and compiles; CheckIncludes.cmake reads that and the sources' #include "..." lines.

set(_orvane_include_check_script "${CMAKE_CURRENT_LIST_DIR}/CheckIncludes.cmake")

# The project's own library and executable targets in `dir` and below.
function(_orvane_project_targets out dir)
  set(found "")
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _orvane_project_targets(below "${subdir}")
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The targets named in a link list, without generator expressions and the directory markers that
# target_link_libraries adds when called from another folder. Link-only entries (a static library's
# private dependencies) give no right to include and are left out.
function(_orvane_link_targets out)
  set(found "")
  foreach(entry IN LISTS ARGN)
    string(REGEX REPLACE "::@\\(.*\\)$" "" entry "${entry}")
    if(entry STREQUAL "" OR entry MATCHES "\\$<" OR NOT TARGET "${entry}")
      continue()
    endif()
    get_target_property(aliased "${entry}" ALIASED_TARGET)
    if(aliased)
      set(entry ${aliased})
    endif()
    get_target_property(imported "${entry}" IMPORTED)
    if(NOT imported)
      list(APPEND found ${entry})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The project folders (relative to the source tree) whose files a target compiles.
function(_orvane_source_folders out_folders out_files target)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(folders "")
  set(files "")
  get_target_property(folder ${target} ORVANE_FOLDER)
  if(folder)
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${folder}")
    list(APPEND folders "${folder}")
  endif()
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(c|cc|cpp|cxx|h|hh|hpp|hxx)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${source}" generated)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${source}" inside)
    if(generated OR NOT inside)
      continue()
    endif()
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
    list(APPEND files "${relative}")
    cmake_path(GET relative PARENT_PATH parent)
    list(APPEND folders "${parent}")
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(${out_folders} ${folders} PARENT_SCOPE)
  set(${out_files} ${files} PARENT_SCOPE)
endfunction()

function(orvane_check_includes)
  _orvane_project_targets(targets "${PROJECT_SOURCE_DIR}")
  set(manifest "# Written by the configure step for CheckIncludes.cmake.\n")
  string(APPEND manifest "set(ORVANE_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")\n")
  set(scanned "")
  foreach(target IN LISTS targets)
    _orvane_source_folders(folders files ${target})
    set(folders_${target} ${folders})
    set(files_${target} ${files})
    list(APPEND scanned ${files})
    foreach(folder IN LISTS folders)
      list(APPEND owners_${folder} ${target})
      list(APPEND all_folders "${folder}")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES all_folders)
  foreach(folder IN LISTS all_folders)
    string(APPEND manifest "set(\"owners_${folder}\" \"${owners_${folder}}\")\n")
  endforeach()

  foreach(target IN LISTS targets)
    # What the target may include: its own folders and those of everything it links, following the
    # public (interface) links of each linked target.
    get_target_property(type ${target} TYPE)
    set(direct "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${target} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    _orvane_link_targets(queue ${direct} ${interface})
    set(linked "")
    while(queue)
      list(POP_FRONT queue next)
      if(next IN_LIST linked OR next STREQUAL target)
        continue()
      endif()
      list(APPEND linked ${next})
      get_target_property(interface ${next} INTERFACE_LINK_LIBRARIES)
      _orvane_link_targets(more ${interface})
      list(APPEND queue ${more})
    endwhile()
    get_target_property(source_dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH where "${PROJECT_SOURCE_DIR}" "${source_dir}")
    set(shipped TRUE)
    if(where MATCHES "^tests(/|$)")
      set(shipped FALSE)
    endif()
    string(APPEND manifest "list(APPEND ORVANE_TARGETS ${target})\n"
      "set(\"shipped_${target}\" ${shipped})\n"
      "set(\"linked_${target}\" \"${linked}\")\n"
      "set(\"folders_${target}\" \"${folders_${target}}\")\n"
      "set(\"files_${target}\" \"${files_${target}}\")\n")
  endforeach()

  set(manifest_file "${CMAKE_BINARY_DIR}/include-check/targets.cmake")
  set(stamp "${CMAKE_BINARY_DIR}/include-check/passed")
  # Written only when it changes, so a reconfigure alone does not rerun the check.
  file(CONFIGURE OUTPUT "${manifest_file}" CONTENT "${manifest}" @ONLY)
  list(REMOVE_DUPLICATES scanned)
  list(TRANSFORM scanned PREPEND "${PROJECT_SOURCE_DIR}/")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}" -DMANIFEST=${manifest_file} -P "${_orvane_include_check_script}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS "${manifest_file}" "${_orvane_include_check_script}" ${scanned}
    COMMENT "Checking that every folder includes only what it links"
    VERBATIM)
  add_custom_target(orvane_include_check ALL DEPENDS "${stamp}")
endfunction()
