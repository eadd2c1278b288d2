# The TIFF benchmark measures against libtiff, linked into this benchmark only.
find_package(TIFF REQUIRED)
target_link_libraries(bench_tiff PRIVATE TIFF::TIFF)
