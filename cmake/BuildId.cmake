# Writes what identifies this build: the version and the commit it was built
# from, or "unknown" when the sources are not a git checkout of their own.
# Run as a script at every build (cmake -P), so that a new commit shows without
# configuring again; files are rewritten only when their text changes, so an
# unchanged commit rebuilds nothing.
#
#   cmake -DSOURCE_DIR=... -DVERSION=x.y.z -DOUT_DIR=... [-DGIT=git] -P BuildId.cmake
#
# OUT_DIR receives build_id.h (for the engine's "compiler" text) and
# build_id.cmake (for the package's version).

cmake_minimum_required(VERSION 3.20)
set(commit "unknown")
set(modified 0)
if(NOT GIT)
  set(GIT git)
endif()
execute_process(COMMAND ${GIT} -C "${SOURCE_DIR}" rev-parse --show-toplevel
                OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE rc ERROR_QUIET)
# Sources unpacked inside some other checkout must not take its commit.
if(rc EQUAL 0)
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${SOURCE_DIR}" source)
  if(top STREQUAL source)
    execute_process(COMMAND ${GIT} -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                    OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
      set(commit "${head}")
      # Changes to tracked files make the build differ from the commit.
      execute_process(COMMAND ${GIT} -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                      OUTPUT_VARIABLE changes RESULT_VARIABLE rc ERROR_QUIET)
      if(rc EQUAL 0 AND NOT changes STREQUAL "")
        set(modified 1)
      endif()
    endif()
  endif()
endif()

set(header "// Written by cmake/BuildId.cmake at build time.
#define QUELT_VERSION \"${VERSION}\"
#define QUELT_COMMIT \"${commit}\"
#define QUELT_COMMIT_MODIFIED ${modified}
")
set(script "# Written by cmake/BuildId.cmake at build time.
set(QUELT_COMMIT \"${commit}\")
set(QUELT_COMMIT_MODIFIED ${modified})
")

function(write_if_changed path text)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${text}")
endfunction()

file(MAKE_DIRECTORY "${OUT_DIR}")
write_if_changed("${OUT_DIR}/build_id.h" "${header}")
write_if_changed("${OUT_DIR}/build_id.cmake" "${script}")
