# cmake -DMANIFEST=<build>/include-check/targets.cmake -P CheckIncludes.cmake
# The check that orvane_check_includes() (OrvaneIncludeCheck.cmake) adds to the build. It reads each
# target's sources for #include "folder/..." lines and fails, naming the file, the include and the
# missing link, when
#  - the included header's folder belongs to a target that the including target does not link,
#  - a file of the platform layer (OrvaneKit/Platform/, its backends included) includes an engine folder,
#  - a file of FrontEnd/ (what the front ends share) includes OrvaneExtender/ or tools/, or a file of the
#    application (OrvaneExtender/) includes tools/, linked or not,
#  - a shipped target (one defined outside tests/) compiles a file of tests/ or links a test target.
cmake_minimum_required(VERSION 3.25)
include("${MANIFEST}")

set(problems "")

foreach(target IN LISTS ORVANE_TARGETS)
  set(allowed ${folders_${target}})
  foreach(linked IN LISTS linked_${target})
    list(APPEND allowed ${folders_${linked}})
    if(shipped_${target} AND NOT shipped_${linked})
      list(APPEND problems "${target} ships with the program but links ${linked}, a target of tests/")
    endif()
  endforeach()

  foreach(file IN LISTS files_${target})
    if(shipped_${target} AND file MATCHES "^tests/")
      list(APPEND problems "${target} ships with the program but compiles ${file}, a file of tests/")
    endif()
    if(NOT DEFINED "includes_${file}")
      file(STRINGS "${ORVANE_SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/[^\"]+\"")
      set(found "")
      foreach(line IN LISTS lines)
        if(line MATCHES "\"([^\"]+)\"")
          list(APPEND found "${CMAKE_MATCH_1}")
        endif()
      endforeach()
      set("includes_${file}" "${found}")
    endif()

    foreach(include IN LISTS "includes_${file}")
      if(file MATCHES "^OrvaneKit/Platform/" AND include MATCHES "^OrvaneKit/"
         AND NOT include MATCHES "^OrvaneKit/(Platform|Runtime)/")
        list(APPEND problems
          "${file}: #include \"${include}\": Platform/ and its backends build on Platform/ and Runtime/ only")
        continue()
      endif()
      if(file MATCHES "^FrontEnd/" AND include MATCHES "^(OrvaneExtender|tools)/")
        list(APPEND problems
          "${file}: #include \"${include}\": FrontEnd/ builds on OrvaneKit/ only, never on OrvaneExtender/ or tools/")
        continue()
      endif()
      if(file MATCHES "^OrvaneExtender/" AND include MATCHES "^tools/")
        list(APPEND problems
          "${file}: #include \"${include}\": OrvaneExtender/ builds on FrontEnd/ and OrvaneKit/, never on tools/")
        continue()
      endif()
      cmake_path(GET include PARENT_PATH folder)
      if(NOT DEFINED "owners_${folder}" OR folder IN_LIST allowed)
        continue()
      endif()
      string(REPLACE ";" " or " owners "${owners_${folder}}")
      list(APPEND problems
        "${file}: #include \"${include}\": ${target} does not link ${owners}, the target of ${folder}/")
    endforeach()
  endforeach()
endforeach()

if(problems)
  list(REMOVE_DUPLICATES problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Includes that the CMake dependencies do not match:\n  ${text}\n"
    "Link the missing target (a module's DEPS, a backend's target_link_libraries) or drop the include.")
endif()
