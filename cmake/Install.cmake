# What "cmake --install" puts in place, and the Debian package made from the
# same rules (cmake --build BUILD --target package). The engine and the tools
# a user runs go to bin/, the README to share/doc/quelt/. make_network (random
# or given weights, for tests and experiments) and the tests stay in the build
# folder.
include(GNUInstallDirs)

foreach(program quelt quelt-tbgen quelt-tbprobe quelt-datagen quelt-train quelt-export)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quelt)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quelt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "UCI chess engine with NNUE evaluation and endgame tablebases")
set(description "Quelt speaks the Universal Chess Interface to a graphical front end or a
match manager. It searches on up to 512 threads with a classical or a neural
network evaluation, probes endgame tablebases and plays from Polyglot books.
The package also holds the endgame table generator and prober and the network
training tools.")
if(NOT QUELT_PORTABLE)
  string(APPEND description "\nThis build uses the instructions of the CPU it was built on.")
endif()
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${description}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Quelt developers")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# Library dependencies are read from the binaries (dpkg-shlibdeps, in dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The package version takes the commit when the package is made (after the
# build has refreshed it), not when the build folder was configured.
set(CPACK_QUELT_BUILD_ID ${QUELT_BUILD_ID_DIR}/build_id.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackageVersion.cmake)
include(CPack)
