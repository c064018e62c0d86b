# What `cmake --install` puts in place, and the Debian package made from it with
# `cpack -G DEB`: the program and its manual page, the library, its headers, a CMake
# package (find_package(vizezu), target vizezu::vizezu) and a pkg-config file.
# On Windows: the program with the README and the licence beside it, packed as a zip
# by `cpack` (vizezu-<version>-win64.zip, in one folder of that name).
include(CMakePackageConfigHelpers)

if(WIN32)
  install(TARGETS vizezu RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
    install(FILES LICENSE DESTINATION .)
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  set(VIZEZU_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vizezu)
  set_target_properties(vizezu_lib PROPERTIES EXPORT_NAME vizezu)

  install(TARGETS vizezu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS vizezu_lib EXPORT vizezuTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES include/vizezu/export.h include/vizezu/vizezu.h include/vizezu/vizezu.hpp
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vizezu)
  install(FILES doc/vizezu.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  install(EXPORT vizezuTargets NAMESPACE vizezu:: DESTINATION ${VIZEZU_CMAKE_DIR})
  configure_package_config_file(cmake/vizezuConfig.cmake.in
                                ${CMAKE_CURRENT_BINARY_DIR}/vizezuConfig.cmake
                                INSTALL_DESTINATION ${VIZEZU_CMAKE_DIR})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vizezuConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vizezuConfig.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/vizezuConfigVersion.cmake
          DESTINATION ${VIZEZU_CMAKE_DIR})

  # A static library's users must say so (it matters where symbols are imported from DLLs).
  if(BUILD_SHARED_LIBS)
    set(VIZEZU_PC_CFLAGS "")
  else()
    set(VIZEZU_PC_CFLAGS "-DVIZEZU_STATIC")
  endif()
  configure_file(cmake/vizezu.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vizezu.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vizezu.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

set(CPACK_PACKAGE_NAME vizezu)
set(CPACK_PACKAGE_VENDOR "the vizezu developers")
set(CPACK_PACKAGE_CONTACT "the vizezu developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lossless compressor for PCM WAV audio")
set(CPACK_PACKAGE_DESCRIPTION
    "vizezu turns 8- and 16-bit integer PCM WAV files into compact .zaf streams and restores every sample exactly. The package holds the program, its manual page, and the library with its C and C++ headers, CMake package and pkg-config file.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
set(CPACK_STRIP_FILES ON)
# The library's entry in the dynamic linker's cache is made when the package is
# installed (an ldconfig trigger), so the program finds it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
include(CPack)
