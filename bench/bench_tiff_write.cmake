# libtiff, linked into this benchmark only as the peer to measure against.
find_package(TIFF REQUIRED)
target_link_libraries(${name} PRIVATE TIFF::TIFF)
