# Read by cpack when it makes the package: the version is the project's
# version followed by the commit, e.g. 1.0.0+g3e3d1c7a1b2c; a build with local
# changes says so (1.0.0+g3e3d1c7a1b2c.modified), one from outside a git
# checkout is plain 1.0.0.
include(${CPACK_QUELT_BUILD_ID})
set(CPACK_DEBIAN_PACKAGE_VERSION ${CPACK_PACKAGE_VERSION})
if(NOT QUELT_COMMIT STREQUAL "unknown")
  string(APPEND CPACK_DEBIAN_PACKAGE_VERSION "+g${QUELT_COMMIT}")
  if(QUELT_COMMIT_MODIFIED)
    string(APPEND CPACK_DEBIAN_PACKAGE_VERSION ".modified")
  endif()
endif()
