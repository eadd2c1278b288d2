# libvips is the peer this benchmark measures against (Debian: libvips-dev); it is linked here
# and nowhere else.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips)
target_link_libraries(${name} PRIVATE PkgConfig::VIPS)
