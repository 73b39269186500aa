# cmake -DCMAKE_DIR=<project>/cmake -DFIXTURE=<this folder>/fixture -DWORK=<scratch dir> -DGENERATOR=<gen>
#       -P IncludeCheckTest.cmake
# Configures the fixture project and runs its include check: the check must fail, naming each wrong
# include and nothing that its targets link.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${FIXTURE}" -B "${WORK}" -G "${GENERATOR}"
  "-DORVANE_CMAKE_DIR=${CMAKE_DIR}"
  RESULT_VARIABLE configured OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the fixture does not configure:\n${output}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}" --target orvane_include_check
  RESULT_VARIABLE checked OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(checked EQUAL 0)
  message(FATAL_ERROR "the include check passed a fixture full of wrong includes:\n${output}")
endif()

set(expected
  # not linked at all
  "OrvaneKit/Top/Top.cpp: #include \"OrvaneKit/Side/Side.hpp\": fixture_top does not link fixture_side, the target of OrvaneKit/Side/"
  # reached only through another target's private link
  "tools/Tool.cpp: #include \"OrvaneKit/Base/Base.hpp\": fixture_tool does not link fixture_base, the target of OrvaneKit/Base/"
  # linked, but the platform layer never builds on the engine
  "OrvaneKit/Platform/Linux/Back/Back.cpp: #include \"OrvaneKit/Base/Base.hpp\": Platform/ and its backends build on Platform/ and Runtime/ only"
  # the front ends' shared layer never builds on a front end, linked or not
  "FrontEnd/Front.cpp: #include \"tools/support/Support.hpp\": FrontEnd/ builds on OrvaneKit/ only, never on OrvaneExtender/ or tools/"
  "FrontEnd/Front.cpp: #include \"OrvaneExtender/Window.hpp\": FrontEnd/ builds on OrvaneKit/ only, never on OrvaneExtender/ or tools/"
  # linked, but the application builds on FrontEnd/, not on the command line's code
  "OrvaneExtender/App.cpp: #include \"tools/support/Support.hpp\": OrvaneExtender/ builds on FrontEnd/ and OrvaneKit/, never on tools/"
  "fixture_tool ships with the program but compiles tests/Helper.cpp, a file of tests/")
set(allowed
  "OrvaneKit/Side/Side.cpp:"                               # a private link is a link
  "OrvaneExtender/App.cpp: #include \"OrvaneKit/Base/"      # Base comes through Top's public link
  "OrvaneExtender/App.cpp: #include \"FrontEnd/"            # the app builds on the shared layer
  "OrvaneKit/Top/Top.cpp: #include \"OrvaneKit/Base/"      # a direct dependency
  "FrontEnd/Front.cpp: #include \"OrvaneKit/"               # the shared layer builds on OrvaneKit
  "tools/Tool.cpp: #include \"FrontEnd/"                    # and so does the command line
  "tools/Tool.cpp: #include \"OrvaneKit/Side/")
set(failures "")
foreach(line IN LISTS expected)
  string(FIND "${output}" "${line}" at)
  if(at EQUAL -1)
    string(APPEND failures "not reported: ${line}\n")
  endif()
endforeach()
foreach(line IN LISTS allowed)
  string(FIND "${output}" "${line}" at)
  if(NOT at EQUAL -1)
    string(APPEND failures "reported though allowed: ${line}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}the check said:\n${output}")
endif()
