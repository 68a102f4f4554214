# The build identity script on folders of known history, run as a test:
#   cmake -DSCRIPT=<cmake/BuildId.cmake> -DWORK=<scratch folder> -P check_build_id.cmake
# - a folder inside some other checkout, or in none, has the commit "unknown";
# - a checkout of its own has its HEAD, marked modified only when a tracked
#   file differs (untracked files do not count).
cmake_minimum_required(VERSION 3.20)
set(failures "")

function(build_id source out_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${source} -DVERSION=9.8.7
                          -DOUT_DIR=${WORK}/out -P ${SCRIPT}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "BuildId.cmake failed on ${source}")
  endif()
  file(READ ${WORK}/out/build_id.h header)
  set(QUELT_COMMIT "")
  set(QUELT_COMMIT_MODIFIED "")
  include(${WORK}/out/build_id.cmake)
  if(NOT header MATCHES "#define QUELT_VERSION \"9.8.7\"\n#define QUELT_COMMIT \"${QUELT_COMMIT}\"\n#define QUELT_COMMIT_MODIFIED ${QUELT_COMMIT_MODIFIED}\n")
    message(FATAL_ERROR "build_id.h and build_id.cmake disagree:\n${header}")
  endif()
  set(${out_var} "${QUELT_COMMIT} ${QUELT_COMMIT_MODIFIED}" PARENT_SCOPE)
endfunction()

function(expect what got want)
  if(NOT got STREQUAL want)
    set(failures "${failures}\n  ${what}: got \"${got}\", want \"${want}\"" PARENT_SCOPE)
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/nested ${WORK}/alone ${WORK}/repo)

# The scratch folder lies in the build folder, most often inside a checkout.
build_id(${WORK}/nested id)
expect("folder inside another checkout" "${id}" "unknown 0")

# No checkout above: git is told not to look past the scratch folder.
set(ENV{GIT_CEILING_DIRECTORIES} ${WORK})
build_id(${WORK}/alone id)
expect("folder in no checkout" "${id}" "unknown 0")

find_program(GIT git)
if(GIT)
  set(git ${GIT} -C ${WORK}/repo -c user.name=t -c user.email=t@t -c commit.gpgsign=false)
  file(WRITE ${WORK}/repo/a.txt "one\n")
  execute_process(COMMAND ${GIT} init -q ${WORK}/repo)
  execute_process(COMMAND ${git} add a.txt)
  execute_process(COMMAND ${git} commit -q -m one)
  execute_process(COMMAND ${git} rev-parse --short=12 HEAD OUTPUT_VARIABLE head
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  build_id(${WORK}/repo id)
  expect("clean checkout" "${id}" "${head} 0")
  file(WRITE ${WORK}/repo/untracked.txt "x\n")
  build_id(${WORK}/repo id)
  expect("checkout with an untracked file" "${id}" "${head} 0")
  file(WRITE ${WORK}/repo/a.txt "two\n")
  build_id(${WORK}/repo id)
  expect("checkout with a changed file" "${id}" "${head} 1")
  # An unchanged identity leaves the files alone, so nothing is rebuilt.
  file(TIMESTAMP ${WORK}/out/build_id.h before "%s")
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
  build_id(${WORK}/repo id)
  file(TIMESTAMP ${WORK}/out/build_id.h after "%s")
  expect("timestamp of an unchanged build_id.h" "${after}" "${before}")
endif()

file(REMOVE_RECURSE ${WORK})
if(failures)
  message(FATAL_ERROR "Build identity wrong:${failures}")
endif()
message(STATUS "Build identity right")
