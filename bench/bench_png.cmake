# libpng is the peer this benchmark measures against; it is linked here and nowhere else.
find_package(PNG REQUIRED)
target_link_libraries(${name} PRIVATE PNG::PNG)
