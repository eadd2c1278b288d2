# What `cmake --install` puts in a prefix: the two libraries (versioned, with their development
# links), the public headers under include/imgkit/, the tool and its manual page, a pkg-config
# file and a CMake package giving imgkit::imgkit.
include(CMakePackageConfigHelpers)

set(IMGKIT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/imgkit)

# Installed, the image library finds its platform layer beside it, wherever the prefix is: a
# program that links only the image library (or drops the other with --as-needed) starts
# without LD_LIBRARY_PATH. Packages for a system prefix switch run paths off.
if(BUILD_SHARED_LIBS)
  set_target_properties(imgkit PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

install(TARGETS imgkit imgplat EXPORT imgkitTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS imgkit_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET imgkit_view)
  install(TARGETS imgkit_view RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES include/imgkit.h include/imgkit_platform.h include/imgkit_pixels.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/imgkit)
install(FILES docs/imgkit.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(EXPORT imgkitTargets NAMESPACE imgkit:: DESTINATION ${IMGKIT_CMAKE_DIR})
configure_package_config_file(cmake/imgkitConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/imgkitConfig.cmake
  INSTALL_DESTINATION ${IMGKIT_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/imgkitConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/imgkitConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/imgkitConfigVersion.cmake
  DESTINATION ${IMGKIT_CMAKE_DIR})

# pkg-config: static links need the C++ runtime the libraries were built with.
if(BUILD_SHARED_LIBS)
  set(IMGKIT_PC_LIBS_PRIVATE "")
else()
  set(IMGKIT_PC_LIBS_PRIVATE "-lstdc++ -lm")
  if(IMGKIT_PLATFORM_LIBS)  # dlopen, for the font libraries, outside the C library
    string(APPEND IMGKIT_PC_LIBS_PRIVATE " -l${IMGKIT_PLATFORM_LIBS}")
  endif()
endif()
file(RELATIVE_PATH IMGKIT_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" IMGKIT_PC_TO_PREFIX "${IMGKIT_PC_TO_PREFIX}")
configure_file(cmake/imgkit.pc.in ${CMAKE_CURRENT_BINARY_DIR}/imgkit.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/imgkit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
