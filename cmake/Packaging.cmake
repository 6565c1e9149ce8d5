# The CMake package, the pkg-config file and the Debian package of the
# installed tree.
include(CMakePackageConfigHelpers)

set(WS_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/webservices)
set(WS_QT_MIN_VERSION 5.12)

# Both libraries, with their headers installed by their own folders.
install(TARGETS webservices hostlib EXPORT webservicesTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT devel
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT devel)
install(EXPORT webservicesTargets NAMESPACE webservices:: DESTINATION ${WS_CMAKE_INSTALL_DIR}
  COMPONENT devel)
configure_package_config_file(cmake/webservicesConfig.cmake.in
  ${PROJECT_BINARY_DIR}/webservicesConfig.cmake
  INSTALL_DESTINATION ${WS_CMAKE_INSTALL_DIR})
# The library keeps its interfaces within a major version (the SONAME's).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/webservicesConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/webservicesConfig.cmake ${PROJECT_BINARY_DIR}/webservicesConfigVersion.cmake
  DESTINATION ${WS_CMAKE_INSTALL_DIR} COMPONENT devel)

# pkg-config: the prefix is found from the file's own place, so the installed
# tree can be moved (and installed with --prefix after configuring). Qt is
# listed for static links only: as Requires.private, pkg-config would add
# Qt's flags to every C host's --cflags and demand Qt's development files.
set(WS_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${WS_PC_DIR}")
  message(FATAL_ERROR "webservices.pc needs a relative CMAKE_INSTALL_LIBDIR, not ${CMAKE_INSTALL_LIBDIR}")
endif()
file(RELATIVE_PATH WS_PC_TO_PREFIX /prefix/${WS_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" WS_PC_TO_PREFIX "${WS_PC_TO_PREFIX}")
set(WS_PC_LIBS_PRIVATE "-lQt5Gui -lQt5Network -lQt5Core -larchive -lssl -lcrypto -lz -lpthread -lstdc++")
configure_file(cmake/webservices.pc.in ${PROJECT_BINARY_DIR}/webservices.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/webservices.pc DESTINATION ${WS_PC_DIR} COMPONENT devel)

# cpack -G DEB: one package with the libraries, the programs, the headers and
# the package files. Run-time dependencies come from dpkg-shlibdeps (dpkg-dev).
set(CPACK_PACKAGE_NAME webservices)
set(CPACK_PACKAGE_VENDOR "DFM/CAM suite web-services team")
# The release build sets the team's real address: -DWEBSERVICES_PACKAGE_CONTACT="Name <address>".
set(WEBSERVICES_PACKAGE_CONTACT "Web-services team <webservices@localhost>" CACHE STRING
    "Maintainer of the .deb package (Name <address>)")
set(CPACK_PACKAGE_CONTACT "${WEBSERVICES_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Web-services client library of the DFM/CAM suite")
set(CPACK_PACKAGE_DESCRIPTION
  "Signs the suite's users in through the system browser, keeps their tokens valid, queries the
parts-library service through a flat C API and exchanges manufacturer DFM profiles. Includes the
wsctl command line, the vireo-sandbox local service, the headers, a CMake package and a
pkg-config file.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries' own shlibs file and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Building a host against the package needs Qt's development files (C++) or pkg-config (C).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qtbase5-dev, pkg-config, cmake")
set(CPACK_STRIP_FILES ON)
include(CPack)
