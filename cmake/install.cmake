# What `cmake --install` puts in place, and the Debian package made from it with
# `cpack -G DEB`: the program and its manual page, the library, its headers, a CMake
# package (find_package(vizezu), target vizezu::vizezu) and a pkg-config file.
# On Windows: the program with the README and the licence beside it, packed as a zip
# by `cpack` (vizezu-<version>-win64.zip, in one folder of that name).
include(CMakePackageConfigHelpers)

if(WIN32)
  install(TARGETS vizezu RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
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
  # The licence (as the package's copyright file), the README and the changelog.
  set(VIZEZU_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vizezu)
  install(FILES LICENSE DESTINATION ${VIZEZU_DOC_DIR} RENAME copyright)
  install(FILES README.md DESTINATION ${VIZEZU_DOC_DIR})
  file(ARCHIVE_CREATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
       PATHS ${PROJECT_SOURCE_DIR}/doc/changelog FORMAT raw COMPRESSION GZip)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${VIZEZU_DOC_DIR})
  # The program finds the library beside it, wherever the tree is installed.
  if(BUILD_SHARED_LIBS)
    file(RELATIVE_PATH VIZEZU_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR}
         ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(vizezu PROPERTIES INSTALL_RPATH "$ORIGIN/${VIZEZU_BIN_TO_LIB}")
  endif()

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
  # The .pc file finds its prefix from where it lies, so that an installed tree can be
  # moved, or staged under another root, and still be found.
  file(RELATIVE_PATH VIZEZU_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
       ${CMAKE_INSTALL_PREFIX})
  file(RELATIVE_PATH VIZEZU_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
  file(RELATIVE_PATH VIZEZU_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX}
       ${CMAKE_INSTALL_FULL_INCLUDEDIR})
  configure_file(cmake/vizezu.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vizezu.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vizezu.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

set(CPACK_PACKAGE_NAME vizezu)
set(CPACK_PACKAGE_VENDOR "the vizezu developers")
set(CPACK_PACKAGE_CONTACT "the vizezu developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lossless compressor for PCM audio files")
set(CPACK_PACKAGE_DESCRIPTION
    "vizezu turns 8-, 16- and 24-bit integer PCM audio in WAV, RF64, Wave64 and AIFF files into compact .zaf streams and restores every file byte for byte. The package holds the program, its manual page, and the library with its C and C++ headers, CMake package and pkg-config file.")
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
