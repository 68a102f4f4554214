# The install rules, run as tests:
#   cmake -DBUILD=<build folder> -DPREFIX=<scratch prefix> -P check_install.cmake
#     installs into PREFIX and checks that exactly the engine, the user-facing
#     tools and the README arrive, and that the installed engine plays from a
#     folder of its own;
#   cmake -DPREFIX=<prefix> -DMODE=hybrid -P check_install.cmake
#     runs the installed engine with "Use NNUE" Hybrid from an empty folder:
#     nothing beside the binary, the default network must come with it.
cmake_minimum_required(VERSION 3.20)

# Runs the engine at PREFIX with the given input in an empty folder; fails
# unless it exits 0 and prints every line matching the regexes in ARGN.
function(expect_engine name input)
  set(work ${PREFIX}-run-${name})
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  file(WRITE ${work}/input "${input}")
  execute_process(COMMAND ${PREFIX}/bin/quelt WORKING_DIRECTORY ${work} INPUT_FILE ${work}/input
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 120)
  file(REMOVE_RECURSE ${work})
  set(problems "")
  if(NOT rc STREQUAL "0")
    string(APPEND problems "\n  exit: ${rc}")
  endif()
  foreach(line ${ARGN})
    if(NOT out MATCHES "(^|\n)${line}\n")
      string(APPEND problems "\n  no line like: ${line}")
    endif()
  endforeach()
  if(problems)
    message(FATAL_ERROR "The installed engine, ${name}:${problems}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
endfunction()

if(MODE STREQUAL "hybrid")
  expect_engine(hybrid "setoption name Use NNUE value Hybrid\nisready\ngo depth 6\n"
                "readyok" "info string Hybrid NNUE evaluation using [^\n]+ enabled\\."
                "bestmove [a-h][1-8][a-h][1-8][^\n]*")
  message(STATUS "The installed engine plays Hybrid")
  return()
endif()

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()

set(want bin/quelt bin/quelt-datagen bin/quelt-export bin/quelt-tbgen bin/quelt-tbprobe
    bin/quelt-train share/doc/quelt/README.md)
file(GLOB_RECURSE got RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT got)
list(SORT want)
if(NOT got STREQUAL want)
  list(JOIN got "\n  " got_text)
  list(JOIN want "\n  " want_text)
  message(FATAL_ERROR "Installed files:\n  ${got_text}\nwanted:\n  ${want_text}")
endif()
foreach(f ${want})
  if(f MATCHES "^bin/")
    execute_process(COMMAND test -x ${PREFIX}/${f} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${f} is installed without execute permission")
    endif()
  endif()
endforeach()
file(SHA256 ${PREFIX}/share/doc/quelt/README.md installed)
file(SHA256 ${CMAKE_CURRENT_LIST_DIR}/../README.md source)
if(NOT installed STREQUAL source)
  message(FATAL_ERROR "The installed README differs from the source's")
endif()

expect_engine(classical "isready\ngo depth 6\n" "readyok"
              "info string Classical evaluation enabled\\." "bestmove [a-h][1-8][a-h][1-8][^\n]*")
message(STATUS "Install rules hold")
