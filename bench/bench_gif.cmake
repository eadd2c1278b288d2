# giflib is the peer this benchmark measures against; it is linked here and nowhere else.
find_package(GIF REQUIRED)
target_link_libraries(${name} PRIVATE GIF::GIF)
