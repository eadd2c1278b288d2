# libtiff is the peer this benchmark measures against; it is linked here and nowhere else.
find_package(TIFF REQUIRED)
target_link_libraries(bench_ccitt_encode PRIVATE TIFF::TIFF)
