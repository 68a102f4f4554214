# Include rules between the layers, run as a test:
#   cmake -DROOT=<source dir> -P check_layers.cmake
# - core/ and board/ include nothing from the layers above them;
# - outside frontend/, the only front-end header the engine's layers may use
#   is frontend/ucioption.h (to read options);
# - no tool or benchmark includes frontend/uci.h (the command loop).
set(upper "search|frontend|eval|endgame|nnue|tablebase|book")
set(failures "")

file(GLOB_RECURSE low_files ${ROOT}/src/core/* ${ROOT}/src/board/*)
foreach(f ${low_files})
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${upper})/")
  foreach(l ${lines})
    list(APPEND failures "${f}: ${l}")
  endforeach()
endforeach()

file(GLOB_RECURSE src_files ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/src/*.inc)
foreach(f ${src_files})
  if(f MATCHES "/src/frontend/")
    continue()
  endif()
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"frontend/")
  foreach(l ${lines})
    if(NOT l MATCHES "\"frontend/ucioption.h\"")
      list(APPEND failures "${f}: ${l}")
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE tool_files ${ROOT}/tools/*.h ${ROOT}/tools/*.cpp ${ROOT}/bench/*.h ${ROOT}/bench/*.cpp)
foreach(f ${tool_files})
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"frontend/uci.h\"")
  foreach(l ${lines})
    list(APPEND failures "${f}: ${l}")
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Include rules broken:\n  ${text}")
endif()
message(STATUS "Include rules hold")
