# Include rules between the layers, run as a test:
#   cmake -DROOT=<source dir> -P check_layers.cmake
#
# Every folder under src/ is a layer with a rank; a file may include headers
# of its own folder and of lower ranks only:
#   core < board < eval, endgame, nnue < tablebase, book < search < frontend
# Between folders of the same rank only these includes are allowed:
#   eval -> endgame (specialised endgame evaluation and scaling),
#   eval -> nnue (the network half of the evaluation entry).
# The one named exception: any layer may include frontend/ucioption.h to
# read the engine's options.
# Tools and benchmarks never include frontend/uci.h (the command loop).

cmake_minimum_required(VERSION 3.20)

set(rank_core 0)
set(rank_board 1)
set(rank_eval 2)
set(rank_endgame 2)
set(rank_nnue 2)
set(rank_tablebase 3)
set(rank_book 3)
set(rank_search 4)
set(rank_frontend 5)

set(same_rank_allowed "eval->endgame" "eval->nnue")
set(allowed_everywhere "frontend/ucioption.h")
# Known breaches, file -> header, each with the reason it is still here.
set(known_exceptions)

set(failures "")

file(GLOB_RECURSE src_files ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/src/*.inc)
foreach(f ${src_files})
  file(RELATIVE_PATH rel ${ROOT}/src ${f})
  string(REGEX REPLACE "/.*" "" layer "${rel}")
  if(NOT DEFINED rank_${layer})
    list(APPEND failures "${f}: folder '${layer}' has no place in the layer order")
    continue()
  endif()
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(l ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${l}")
    if(NOT header MATCHES "^([a-z_]+)/[^/]+$")
      list(APPEND failures "${f}: ${l} (not a header of a layer)")
      continue()
    endif()
    set(target "${CMAKE_MATCH_1}")
    if(NOT DEFINED rank_${target})
      list(APPEND failures "${f}: ${l} (no such layer)")
    elseif(target STREQUAL layer OR rank_${target} LESS rank_${layer})
      # own folder or below
    elseif(header IN_LIST allowed_everywhere)
    elseif(rank_${target} EQUAL rank_${layer} AND "${layer}->${target}" IN_LIST same_rank_allowed)
    elseif("${rel}->${header}" IN_LIST known_exceptions)
    else()
      list(APPEND failures "${f}: ${l} (${layer} may not include ${target})")
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE tool_files ${ROOT}/tools/*.h ${ROOT}/tools/*.cpp ${ROOT}/bench/*.h ${ROOT}/bench/*.cpp)
foreach(f ${tool_files})
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"frontend/uci.h\"")
  foreach(l ${lines})
    list(APPEND failures "${f}: ${l} (the command loop is the engine's own)")
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Include rules broken:\n  ${text}")
endif()
message(STATUS "Include rules hold")
