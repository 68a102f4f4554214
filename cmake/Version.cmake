# Build identity: the project's version and the commit the binaries come
# from, refreshed at every build (see BuildId.cmake). The "compiler" command
# prints them; the package takes its version from them.
find_package(Git QUIET)
# Under generated/frontend/, as the front end includes it: "frontend/build_id.h".
set(QUELT_BUILD_ID_DIR ${CMAKE_BINARY_DIR}/generated/frontend)
add_custom_target(quelt_build_id
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DOUT_DIR=${QUELT_BUILD_ID_DIR} "-DGIT=${GIT_EXECUTABLE}"
          -P ${CMAKE_CURRENT_LIST_DIR}/BuildId.cmake
  BYPRODUCTS ${QUELT_BUILD_ID_DIR}/build_id.h ${QUELT_BUILD_ID_DIR}/build_id.cmake
  COMMENT "Reading the commit"
  VERBATIM)
add_dependencies(quelt_lib quelt_build_id)
target_include_directories(quelt_lib PRIVATE ${CMAKE_BINARY_DIR}/generated)
